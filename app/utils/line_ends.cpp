#include "app/utils/line_ends.h"

#include "app/utils/secret_text.h"

namespace ostrel {

QString withLineEndsOf(const QString& edited, const QString& original) {
  if (!original.contains(u'\r')) return edited;
  // What the editor shows of the original; the value may be a secret.
  QString shown = original;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(u'\r', u'\n');
  const bool unchanged = shown == edited;
  wipeText(shown);
  if (unchanged) return original;
  QString kept = edited;
  kept.replace(u'\n', original.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\r"));
  return kept;
}

}  // namespace ostrel

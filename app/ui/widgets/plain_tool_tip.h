#pragma once

#include <QString>
#include <QTextDocument>

namespace ostrel {

// A tooltip that shows `text` as it is. Qt takes a tooltip that looks like
// markup as rich text, and names and titles come from imports and peers.
inline QString plainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace ostrel

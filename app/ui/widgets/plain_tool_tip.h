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

// A name on a button, tab, check box, radio button or menu entry, shown as
// typed: there Qt takes a single "&" for a mnemonic, hides it and binds Alt
// and the next letter. Cut a name to its width before this, never after.
inline QString plainButtonText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace ostrel

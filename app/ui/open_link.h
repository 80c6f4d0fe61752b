#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace ostrel {

// Opens a text of the vault as a link with the desktop. The link is built as
// the core says (buildLinkForOpening); only http, https, mailto and ftp are
// handed on, since a stored text must not start a local program or open a
// local file. Anything else, an invalid link or a desktop that fails to open
// it shows "This link cannot be opened." as a toast in context's window.
// Returns true when the desktop took the link.
bool openLink(QWidget* context, const QString& text);

// The link openLink hands to the desktop for a text, or an empty URL when it
// refuses the text.
QUrl linkToOpen(const QString& text);

// The href of a text shown as a link in a rich label: the link it opens, so
// the label's "Copy Link Location" copies that, or the text as written when
// it opens nothing. openLink(href) opens what openLink(text) would. Escape it
// before it goes into markup.
QString linkHref(const QString& text);

}  // namespace ostrel

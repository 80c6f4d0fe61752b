#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace ostrel {

class ItemWrapper;

// The two forms of a copied item: plain text, and HTML for rich-text editors.
struct ItemClipboardContent {
  QString plainText;
  QString html;
};

// The channel of the host that could take both forms at once.
inline constexpr const char* kClipboardChannel = "ostrel/clipboard";
inline constexpr const char* kSetRichTextMethod = "setRichText";

// Replaces the HTML special characters, "&" first, so item values can never
// become markup: & < > " '.
QString escapeHtml(const QString& text);

// Title, tags, the blocks with their non-empty or protected fields, and the
// files, as text and as HTML. A protected field shows its value only when it
// was revealed in this run, else the marker of the context's language.
ItemClipboardContent buildItemClipboardContent(const QWidget* context, const ItemWrapper& item);

// Offers both forms to the host; a host without a handler (or any failure)
// gets the plain text on the system clipboard instead. Either way the
// clipboard is cleared after the delay of the settings.
QCoro::Task<> setRichTextOnClipboard(QWidget* context, QString plainText, QString html);

// The item menu's "Copy": both forms on the clipboard, and the item itself in
// the program's own clipboard for pasting its blocks into another item.
QCoro::Task<> copyItemAsRichText(QWidget* context, const ItemWrapper& item);

}  // namespace ostrel

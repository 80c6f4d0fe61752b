/*
 * Puts an item on the clipboard as plain text and as HTML, and hands a copy of it to the
 * controller. copyItemAsRichText builds both texts and the copy before it returns, then passes the
 * texts to setRichTextOnClipboard, which tries the host's channel and falls back to plain text.
 * noteCopiedItem waits for that, records the copy and shows the message. The texts may hold
 * revealed secrets, so rows and finished texts are wiped after use.
 */
#include "app/item/item_rich_copy.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include "app/app/app_services.h"
#include "app/channels/channel_call.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/clipboard.h"
#include "app/utils/item_plain_text_app.h"
#include "app/utils/secret_text.h"
#include "core/controllers/controller.h"
#include "core/vault/item_plain_text.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

namespace {

// The size is passed along, so a value with a zero byte inside is not cut off there.
QString qText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The HTML form, row for row what buildItemPlainText writes.
QString buildItemHtml(const Controller& controller, const ItemWrapper& item, const QString& protectedMarker) {
  // The string_view below points into this array's bytes, so the array has to outlive the call.
  const QByteArray marker = protectedMarker.toUtf8();
  const ItemTextForm form =
      itemTextForm(item.object(), std::string_view(marker.constData(), marker.size()), revealedValueLookup(controller));
  QString out;
  auto line = [&out](const QString& text) {
    out += text;
    out += QLatin1Char('\n');
  };
  line(QStringLiteral("<h1>") + escapeHtml(qText(form.title)) + QStringLiteral("</h1>"));
  if (form.tags) line(QStringLiteral("<p><b>Tags:</b> ") + escapeHtml(qText(*form.tags)) + QStringLiteral("</p>"));
  for (const ItemTextForm::Section& section : form.sections) {
    line(QStringLiteral("<h2>") + escapeHtml(qText(section.label)) + QStringLiteral("</h2>"));
    line(
        QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-collapse:collapse;\">"));
    for (const ItemTextForm::Row& row : section.rows) {
      // value and html have names so that each can be wiped as soon as the row is part of out.
      QString value = qText(row.value);
      QString html = QStringLiteral("<tr><td><b>") + escapeHtml(qText(row.label)) + QStringLiteral(":</b></td><td>") +
                     escapeHtml(value) + QStringLiteral("</td></tr>");
      line(html);
      wipeText(value);
      wipeText(html);
    }
    line(QStringLiteral("</table>"));
  }
  if (!form.files.empty()) {
    line(QStringLiteral("<h2>Files</h2>"));
    line(QStringLiteral("<ul>"));
    for (const std::string& title : form.files)
      line(QStringLiteral("<li>") + escapeHtml(qText(title)) + QStringLiteral("</li>"));
    line(QStringLiteral("</ul>"));
  }
  // out ends with a line break here, so trimmed makes a separate string and wiping out leaves
  // result whole.
  QString result = out.trimmed();
  wipeText(out);
  return result;
}

}  // namespace

QString escapeHtml(const QString& text) {
  QString out = text;
  // With "&" last, the "&lt;" made from "<" would be escaped again to "&amp;lt;". In this order
  // "a<b&c" becomes "a&lt;b&amp;c".
  out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
  out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
  return out;
}

ItemClipboardContent buildItemClipboardContent(const QWidget* context, const ItemWrapper& item) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const Controller& controller = AppServices::of(context).controller();
  ItemClipboardContent content;
  content.plainText = buildItemPlainText(controller, item, texts) + QLatin1Char('\n');
  content.html = buildItemHtml(controller, item, texts.passwordProtectedMarker());
  return content;
}

// The texts come by value, so the coroutine owns them while it waits and can wipe them at the end.
// context is read only before the first wait, so the widget may go in the meantime.
QCoro::Task<> setRichTextOnClipboard(QWidget* context, QString plainText, QString html) {
  AppServices& services = AppServices::of(context);
  bool taken = false;
  if (channels::BinaryMessenger* messenger = services.messenger()) {
    const channels::MethodChannel channel(*messenger, QString::fromLatin1(kClipboardChannel));
    QVariantMap arguments;
    arguments.insert(QStringLiteral("plainText"), plainText);
    arguments.insert(QStringLiteral("html"), html);
    try {
      const channels::MethodResponse response =
          co_await callMethod(channel, QString::fromLatin1(kSetRichTextMethod), arguments);
      taken = response.kind == channels::MethodResponse::Kind::Success;
    } catch (const Error&) {
      taken = false;  // silent: the plain text goes to the clipboard below
    }
  }
  if (taken) {
    scheduleClipboardAutoClearIfNeeded(services.clipboardAutoClear(), plainText);
  } else {
    // An item's text can hold its hidden values: keep it out of clipboard
    // histories like any copied secret. This path also schedules the clearing.
    copyToClipboard(services.clipboardAutoClear(), plainText, ClipboardContent::secret);
  }
  wipeText(html);
  wipeText(plainText);
}

namespace {

// Waits for the clipboard first, so the message does not come before the text is there. The copy
// is recorded even if the widget has gone by then; only the message needs it.
QCoro::Task<> noteCopiedItem(QPointer<QWidget> guard, AppServices* services, QCoro::Task<> clipboardSet,
                             ItemWrapper copied) {
  co_await std::move(clipboardSet);
  services->controller().setCopiedItem(copied.object());
  if (guard) showSuccessSnackBar(guard, appTextsOrEnglish(guard).copied());
}

}  // namespace

// Not a coroutine itself: item and context are read before it returns, so the caller's reference
// is not needed afterwards.
QCoro::Task<> copyItemAsRichText(QWidget* context, const ItemWrapper& item) {
  ItemClipboardContent content = buildItemClipboardContent(context, item);
  // A deep copy: the caller's item may change or go while the host answers.
  ItemWrapper copied = item.copy();
  QCoro::Task<> clipboardSet = setRichTextOnClipboard(context, std::move(content.plainText), std::move(content.html));
  return noteCopiedItem(context, &AppServices::of(context), std::move(clipboardSet), std::move(copied));
}

}  // namespace ostrel

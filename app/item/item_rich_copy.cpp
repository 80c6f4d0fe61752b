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
#include "core/utils/json_access.h"
#include "core/utils/json_lenient.h"
#include "core/vault/item_plain_text.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

namespace {

QString textAt(const json::object& object, std::string_view key) {
  const json::value* v = findMember(object, key);
  return v != nullptr && v->is_string() ? QString::fromUtf8(v->as_string().data(), v->as_string().size()) : QString();
}

bool isProtected(const json::object& field) { return isTrueMember(field, doc::kPasswordProtected); }

// The HTML form, row for row what buildItemPlainText writes.
QString buildItemHtml(const Controller& controller, const json::object& item, const QString& protectedMarker) {
  QString out;
  auto line = [&out](const QString& text) {
    out += text;
    out += QLatin1Char('\n');
  };
  line(QStringLiteral("<h1>") + escapeHtml(textAt(item, doc::kTitle)) + QStringLiteral("</h1>"));
  if (const json::value* tags = findMember(item, doc::kTags);
      tags != nullptr && tags->is_array() && !tags->as_array().empty()) {
    line(QStringLiteral("<p><b>Tags:</b> ") + escapeHtml(QString::fromStdString(fieldValueToPlainText(*tags))) +
         QStringLiteral("</p>"));
  }
  const std::int64_t vaultIdHash = int64MemberOrZero(item, doc::kVaultIdKey);
  const std::int64_t itemId = int64MemberOrZero(item, doc::kId);
  if (const json::array* blocks = arrayMember(item, doc::kFieldsBlocks)) {
    for (const json::value& blockValue : *blocks) {
      if (!blockValue.is_object()) continue;
      const json::object& block = blockValue.as_object();
      QStringList rows;
      if (const json::array* fields = arrayMember(block, doc::kFields)) {
        for (const json::value& fieldValue : *fields) {
          if (!fieldValue.is_object()) continue;
          const json::object& field = fieldValue.as_object();
          QString value;
          if (isProtected(field)) {
            std::optional<SecureBytes> plain =
                controller.getRevealedPasswordFieldPlain(vaultIdHash, itemId, int64MemberOrZero(field, doc::kId));
            if (plain) value = QString::fromUtf8(reinterpret_cast<const char*>(plain->data()), plain->size()).trimmed();
            if (value.isEmpty()) value = protectedMarker;
          } else {
            const json::value* stored = findMember(field, doc::kValue);
            std::string text = stored != nullptr ? fieldValueToPlainText(*stored) : std::string();
            value = QString::fromStdString(text).trimmed();
            if (!text.empty()) secureWipe(text.data(), text.size());
            if (value.isEmpty()) continue;
          }
          QString label = textAt(field, doc::kLabel).trimmed();
          if (label.isEmpty()) label = QStringLiteral("Value");
          rows << QStringLiteral("<tr><td><b>") + escapeHtml(label) + QStringLiteral(":</b></td><td>") +
                      escapeHtml(value) + QStringLiteral("</td></tr>");
          wipeText(value);
        }
      }
      if (rows.isEmpty()) continue;
      QString label = textAt(block, doc::kLabel).trimmed();
      if (label.isEmpty()) label = QStringLiteral("Section");
      line(QStringLiteral("<h2>") + escapeHtml(label) + QStringLiteral("</h2>"));
      line(QStringLiteral(
          "<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-collapse:collapse;\">"));
      for (QString& row : rows) {
        line(row);
        wipeText(row);
      }
      line(QStringLiteral("</table>"));
    }
  }
  if (const json::array* files = arrayMember(item, doc::kFiles); files != nullptr && !files->empty()) {
    line(QStringLiteral("<h2>Files</h2>"));
    line(QStringLiteral("<ul>"));
    for (const json::value& fileValue : *files) {
      QString title = fileValue.is_object() ? textAt(fileValue.as_object(), doc::kTitle) : QString();
      if (title.trimmed().isEmpty()) title = QStringLiteral("file");
      line(QStringLiteral("<li>") + escapeHtml(title) + QStringLiteral("</li>"));
    }
    line(QStringLiteral("</ul>"));
  }
  QString result = out.trimmed();
  wipeText(out);
  return result;
}

}  // namespace

QString escapeHtml(const QString& text) {
  QString out = text;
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
  content.html = buildItemHtml(controller, item.object(), texts.passwordProtectedMarker());
  return content;
}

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

QCoro::Task<> noteCopiedItem(QPointer<QWidget> guard, AppServices* services, QCoro::Task<> clipboardSet,
                             json::object copied) {
  co_await std::move(clipboardSet);
  services->controller().setCopiedItem(copied);
  if (guard) showSuccessSnackBar(guard, appTextsOrEnglish(guard).copied());
}

}  // namespace

QCoro::Task<> copyItemAsRichText(QWidget* context, const ItemWrapper& item) {
  ItemClipboardContent content = buildItemClipboardContent(context, item);
  // A deep copy: the caller's item may change or go while the host answers.
  json::object copied = item.object();
  QCoro::Task<> clipboardSet = setRichTextOnClipboard(context, std::move(content.plainText), std::move(content.html));
  return noteCopiedItem(context, &AppServices::of(context), std::move(clipboardSet), std::move(copied));
}

}  // namespace ostrel

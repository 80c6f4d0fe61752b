/*
 * Connects the core's plain-text builder to the App: it passes the translated marker and a lookup
 * into the controller's revealed values, then converts the result to a QString. The intermediate
 * string is wiped, but the returned text still holds any revealed values.
 */
#include "app/utils/item_plain_text_app.h"

#include "app/l10n/app_localizations.h"
#include "core/controllers/controller.h"
#include "core/crypto/secure_bytes.h"
#include "core/vault/item_plain_text.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

// The lookup refers to the controller and must not outlive it.
RevealedValueLookup revealedValueLookup(const Controller& controller) {
  // The cached value is copied out only for the moment the text is built.
  return
      [&controller](std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId) -> std::optional<std::string> {
        const std::optional<SecureBytes> plain = controller.getRevealedPasswordFieldPlain(vaultIdHash, itemId, fieldId);
        if (!plain) return std::nullopt;
        // Built with an explicit size, so zero bytes inside a value do not cut it short.
        return std::string(reinterpret_cast<const char*>(plain->data()), plain->size());
      };
}

QString buildItemPlainText(const Controller& controller, const ItemWrapper& item, const AppLocalizations& texts) {
  // Kept in a variable because the view passed below points into its bytes.
  const QByteArray marker = texts.passwordProtectedMarker().toUtf8();
  std::string text = buildItemPlainText(item.object(), std::string_view(marker.constData(), marker.size()),
                                        revealedValueLookup(controller));
  QString result = QString::fromStdString(text);
  if (!text.empty()) secureWipe(text.data(), text.size());
  return result;
}

}  // namespace ostrel

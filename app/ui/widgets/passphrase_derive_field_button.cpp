/*
 * Sets up the shared picker button for phrase-derived passwords: the constructor only hands the
 * base class its name, glyph, tooltip and pick function, and adds no behaviour of its own.
 */
#include "app/ui/widgets/passphrase_derive_field_button.h"

#include "app/l10n/app_localizations.h"
#include "app/ui/passphrase/passphrase_derivation_screen.h"

namespace ostrel {

// The tooltip goes in as a getter, not as finished text.
PassphraseDeriveFieldButton::PassphraseDeriveFieldButton(QLineEdit* controller, bool enabled,
                                                         std::function<void()> onApplied, QWidget* parent)
    : PasswordPickerFieldButton({.objectName = "passphraseDeriveFieldButton",
                                 .glyph = QStringLiteral("password"),
                                 .toolTip = &AppLocalizations::passphraseDerivation,
                                 .pick = &pickPassphraseDerivedPassword},
                                controller, enabled, std::move(onApplied), parent) {}

}  // namespace ostrel

#include "moc_passphrase_derive_field_button.cpp"

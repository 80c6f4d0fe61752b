/*
 * Binds the password picker button to pickPasswordFromQr and hands its name, glyph and tooltip to
 * the base class, which handles the click, the wait for the text and the writing of the field.
 */
#include "app/ui/widgets/password_qr_scan_field_button.h"

#include "app/app/qr_scan_entries.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

PasswordQrScanFieldButton::PasswordQrScanFieldButton(QLineEdit* controller, bool enabled,
                                                     std::function<void()> onApplied, QWidget* parent)
    : PasswordPickerFieldButton({.objectName = "passwordQrScanFieldButton",
                                 .glyph = QStringLiteral("qr_code_scanner"),
                                 .toolTip = &AppLocalizations::scanQrIntoField,
                                 .pick = &pickPasswordFromQr},
                                controller, enabled, std::move(onApplied), parent) {}

}  // namespace ostrel

#include "moc_password_qr_scan_field_button.cpp"

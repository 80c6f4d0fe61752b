#include "app/ui/widgets/password_qr_scan_field_button.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>

#include "app/l10n/app_localizations.h"
#include "app/ui/qr/pick_password_from_qr.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

PasswordQrScanFieldButton::PasswordQrScanFieldButton(QLineEdit* controller, bool enabled,
                                                     std::function<void()> onApplied, QWidget* parent)
    : QToolButton(parent), controller_(controller), onApplied_(std::move(onApplied)) {
  setObjectName("passwordQrScanFieldButton");
  PasswordFieldIconStyle::applyLook(this, "qr_code_scanner");
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) { setToolTip(texts.scanQrIntoField()); });
  setEnabled(enabled);
  connect(this, &QToolButton::clicked, this, [this] { pick(); });
}

void PasswordQrScanFieldButton::pick() {
  if (picking_) return;
  picking_ = true;
  [](QPointer<PasswordQrScanFieldButton> self) -> QCoro::Task<> {
    const std::optional<QString> text = co_await pickPasswordFromQr(self);
    if (!self) co_return;
    self->picking_ = false;
    if (!text || text->isEmpty() || !self->controller_) co_return;
    self->controller_->setText(*text);
    self->controller_->setCursorPosition(static_cast<int>(text->size()));
    if (self->onApplied_) self->onApplied_();
  }(this);
}

}  // namespace ostrel

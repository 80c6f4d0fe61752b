#include "app/ui/widgets/passphrase_derive_field_button.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>

#include "app/l10n/app_localizations.h"
#include "app/ui/passphrase/passphrase_derivation_screen.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

PassphraseDeriveFieldButton::PassphraseDeriveFieldButton(QLineEdit* controller, bool enabled,
                                                         std::function<void()> onApplied, QWidget* parent)
    : QToolButton(parent), controller_(controller), onApplied_(std::move(onApplied)) {
  setObjectName("passphraseDeriveFieldButton");
  PasswordFieldIconStyle::applyLook(this, "password");
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) { setToolTip(texts.passphraseDerivation()); });
  setEnabled(enabled);
  connect(this, &QToolButton::clicked, this, [this] { pick(); });
}

void PassphraseDeriveFieldButton::pick() {
  if (picking_) return;
  picking_ = true;
  [](QPointer<PassphraseDeriveFieldButton> self) -> QCoro::Task<> {
    std::optional<QString> password = co_await pickPassphraseDerivedPassword(self);
    if (!self) co_return;
    self->picking_ = false;
    if (!password || password->isEmpty() || !self->controller_) co_return;
    self->controller_->setText(*password);
    self->controller_->setCursorPosition(static_cast<int>(password->size()));
    if (self->onApplied_) self->onApplied_();
  }(this);
}

}  // namespace ostrel

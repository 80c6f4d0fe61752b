/*
 * Fills a line edit with text from an asynchronous pick. The constructor takes the look, the
 * tooltip and the pick function from a Kind, and a click starts pick(). That waits in a coroutine
 * and then writes the field.
 */
#include "app/ui/widgets/password_picker_field_button.h"

#include <QLineEdit>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

PasswordPickerFieldButton::PasswordPickerFieldButton(const Kind& kind, QLineEdit* controller, bool enabled,
                                                     std::function<void()> onApplied, QWidget* parent)
    : QToolButton(parent), picker_(kind.pick), controller_(controller), onApplied_(std::move(onApplied)) {
  setObjectName(kind.objectName);
  PasswordFieldIconStyle::applyLook(this, kind.glyph);
  applyTextsWhenPolished(
      this, [this, toolTip = kind.toolTip](const AppLocalizations& texts) { setToolTip((texts.*toolTip)()); });
  setEnabled(enabled);
  connect(this, &QToolButton::clicked, this, [this] { pick(); });
}

void PasswordPickerFieldButton::pick() {
  if (picking_) return;
  picking_ = true;
  // self is a parameter, so it lives in the coroutine's frame, and as a QPointer it turns null if
  // the button is deleted during the wait.
  [](QPointer<PasswordPickerFieldButton> self) -> QCoro::Task<> {
    const std::optional<QString> text = co_await self->picker_(self);
    if (!self) co_return;
    // Reset before the checks below, or a cancelled pick would block every later press.
    self->picking_ = false;
    if (!text || text->isEmpty() || !self->controller_) co_return;
    self->controller_->setText(*text);
    self->controller_->setCursorPosition(static_cast<int>(text->size()));
    if (self->onApplied_) self->onApplied_();
  }(this);
}

}  // namespace ostrel

#include "moc_password_picker_field_button.cpp"

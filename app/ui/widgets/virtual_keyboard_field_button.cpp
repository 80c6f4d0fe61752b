/*
 * Shows, hides and places the on-screen keyboard of a line edit. Showing creates an overlay,
 * inserts it in the window's overlay host and registers a hide callback; a second click, the
 * dismissal stack, a click outside and the panel's close callback all end in hideKeyboard. The
 * overlay pointer is the only record of whether a keyboard shows. The overlay places the panel
 * again when its own size or the panel's layout changes.
 */
#include "app/ui/widgets/virtual_keyboard_field_button.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/secure_virtual_keyboard.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"

namespace ostrel {

VirtualKeyboardFieldButton::VirtualKeyboardFieldButton(QLineEdit* controller, Options options, QWidget* parent)
    : QToolButton(parent), controller_(controller), options_(std::move(options)) {
  PasswordFieldIconStyle::applyLook(this, "keyboard");
  setEnabled(options_.enabled);
  init();
}

// Leaves the options at their defaults: enabled, with empty callbacks.
VirtualKeyboardFieldButton::VirtualKeyboardFieldButton(RowVariant, QLineEdit* controller, QWidget* parent)
    : QToolButton(parent), controller_(controller) {
  PasswordFieldIconStyle::applyLook(this, "keyboard", 18, QSize(28, 40));
  // Beside an item's value, like the row's other icons: Tab goes on to the
  // next value.
  setFocusPolicy(Qt::NoFocus);
  init();
}

void VirtualKeyboardFieldButton::init() {
  setObjectName("virtualKeyboardFieldButton");
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) { setToolTip(texts.virtualKeyboardTooltip()); });
  connect(this, &QToolButton::clicked, this, [this] { toggleKeyboard(); });
}

// The overlay is not a child of the button, so it has to be removed here or it would outlive the
// button that closes it.
VirtualKeyboardFieldButton::~VirtualKeyboardFieldButton() {
  VirtualKeyboardDismiss::unregisterCloser(this);
  if (overlay_) {
    if (auto* host = OverlayHost::of(overlay_)) {
      host->remove(overlay_);
    } else {
      overlay_->deleteLater();
    }
  }
}

SecureVirtualKeyboard* VirtualKeyboardFieldButton::keyboard() const {
  return overlay_ ? overlay_->keyboard() : nullptr;
}

void VirtualKeyboardFieldButton::toggleKeyboard() {
  if (isKeyboardShowing()) {
    hideKeyboard();
  } else {
    showKeyboard();
  }
}

void VirtualKeyboardFieldButton::showKeyboard() {
  // The field is held by a guarded pointer, so a button whose field is gone does nothing.
  if (isKeyboardShowing() || !controller_) return;
  OverlayHost* host = OverlayHost::of(this);
  if (host == nullptr) return;
  // Each showing is a new keyboard: page, caps, preview and order start fresh.
  QPointer<VirtualKeyboardFieldButton> self = this;
  // Copies of this go to the overlay, the panel and the dismissal stack. The guarded pointer turns
  // a late call into nothing once the button is gone.
  auto hide = [self] {
    if (self) self->hideKeyboard();
  };
  auto* overlay = new SecureKeyboardOverlay(controller_, options_.onChanged, options_.onSubmit, hide);
  overlay_ = overlay;
  host->insert(overlay, host->layerFor(this, OverlayLayer::Keyboard));
  VirtualKeyboardDismiss::registerCloser(this, hide);
}

void VirtualKeyboardFieldButton::hideKeyboard() {
  // Comes before the check for an overlay: if the overlay was deleted elsewhere, the pointer is
  // already null while the closer is still on the stack.
  VirtualKeyboardDismiss::unregisterCloser(this);
  if (!overlay_) return;
  SecureKeyboardOverlay* overlay = overlay_;
  // Cleared before the removal, so a nested call finds no overlay and returns.
  overlay_ = nullptr;
  if (auto* host = OverlayHost::of(overlay)) {
    host->remove(overlay);
  } else {
    overlay->hide();
    overlay->deleteLater();
  }
}

VirtualKeyboardFieldRowButton::VirtualKeyboardFieldRowButton(QLineEdit* controller, QWidget* parent)
    : VirtualKeyboardFieldButton(RowVariant{}, controller, parent) {
  // Replaces the object name that init() set in the base constructor.
  setObjectName("virtualKeyboardFieldRowButton");
}

SecureKeyboardOverlay::SecureKeyboardOverlay(QLineEdit* controller, std::function<void()> onChanged,
                                             std::function<void()> onEnter, std::function<void()> onClose)
    : onClose_(std::move(onClose)) {
  setObjectName("secureKeyboardOverlay");
  setFocusPolicy(Qt::NoFocus);
  // The close callback is copied, not moved, because a click outside the panel needs it here too.
  keyboard_ = new SecureVirtualKeyboard(
      controller, SecureVirtualKeyboard::Callbacks{std::move(onChanged), std::move(onEnter), onClose_}, this);
  keyboard_->installEventFilter(this);
}

void SecureKeyboardOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // The panel takes its own clicks; anything that reaches here was outside it.
  if (onClose_) onClose_();
}

void SecureKeyboardOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeKeyboard();
}

bool SecureKeyboardOverlay::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the request before the panel does, so the placing waits for the next pass of
  // the event loop. With this object as context, the call is dropped if the overlay goes first.
  if (watched == keyboard_ && event->type() == QEvent::LayoutRequest)
    QTimer::singleShot(0, this, [this] { placeKeyboard(); });
  return QWidget::eventFilter(watched, event);
}

// Centres the panel between the side margins. If the widest panel were 600, an 800 by 500 overlay
// would leave 768 available, so x = 16 + 168 / 2 = 100; a panel 200 high would get y = 500 - 16 -
// 200 = 284.
void SecureKeyboardOverlay::placeKeyboard() {
  const int available = std::max(0, width() - 2 * kEdgeMargin);
  const int w = std::min(available, SecureVirtualKeyboard::kMaxPanelWidth);
  const int h = keyboard_->heightForWidth(w);
  const int x = kEdgeMargin + (available - w) / 2;
  // A panel too tall for the window starts at the top edge and is cut off at the bottom.
  const int y = std::max(0, height() - kEdgeMargin - h);
  const QRect target(x, y, w, h);
  if (keyboard_->geometry() != target) keyboard_->setGeometry(target);
}

}  // namespace ostrel

#include "moc_virtual_keyboard_field_button.cpp"

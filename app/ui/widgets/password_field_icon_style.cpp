/*
 * Builds the small icon buttons at both ends of a password field. They share one look, applied by
 * applyLook(). The prefix creates its toggle, clear button and lock once, and refresh() then
 * decides between clear button and lock as the state changes. The visibility toggle reports clicks
 * but does not flip itself: the owner passes the new state back through setObscured().
 */
#include "app/ui/widgets/password_field_icon_style.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

// Can be called again on a finished button, which is how the visibility toggle swaps its glyph.
void PasswordFieldIconStyle::applyLook(QToolButton* button, const QString& glyph, int iconSize, QSize box) {
  button->setFixedSize(box);
  button->setIconSize(QSize(iconSize, iconSize));
  button->setIcon(materialGlyphIcon(glyph, style::themedInk(button, QColor::fromRgba(kIconColor)), iconSize));
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  // Both states weigh the same in the style sheet, so the later rule wins: a focused button keeps
  // the focus tint under the pointer.
  button->setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"
                     "QToolButton:hover { background: %1; border-radius: 16px; }"
                     "QToolButton:focus { background: %2; border-radius: 16px; }")
          .arg(style::qss(style::alpha(style::kShadow, 10)), style::qss(style::alpha(style::kAccent, 30))));
}

QToolButton* PasswordFieldIconStyle::iconButton(const QString& glyph, std::function<void()> onPressed,
                                                const QString& tooltip) {
  auto* button = new QToolButton();
  applyLook(button, glyph);
  button->setToolTip(tooltip);
  // Without a handler the button is still built, but disabled.
  button->setEnabled(static_cast<bool>(onPressed));
  if (onPressed) QObject::connect(button, &QToolButton::clicked, button, [call = std::move(onPressed)] { call(); });
  return button;
}

QWidget* PasswordFieldIconStyle::suffixRow(const QList<QWidget*>& buttons) {
  auto* row = new QWidget();
  row->setObjectName("passwordFieldSuffixRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 4, 0);
  layout->setSpacing(0);
  // The layout makes the row the buttons' parent, so they are deleted with it.
  for (QWidget* button : buttons) layout->addWidget(button);
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return row;
}

PasswordFieldPrefix* PasswordFieldIconStyle::prefix(const QWidget* context, bool showClear,
                                                    std::function<void()> onClear,
                                                    PasswordFieldPrefix::Options options) {
  return new PasswordFieldPrefix(context, showClear, std::move(onClear), std::move(options));
}

// obscured_ starts as the opposite of the wanted state, so that the setObscured() call below sees
// a change and applies the first icon and tooltip. With equal values it would return early and
// leave the button blank.
PasswordFieldVisibilityToggle::PasswordFieldVisibilityToggle(bool obscured, std::function<void()> onToggleVisibility,
                                                             const QWidget* context, QWidget* parent)
    : QToolButton(parent), obscured_(!obscured) {
  setObjectName("passwordVisibilityToggle");
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // Both texts must be set before setObscured(), which uses one of them as the tooltip.
  showText_ = texts.showPassword();
  hideText_ = texts.hidePassword();
  if (onToggleVisibility)
    connect(this, &QToolButton::clicked, this, [call = std::move(onToggleVisibility)] { call(); });
  setObscured(obscured);
  // Built before its screen joins a window, it learns the language when shown.
  applyTextsWhenPolished(this, [this](const AppLocalizations& t) {
    // While the toggle finds no localizations of its own, the texts taken from the context stay.
    if (AppLocalizations::of(this) == nullptr) return;
    showText_ = t.showPassword();
    hideText_ = t.hidePassword();
    // Set directly, because setObscured() does nothing when the state is unchanged.
    setToolTip(obscured_ ? showText_ : hideText_);
  });
}

void PasswordFieldVisibilityToggle::setObscured(bool obscured) {
  if (obscured_ == obscured) return;
  obscured_ = obscured;
  // Icon and tooltip name what a click will do: a hidden password gets "visibility" and the show
  // text.
  PasswordFieldIconStyle::applyLook(this, obscured ? "visibility" : "visibility_off");
  setToolTip(obscured ? showText_ : hideText_);
}

PasswordFieldPrefix::PasswordFieldPrefix(const QWidget* context, bool showClear, std::function<void()> onClear,
                                         Options options)
    : showClear_(showClear) {
  setObjectName("passwordFieldPrefix");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 0, 0);
  row->setSpacing(0);
  // The toggle exists only when there is a handler for it; without one, setObscured() on the
  // prefix has no effect.
  if (options.onToggleVisibility) {
    toggle_ = new PasswordFieldVisibilityToggle(options.obscured, std::move(options.onToggleVisibility), context);
    row->addWidget(toggle_);
  }
  clear_ = PasswordFieldIconStyle::iconButton("close", std::move(onClear), appTextsOrEnglish(context).clearTooltip());
  applyTextsWhenPolished(clear_, [this](const AppLocalizations& t) {
    if (AppLocalizations::of(clear_) != nullptr) clear_->setToolTip(t.clearTooltip());
  });
  clear_->setObjectName("passwordFieldClear");
  clear_->setFocusPolicy(Qt::NoFocus);  // Tab never lands on it
  row->addWidget(clear_);
  lock_ = new QLabel();
  lock_->setObjectName("passwordFieldLock");
  lock_->setPixmap(materialGlyphPixmap(options.lockIcon,
                                       style::themedInk(lock_, QColor::fromRgba(PasswordFieldIconStyle::kIconColor)),
                                       PasswordFieldIconStyle::kIconSize));
  lock_->setAlignment(Qt::AlignCenter);
  lock_->setFixedSize(PasswordFieldIconStyle::kBoxSize);
  row->addWidget(lock_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Comes last: refresh() uses both widgets, and showing one before it has a parent would open it
  // as a window.
  refresh();
}

void PasswordFieldPrefix::setShowClear(bool show) {
  if (showClear_ == show) return;
  showClear_ = show;
  refresh();
}

void PasswordFieldPrefix::setObscured(bool obscured) {
  if (toggle_) toggle_->setObscured(obscured);
}

// Clear button and lock never show together. The lock appears only when there is neither a clear
// button to show nor a toggle; with a toggle and nothing to clear, the toggle stands alone.
void PasswordFieldPrefix::refresh() {
  clear_->setVisible(showClear_);
  lock_->setVisible(!showClear_ && toggle_ == nullptr);
}

}  // namespace ostrel

#include "moc_password_field_icon_style.cpp"

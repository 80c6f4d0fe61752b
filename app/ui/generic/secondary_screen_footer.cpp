/*
 * Paints the footer bar of a secondary screen, centres its content and styles the buttons in it. A
 * button's kind and its dismissing mark are dynamic properties on the button itself. The kind is
 * read once, while the bar is being constructed, so it must be set before that; the dismissing
 * mark is read whenever footerButtonDismisses is called.
 */
#include "app/ui/generic/secondary_screen_footer.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <vector>

#include "app/ui/widgets/centred_button_wrap.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr const char* kKindProperty = "ostrelButtonKind";

void applyFooterTheme(QWidget* root) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (!button->styleSheet().isEmpty()) continue;  // a button's own style wins
    // An unset property reads as an empty string, so an unmarked button ends in the last branch
    // together with "raised" and "filled".
    const QString kind = button->property(kKindProperty).toString();
    if (kind == "outlined") {
      applyButtonStyle(button, outlinedBtnStyle());
    } else if (kind == "text") {
      applyButtonStyle(button, secondaryScreenFooterOutlinedStyle());
    } else {
      applyButtonStyle(button, secondaryScreenFooterElevatedStyle());
    }
  }
}

}  // namespace

void setFooterButtonKind(QAbstractButton* button, const QString& kind) { button->setProperty(kKindProperty, kind); }

void setFooterButtonDismisses(QAbstractButton* button) { button->setProperty("footerDismisses", true); }

bool footerButtonDismisses(const QAbstractButton* button) { return button->property("footerDismisses").toBool(); }

SecondaryScreenFooterChrome::SecondaryScreenFooterChrome(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName("secondaryScreenFooter");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(20, 19, 20, 19);
  child->setMaximumWidth(600);
  layout->addStretch(1);
  // The stretch of 1000 against 1 gives the child nearly all the width until it reaches its
  // maximum. In a 1000 px bar 960 px remain inside the margins: the child takes 600 and each side
  // about 180.
  layout->addWidget(child, 1000);
  layout->addStretch(1);
  applyFooterTheme(child);
}

void SecondaryScreenFooterChrome::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto scheme = style::ColorScheme::of(this);
  p.fillRect(rect(), scheme.dark ? scheme.surfaceContainerHigh : QColor(Qt::white));
  // Drawn after the background, which would otherwise cover this top pixel row.
  p.fillRect(QRect(0, 0, width(), 1),
             scheme.dark ? style::withOpacity(scheme.outline, 0.5) : QColor::fromRgba(style::kHairline));
}

namespace {

QWidget* footerButtonRow(const QList<QAbstractButton*>& buttons) {
  constexpr int kSpacing = 6;
  auto* row = new CentredButtonWrap(std::vector<QWidget*>(buttons.begin(), buttons.end()), kSpacing, kSpacing,
                                    QWIDGETSIZE_MAX, CentredButtonWrap::Widths::shared);
  row->setObjectName("secondaryFooterButtonRow");
  return row;
}

}  // namespace

SecondaryScreenPinnedFooter::SecondaryScreenPinnedFooter(const QList<QAbstractButton*>& buttons, QWidget* parent)
    : SecondaryScreenFooterChrome(footerButtonRow(buttons), parent) {}

}  // namespace ostrel

#include "moc_secondary_screen_footer.cpp"

#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;

namespace ostrel {

// The footer bar of a secondary screen around any child: white, a hairline
// along its top, 20 px at the sides and 19 px above and below, the content
// centred and at most 600 px wide. Buttons inside without a style of their
// own get the footer's look (primary unless marked otherwise, see
// setFooterButtonKind). Its object name marks it for the Esc chain.
class SecondaryScreenFooterChrome : public QWidget {
  Q_OBJECT
 public:
  explicit SecondaryScreenFooterChrome(QWidget* child, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A footer bar holding its buttons side by side, sharing the width equally
// and 6 px apart; one button takes the full width. Buttons whose labels do
// not fit side by side wrap onto further rows, so a label is never cut.
class SecondaryScreenPinnedFooter : public SecondaryScreenFooterChrome {
  Q_OBJECT
 public:
  explicit SecondaryScreenPinnedFooter(const QList<QAbstractButton*>& buttons, QWidget* parent = nullptr);
};

// The kinds of button the footer styles: "raised" (default), "filled",
// "outlined", "text".
void setFooterButtonKind(QAbstractButton* button, const QString& kind);

// Marks the footer button that dismisses its screen (Cancel, Close): plain Esc
// presses it. Esc finds it by this mark, not by its text, which follows the
// language and may be built before the window's language is known.
void setFooterButtonDismisses(QAbstractButton* button);
bool footerButtonDismisses(const QAbstractButton* button);

}  // namespace ostrel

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

// Buttons side by side sharing the width equally, 6 px apart; one button
// takes the full width. Buttons whose texts do not fit side by side wrap
// onto further rows (as even as they fit, each row filling the width), so a
// label is never cut.
class SecondaryFooterButtonRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSpacing = 6;

  explicit SecondaryFooterButtonRow(const QList<QAbstractButton*>& buttons, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The buttons of each row at that width.
  QList<QList<QAbstractButton*>> rows(int width) const;
  // The height the rows take at that width; with apply, the buttons are moved there.
  int place(int width, bool apply) const;

  QList<QAbstractButton*> buttons_;
};

// A footer bar holding a row of buttons.
class SecondaryScreenPinnedFooter : public SecondaryScreenFooterChrome {
  Q_OBJECT
 public:
  explicit SecondaryScreenPinnedFooter(const QList<QAbstractButton*>& buttons, QWidget* parent = nullptr);
};

// The kinds of button the footer styles: "raised" (default), "filled",
// "outlined", "text".
void setFooterButtonKind(QAbstractButton* button, const QString& kind);

}  // namespace ostrel

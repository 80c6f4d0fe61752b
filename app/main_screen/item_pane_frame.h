#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

namespace ostrel {

// The outer margins of the item pane for its size: 15 px towards the
// window's edges (half the length when shorter than 30), none towards the
// tree, whose split divider is the gap.
QMargins itemPaneOuterMargins(QSize pane, bool stacked);
// The horizontal space inside the pane's card, each side.
int itemPaneInnerSpace(QSize pane, bool stacked);

// The item pane's frame: a rounded card on the main screen's background that
// holds whatever the pane shows; empty while nothing is to be shown.
class ItemPaneFrame : public QWidget {
  Q_OBJECT
 public:
  explicit ItemPaneFrame(QWidget* parent = nullptr);

  void setStacked(bool stacked);
  // When set, the card shows nothing (the on-screen keyboard is up over the search).
  void setContentHidden(bool hidden);
  // Takes the content; none empties the card.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  QRect cardRect() const { return card_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void relayout();

  bool stacked_ = true;
  bool contentHidden_ = false;
  QPointer<QWidget> content_;
  QRect card_;
};

}  // namespace ostrel

#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWidget>
#include <functional>
#include <vector>

namespace ostrel {

// The tree's 40 px tab bar: Items, Pinned and Tags, each an icon and a
// label. The current tab is filled with the accent colour; the fill slides
// to a newly chosen tab. A click asks the owner to switch.
class ItemsTreeTabBar : public QWidget {
  Q_OBJECT
  // The labels as drawn and where, for tools that read the window from
  // outside (the tour's hook) and find no label widgets here.
  Q_PROPERTY(QStringList drawnLabels READ drawnLabels)
  Q_PROPERTY(QVariantList drawnLabelRects READ drawnLabelRects)

 public:
  struct Tab {
    QString glyph;  // Material icon name
    QString label;
  };

  explicit ItemsTreeTabBar(std::function<void(int index)> onTabPressed, QWidget* parent = nullptr);

  void setTabs(std::vector<Tab> tabs);
  const std::vector<Tab>& tabs() const { return tabs_; }
  // Where the fill stands: a tab index, fractional while it slides.
  void setPosition(qreal position);
  qreal position() const { return position_; }
  QRect tabRect(int index) const;
  // The label as drawn in its tab: cut with an ellipsis only where the bar
  // is too narrow for every label.
  QString shownLabel(int index) const;
  QStringList drawnLabels() const;
  QVariantList drawnLabelRects() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Each tab's width: what its icon and label need, and an equal share of
  // the rest; equal thirds where the labels need more than the bar has.
  std::vector<int> tabWidths() const;

  std::function<void(int)> onTabPressed_;
  std::vector<Tab> tabs_;
  qreal position_ = 0;
};

}  // namespace ostrel

#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QHBoxLayout;
class QScrollArea;

namespace ostrel {

// One entry of a section bar: its label and the anchor it leads to.
struct ItemSectionNavEntry {
  QString label;
  QString anchorKey;
};

// A section's child with a zero-height, full-width box carrying the key
// above it: scrolling to the section brings that box to the top.
class ItemSectionAnchor : public QWidget {
  Q_OBJECT
 public:
  ItemSectionAnchor(const QString& key, QWidget* child, QWidget* parent = nullptr);
  // The zero-height box that carries the key as its object name.
  QWidget* anchorBox() const { return box_; }

 private:
  QWidget* box_;
};

// A 44 px bar of section labels separated by chevrons, in a row that
// scrolls sideways when too long; an optional leading row stands at the
// right end. A label's press reports its index.
class ItemSectionsBreadcrumbBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 44;
  static constexpr int kMaxLabelWidth = 160;
  // Chevrons read as a path into nested places; dots as places side by side
  // (the open vaults, none of which lies inside another).
  enum class Separator { chevron, dot };

  ItemSectionsBreadcrumbBar(std::vector<ItemSectionNavEntry> entries, std::function<void(int index)> onTap,
                            QWidget* leading = nullptr, QWidget* parent = nullptr,
                            Separator separator = Separator::chevron);

  const std::vector<ItemSectionNavEntry>& entries() const { return entries_; }
  // The label buttons in entry order (none without entries).
  std::vector<QWidget*> entryButtons() const;

 private:
  std::vector<ItemSectionNavEntry> entries_;
  std::function<void(int)> onTap_;
  QScrollArea* row_ = nullptr;
  std::vector<QWidget*> buttons_;
};

}  // namespace ostrel

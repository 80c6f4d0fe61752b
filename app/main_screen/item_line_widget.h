#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRectF>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/ui/widgets/ostrel_styles.h"

#include "app/main_screen/item_line_model.h"

class QPainter;

namespace ostrel {

class OpenVaultList;

// The tree row, drawn for every entry of a list of rows (the tree's tabs and
// the pickers' tree): guides and chevron, icon or initials, title, the path of
// its ancestors and, on a vault root, the number of items. A painted row
// instead of a widget per row keeps a list of tens of thousands of items
// cheap to build and to scroll; the view that owns the rows keeps their state
// and turns clicks into selection and open requests.
class ItemLineWidget : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr QRgb kInk = style::kTitleInk;
  static constexpr QRgb kGuideColor = style::alpha(style::kAccent, 0xCC);
  static constexpr QRgb kTopLine = style::alpha(style::kTitleInk, 0x1A);
  static constexpr int kLevelIndent = 14;
  static constexpr int kChevronSize = 18;
  static constexpr int kIconBox = 24;
  static constexpr int kPadding = 12;

  // What the owning view knows about a row.
  struct RowState {
    bool selected = false;
    bool expanded = false;
    qreal hover = 0;  // shading of flat rows, 0..1
  };
  using StateOf = std::function<RowState(const QModelIndex& index)>;

  // Where the parts of a row lie inside its rectangle.
  struct Geometry {
    QRectF leading;  // guides and chevron
    QRectF chevron;  // empty without child rows
    QRectF icon;     // empty for vault roots and tags
    QRectF subtitle;
    QRectF title;
    QRectF badge;  // vault roots only
  };

  ItemLineWidget(const OpenVaultList& openVaults, StateOf stateOf, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Forgets the subtitles and heights worked out so far (new listings).
  void clearCache() {
    subtitles_.clear();
    heights_.clear();
  }

  // What a row shows, worked out as the row is first drawn.
  QString subtitleOf(const QModelIndex& index) const;
  QString countBadgeText(const QModelIndex& index) const;
  QFont titleFont(const ItemRow& row) const;
  QColor titleColor(const ItemRow& row) const;
  Geometry geometry(const QRect& rect, const QModelIndex& index) const;

  // The guide lines of a row of height h at level L with its ancestor flags,
  // in the leading area's coordinates: each line from (x1, y1) to (x2, y2).
  static std::vector<std::pair<QPointF, QPointF>> guideLines(qreal h, int level, const std::vector<bool>& flags,
                                                             bool expandedWithChildren);

 private:
  const ItemLineModel* modelOf(const QModelIndex& index) const;
  bool hasSubtitle(const QModelIndex& index) const;
  qreal badgeWidth(const QString& text) const;

  // The four text styles of rows (the Bin, inside a Bin, vault roots, the
  // rest), made once: rows are painted often.
  struct TextStyle {
    QFont title;
    QFont subtitle;
    QFontMetricsF titleMetrics;
    QFontMetricsF subtitleMetrics;
    QColor color;
  };
  const TextStyle& textStyle(const ItemRow& row) const;

  const OpenVaultList& openVaults_;
  StateOf stateOf_;
  std::vector<TextStyle> styles_;
  char32_t chevronDown_ = 0;
  char32_t chevronRight_ = 0;
  QFont badgeFont_;
  QFont initialsFont_;
  int titleLine_;
  int subtitleLine_;
  mutable QHash<QPair<qint64, qint64>, QString> subtitles_;
  // By the row's node in its model; 0 while not yet worked out. The view asks
  // every row's height on each new listing, tens of thousands at a time.
  mutable std::vector<std::uint16_t> heights_;
};

}  // namespace ostrel

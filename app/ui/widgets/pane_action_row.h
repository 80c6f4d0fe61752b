#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/ui/widgets/ostrel_styles.h"

class QLabel;
class QVBoxLayout;

namespace ostrel {

// The danger look of destructive pane rows.
inline constexpr QRgb kPaneDangerInk = style::kOnDangerTint;
inline constexpr QRgb kPaneDangerTile = style::kDangerTint;

// One action of a vault, Bin or tag pane: a rounded, lightly tinted row with
// an icon tile and a label; a tap anywhere runs the action.
class PaneActionRow : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    QString icon;
    QString label;
    QColor tile;
    QColor iconColor;
    QColor labelColor;  // invalid: the ordinary text colour
  };
  static constexpr int kRadius = 10;
  static constexpr int kTile = 30;
  static constexpr int kIcon = 18;
  static constexpr int kGap = 8;

  PaneActionRow(Look look, std::function<void()> onTap, QWidget* parent = nullptr);
  static Look ordinary(const QString& icon, const QString& label);
  static Look danger(const QString& icon, const QString& label);

  const Look& look() const { return look_; }
  // Another label, as when the window's language changes.
  void setLabel(const QString& label);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

// The frame the three panes share: at most 600 wide, centred at the top,
// one scrolling column that starts with the heading.
class PaneColumn : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 600;
  static constexpr int kRowGap = 4;
  static constexpr int kSectionGap = 16;

  explicit PaneColumn(QWidget* parent = nullptr);
  // A column filling the whole pane.
  static PaneColumn* fill(QWidget* pane);

  // The heading (20 px, semibold, accent) and, for the Bin and tag panes, the
  // count line under it.
  QLabel* addHeading(const QString& text, const QString& countLine = QString());
  // A section of rows; as a section card in the vault pane.
  QWidget* addSection(const QList<PaneActionRow*>& rows, bool asCard);
  // A centred line in the secondary text colour (14 px).
  QLabel* addNote(const QString& text, qreal lineHeight = 1.0);
  void addSpacing(int px);
  QVBoxLayout* column() const { return column_; }
  QSize sizeHint() const override { return {kMaxWidth, 400}; }

 private:
  QVBoxLayout* column_;
};

// Plain-text labels in the panes' two text styles.
QColor paneSecondaryTextColor(const QWidget* context);

}  // namespace ostrel

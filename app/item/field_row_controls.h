#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;

namespace ostrel {

// The compact controls at the end of a field row.

// An 18 px icon button with its tooltip in a 28 x 40 box.
class FieldRowButton : public QAbstractButton {
  Q_OBJECT
 public:
  FieldRowButton(const QString& tooltip, const QString& glyph, std::function<void()> action, QColor iconColor,
                 QWidget* parent = nullptr);
  QSize sizeHint() const override { return {28, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString glyph_;
  QColor color_;
};

// Centres a control (a drag handle) in a 28 x 40 box; its tooltip shows
// after 400 ms to the right of the box when it fits there.
class FieldRowSlot : public QWidget {
  Q_OBJECT
 public:
  FieldRowSlot(const QString& tooltip, QWidget* control, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {28, 40}; }
  QString tooltipText() const { return tooltip_; }
  void setTooltipText(const QString& tooltip) { tooltip_ = tooltip; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showTip();
  QString tooltip_;
  QTimer delay_;
};

// The small check-mark button that confirms an entry: 24 x 24, accent blue
// on a light blue tint.
class OstrelConfirmIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit OstrelConfirmIconButton(std::function<void()> action, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The label of a field editor: the label (at most 3 lines) and, when
// editable, a 14 px pencil that runs the edit action.
class FieldEditableLabelHeader : public QWidget {
  Q_OBJECT
 public:
  FieldEditableLabelHeader(const QString& label, std::function<void()> onEdit, bool editable,
                           QWidget* parent = nullptr);
  void setLabel(const QString& label);
  QString label() const;
  // The pencil, or none when not editable.
  QAbstractButton* editButton() const { return edit_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString full_;
  QLabel* label_;
  QAbstractButton* edit_ = nullptr;
};

}  // namespace ostrel

#pragma once

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QToolButton>
#include <QVariant>
#include <functional>

namespace ostrel {

// A drop-down of values that fills its row at the field height, its open list
// at most 320 px high. onChosen runs only when the user picks a choice, never
// when the code sets the current one. The screens' looks derive from it.
class ChoiceDropdown : public QComboBox {
  Q_OBJECT
 public:
  // A choice's value, its label, and the icon its look may show for it.
  struct Choice {
    QVariant value;
    QString label;
    QString glyph = {};
  };
  // Where each item keeps its choice's glyph.
  static constexpr int kGlyphRole = Qt::UserRole + 1;

  // Picks the choice of that value as a user would; an unknown value does nothing.
  void choose(const QVariant& value);
  QVariant currentValue() const { return currentData(); }
  void showPopup() override;

 protected:
  // The choice of `current` is the current one; none when no choice has it.
  ChoiceDropdown(const QList<Choice>& choices, const QVariant& current, std::function<void(const QVariant&)> onChosen,
                 QWidget* parent);

 private:
  std::function<void(const QVariant&)> onChosen_;
};

// Moves the open list of `box` to just below it (above it when the screen
// has no room below), at least as wide as the box. The platform lays the
// list over the box, so a list shorter than the box left the box's own text
// showing under the highlighted row.
void dropListBelow(QComboBox* box);

// Draws `box` as the kit draws its fields: a white rounded box with a hairline
// (the accent when focused), an optional leading pixmap, the text elided and
// the drop arrow; dimmed while disabled.
void paintKitDropdown(QComboBox* box, const QPixmap& leading, const QString& text, const QFont& font,
                      const QColor& ink);

// Draws `box` as above with its current item: its icon and text, in its own
// weight; the placeholder when none is current.
void paintKitDropdownCurrent(QComboBox* box);

// The drop arrow of the kit's fields: 24 px of grey, its right edge 10 px in
// from the field's, drawn with its top-left corner at `topLeft`.
inline constexpr int kKitDropArrowSize = 24;
inline constexpr int kKitDropArrowInset = 10;
void paintKitDropArrow(QPainter& painter, QPoint topLeft, const QWidget* context);

// A button that shows only the kit's drop arrow, for a text field that also
// opens a list: set as the field's last suffix, it stands where a drop-down's
// arrow stands, without the platform's button face.
class KitDropArrowButton : public QToolButton {
  Q_OBJECT
 public:
  explicit KitDropArrowButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A drop-down of any items (an icon and a font each) drawn in the kit's look
// rather than the platform's, as tall as a row of the kit's round buttons.
class KitComboBox : public QComboBox {
  Q_OBJECT
 public:
  static constexpr int kHeight = 40;
  explicit KitComboBox(QWidget* parent = nullptr);
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel

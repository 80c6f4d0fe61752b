#pragma once

#include <QComboBox>
#include <QList>
#include <QString>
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

 protected:
  // The choice of `current` is the current one; none when no choice has it.
  ChoiceDropdown(const QList<Choice>& choices, const QVariant& current, std::function<void(const QVariant&)> onChosen,
                 QWidget* parent);

 private:
  std::function<void(const QVariant&)> onChosen_;
};

}  // namespace ostrel

#include "app/ui/widgets/choice_dropdown.h"

namespace ostrel {
namespace {

constexpr int kFieldHeight = 48;
constexpr int kMaxListHeight = 320;
constexpr int kRowHeight = 52;

}  // namespace

ChoiceDropdown::ChoiceDropdown(const QList<Choice>& choices, const QVariant& current,
                               std::function<void(const QVariant&)> onChosen, QWidget* parent)
    : QComboBox(parent), onChosen_(std::move(onChosen)) {
  setFixedHeight(kFieldHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setMaxVisibleItems(kMaxListHeight / kRowHeight);
  for (const Choice& choice : choices) {
    addItem(choice.label, choice.value);
    if (!choice.glyph.isEmpty()) setItemData(count() - 1, choice.glyph, kGlyphRole);
  }
  setCurrentIndex(findData(current));
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (onChosen_ && index >= 0) onChosen_(itemData(index));
  });
}

void ChoiceDropdown::choose(const QVariant& value) {
  const int index = findData(value);
  if (index < 0) return;
  setCurrentIndex(index);
  emit activated(index);
}

}  // namespace ostrel

#pragma once

// Small pieces the share dialogs have in common.

#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/ui/widgets/choice_dropdown.h"

class QToolButton;

namespace ostrel {

// Two or more exclusive segments side by side, without check mark, sharing a
// row of `rowWidth` equally (the width of the dialog's content, which is
// fixed); a label too long for its segment wraps onto more lines, and every
// segment takes the tallest one's height. The heights are worked out once
// for that width, so the dialog's own size is right from the start.
class SegmentSelector : public QWidget {
  Q_OBJECT
 public:
  SegmentSelector(const QStringList& labels, int current, std::function<void(int)> onChosen,
                  const QStringList& objectNames, int rowWidth);
  void setCurrent(int index);
  int current() const { return current_; }
  QToolButton* segment(int index) const { return segments_.value(index); }

 private:
  QList<QToolButton*> segments_;
  int current_ = 0;
};

// A drop-down of plain labels at the field height.
class PlainDropdown : public ChoiceDropdown {
  Q_OBJECT
 public:
  PlainDropdown(const QList<Choice>& choices, const QVariant& current, std::function<void(const QVariant&)> onChosen)
      : ChoiceDropdown(choices, current, std::move(onChosen), nullptr) {}

 protected:
  void paintEvent(QPaintEvent*) override { paintKitDropdownCurrent(this); }
};

// A tip in the small body style and the muted colour.
QLabel* mutedTip(const QString& text, const char* objectName);

}  // namespace ostrel

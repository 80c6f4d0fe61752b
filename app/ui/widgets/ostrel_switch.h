#pragma once

#include <QAbstractButton>
#include <functional>

class QLabel;

namespace ostrel {

// An on/off switch: a rounded track with a round thumb, accent-coloured when
// on. Space toggles it when it has the focus.
class OstrelSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit OstrelSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Lays `row` out as its texts (the title, then the subtitle when there is
// one) beside a switch set to `on`; every toggle calls onToggled. The
// switch, which the row owns.
OstrelSwitch* layOutSwitchRow(QWidget* row, QLabel* title, QLabel* subtitle, bool on,
                              std::function<void(bool)> onToggled);

}  // namespace ostrel

#pragma once

#include <QAbstractButton>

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

}  // namespace ostrel

#pragma once

#include <QCheckBox>
#include <QString>

#include "app/ui/widgets/kit_toggle_button.h"

namespace ostrel {

// A check box in the kit's look: a rounded box with a grey outline, filled
// with the accent and a white tick when checked (a white dash when partly
// checked), its label beside it wrapping onto more lines rather than being
// cut. It draws the kit's ring around its box once the keyboard brought the
// focus. A QCheckBox in all else, so its signals and states stay the same.
class OstrelCheckBox : public KitToggleButton<QCheckBox> {
  Q_OBJECT
 public:
  explicit OstrelCheckBox(const QString& text = {}, QWidget* parent = nullptr);

 protected:
  void paintMark(QPainter& p, const QRectF& box, bool hovered) const override;
  qreal markRadius() const override;
};

}  // namespace ostrel

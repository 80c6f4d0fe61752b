#pragma once

#include <QRadioButton>
#include <QString>

#include "app/ui/widgets/kit_toggle_button.h"

namespace ostrel {

// A radio button in the kit's look, beside its check box: a round mark with
// a grey outline, an accent ring and dot when chosen, its label (if any)
// wrapping rather than being cut, and the kit's ring around the mark once the
// keyboard brought the focus. A QRadioButton in all else: it joins button
// groups and keeps its signals.
class OstrelRadioButton : public KitToggleButton<QRadioButton> {
  Q_OBJECT
 public:
  explicit OstrelRadioButton(const QString& text = {}, QWidget* parent = nullptr);

 protected:
  void paintMark(QPainter& p, const QRectF& mark, bool hovered) const override;
  qreal markRadius() const override;
};

}  // namespace ostrel

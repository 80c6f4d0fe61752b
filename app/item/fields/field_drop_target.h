#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

class QMimeData;
class QVariantAnimation;
class QWidget;

namespace ostrel {

// Takes fields dragged onto a widget, as its event filter. While a drag it
// accepts is over the widget, a highlight fades in from 0 to `full` (the
// widget paints with `highlight()`); a drop it accepts hands over the
// dragged field's id. The widget still decides whether it accepts drops.
class FieldDropTarget : public QObject {
 public:
  using Accepts = std::function<bool(const QMimeData* mime, const QObject* source)>;
  FieldDropTarget(QWidget* widget, double full, Accepts accepts, std::function<void(std::int64_t dragged)> onDrop);

  bool highlighted() const { return highlighted_; }
  double highlight() const { return highlight_; }
  void setHighlighted(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  double full_;
  Accepts accepts_;
  std::function<void(std::int64_t)> onDrop_;
  bool highlighted_ = false;
  double highlight_ = 0;
  QVariantAnimation* fade_;
};

}  // namespace ostrel

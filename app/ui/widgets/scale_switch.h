#pragma once

// A short scale transition between two contents of one area: what was shown
// shrinks away about its centre while the new content grows in about its
// own. Widgets cannot be scaled, so pictures of both are painted over the
// area while the new content, laid out and working underneath, is kept
// transparent; once it ends the overlay goes and the content shows as is.

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <chrono>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace ostrel {

class ScaleSwitchOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{200};

  // Plays over `area`, which holds both contents and room for the larger:
  // `from` is a picture of the old content and where it was in `area`; `to`
  // is already in its place inside `area`. A switch still playing over the
  // area ends at once first.
  static ScaleSwitchOverlay* play(QWidget* area, const QPixmap& from, const QRect& fromRect, QWidget* to,
                                  std::chrono::milliseconds duration = kDefaultDuration);
  // The one playing over `area`, if any.
  static ScaleSwitchOverlay* of(const QWidget* area);

  // Ends now: the new content shows as it is.
  void finish();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ScaleSwitchOverlay(QWidget* area, const QPixmap& from, const QRect& fromRect, QWidget* to);

  QPixmap from_;
  QRect fromRect_;
  QPixmap to_;
  QRect toRect_;
  QPointer<QWidget> target_;
  QPointer<QGraphicsOpacityEffect> hiding_;
  QVariantAnimation* animation_ = nullptr;
  double progress_ = 0;
};

}  // namespace ostrel

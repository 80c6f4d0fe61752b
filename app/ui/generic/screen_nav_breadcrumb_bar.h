#pragma once

#include <QWidget>

#include "app/ui/generic/screen_nav_trail.h"

namespace ostrel {

// One row of the trail's titles, 44 px high: every entry but the last returns
// to its screen; the last is the current screen, as plain text. Nothing for a
// trail of fewer than two titles.
class ScreenNavBreadcrumbBar : public QWidget {
  Q_OBJECT
 public:
  explicit ScreenNavBreadcrumbBar(ScreenNavTrail trail, QWidget* parent = nullptr);
  const ScreenNavTrail& trail() const { return trail_; }

 private:
  ScreenNavTrail trail_;
};

}  // namespace ostrel

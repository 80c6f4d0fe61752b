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

 protected:
  bool event(QEvent* event) override;

 private:
  // The titles, handed over in the opener's language, in the window's new one.
  void retranslate();

  ScreenNavTrail trail_;
  // The language the titles were last shown in; known once the bar is placed.
  QString shownLanguage_;
};

}  // namespace ostrel

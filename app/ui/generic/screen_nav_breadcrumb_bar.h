#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <utility>
#include <vector>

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
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void fitTitles();
  // The titles, handed over in the opener's language, in the window's new one.
  void retranslate();

  ScreenNavTrail trail_;
  QFont font_;
  // Each entry with its whole title, cut again when the bar's width changes.
  std::vector<std::pair<QPointer<QWidget>, QString>> titleWidgets_;
  // The language the titles were last shown in; known once the bar is placed.
  QString shownLanguage_;
};

}  // namespace ostrel

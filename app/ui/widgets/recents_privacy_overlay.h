#pragma once

#include <QWidget>

namespace ostrel {

// Stands between the window and its pages. It shows its child unchanged: a
// desktop window has no task-switcher snapshot to hide, so there is nothing
// to cover here.
class RecentsPrivacyOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit RecentsPrivacyOverlay(QWidget* child, QWidget* parent = nullptr);

  QWidget* child() const { return child_; }

 private:
  QWidget* child_;
};

}  // namespace ostrel

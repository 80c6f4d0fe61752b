#pragma once

#include <QWidget>

namespace ostrel {

// The frame of the running program once an application password exists.
class AppShell : public QWidget {
  Q_OBJECT
 public:
  explicit AppShell(QWidget* parent = nullptr);
};

}  // namespace ostrel

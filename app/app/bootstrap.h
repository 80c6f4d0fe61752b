#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "channels/binary_messenger.h"
#include "channels/host_context.h"

namespace ostrel {

// Everything the App keeps for the process: the messenger to the host, the
// plug-ins the host registered, and the root widget.
class AppRuntime {
 public:
  static AppRuntime* instance();

  channels::BinaryMessenger& messenger() { return *messenger_; }
  const QStringList& registeredPlugins() const { return plugins_; }
  QWidget* rootWidget() const { return root_; }
  // True when no Secret Service answered and secrets live in memory for this
  // run only; the shell tells the user once.
  bool keyStoreInMemory() const { return keyStoreInMemory_; }

 private:
  friend int bootstrap(const OstrelHostContext* context);
  std::unique_ptr<channels::BinaryMessenger> messenger_;
  QStringList plugins_;
  QPointer<QWidget> root_;
  bool keyStoreInMemory_ = false;
};

// The start-up sequence behind ostrel_app_main; returns at once for a
// secondary-window engine ("multi_window").
int bootstrap(const OstrelHostContext* context);

}  // namespace ostrel

#include "app/shell/app_shell.h"

namespace ostrel {

AppShell::AppShell(QWidget* parent) : QWidget(parent) { setObjectName("appShell"); }

}  // namespace ostrel

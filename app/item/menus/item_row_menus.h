#pragma once

namespace ostrel {

class AppServices;

// Gives the tree rows of these services their item, vault and tag menus.
void installItemRowMenus(AppServices& services);

}  // namespace ostrel

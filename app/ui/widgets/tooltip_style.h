#pragma once

#include <QString>

namespace ostrel {

// The tooltips' look in the kit: white 12 px text on a dark grey rounded box,
// instead of the platform's pale boxes with a black border.
QString kitTooltipStyleSheet();

// Gives every tooltip of the process that look, from now on. Once is enough;
// later calls do nothing.
void installKitTooltipStyle();

}  // namespace ostrel

#pragma once

#include <QString>

#include "core/vault/item_plain_text.h"

namespace ostrel {

class AppLocalizations;
class Controller;
class ItemWrapper;

// The plain-text form of a whole item, as the main screen copies it and the
// sharing flow sends it. A password-protected field shows the value the user
// revealed in this run (the controller's session cache) or else the marker in
// the language of `texts`.
QString buildItemPlainText(const Controller& controller, const ItemWrapper& item, const AppLocalizations& texts);

// The controller's session cache of revealed protected values, as the core's
// text forms look them up.
RevealedValueLookup revealedValueLookup(const Controller& controller);

}  // namespace ostrel

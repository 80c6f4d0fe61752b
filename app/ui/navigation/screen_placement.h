#pragma once

#include "app/ui/navigation/overlay_host.h"

class QWidget;

namespace ostrel {

class Navigator;

// Where a screen opened from `context` goes: a page of its navigator, unless
// the context sits in a layer above the pages (a dialog, the lock screen),
// where a page would open hidden underneath; then an entry of that layer.
// Neither is set when the context is in no window.
struct ScreenPlacement {
  Navigator* navigator = nullptr;
  OverlayHost* host = nullptr;
  OverlayLayer layer = OverlayLayer::Dialogs;
};

ScreenPlacement screenPlacementFor(const QWidget* context);

}  // namespace ostrel

#include "app/ui/navigation/screen_placement.h"

#include "app/ui/navigation/navigator.h"

namespace ostrel {

ScreenPlacement screenPlacementFor(const QWidget* context) {
  ScreenPlacement placement;
  OverlayHost* host = OverlayHost::of(context);
  // Outside any layer counts as the pages (value_or keeps optimised builds
  // from seeing a read of an empty optional).
  const OverlayLayer layer =
      host != nullptr ? host->layerOf(context).value_or(OverlayLayer::Pages) : OverlayLayer::Pages;
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (navigator != nullptr && layer == OverlayLayer::Pages) {
    placement.navigator = navigator;
    return placement;
  }
  if (host != nullptr) {
    placement.host = host;
    if (layer != OverlayLayer::Pages) placement.layer = layer;
  }
  return placement;
}

}  // namespace ostrel

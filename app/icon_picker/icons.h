#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/icon_picker/example_icon.h"
#include "app/icon_picker/glyph_icon_widget.h"

class QWidget;

namespace ostrel {

// The icon catalogue: every named icon an item can carry, Font Awesome entries
// first, then Material entries, in a fixed order. Built on the first read and
// never changed. UI thread only.
const QList<ExampleIcon>& awesomeIcons();

// The entry whose title equals name exactly (case-sensitive, no trimming), or
// nullptr; the first such entry in catalogue order.
const ExampleIcon* awesomeExampleIconByName(const QString& name);

// The icon control for the titled entry, in the given colour and size (without a
// size, the style's icon size): a FontAwesomeIconWidget or a MaterialIconWidget by
// the glyph's kind. nullptr for a title that is not in the catalogue.
std::unique_ptr<GlyphIconWidget> awesomeIconWidgetByName(const QString& name, const QColor& color,
                                                         std::optional<int> size = std::nullopt,
                                                         QWidget* parent = nullptr);

namespace detail {
// How many times the catalogue was built in this process (for tests).
int awesomeIconsBuildCount();
}  // namespace detail

}  // namespace ostrel

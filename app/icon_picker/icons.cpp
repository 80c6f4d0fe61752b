#include "app/icon_picker/icons.h"

#include <QHash>
#include <iterator>

namespace ostrel {
namespace {

struct CatalogueRow {
  IconFont font;
  char32_t codePoint;
  bool mirrored;
  const char* title;
};

// Generated from the icon-font packages by tools/icons/gen_icon_tables.py.
constexpr CatalogueRow kCatalogue[] = {
#include "app/icon_picker/icon_catalogue.inc"
};

int buildCount = 0;

QList<ExampleIcon> buildCatalogue() {
  ++buildCount;
  QList<ExampleIcon> icons;
  icons.reserve(static_cast<qsizetype>(std::size(kCatalogue)));
  for (const CatalogueRow& row : kCatalogue) {
    icons.append(ExampleIcon(IconGlyph{row.font, row.codePoint, row.mirrored}, QString::fromLatin1(row.title)));
  }
  return icons;
}

}  // namespace

const QList<ExampleIcon>& awesomeIcons() {
  static const QList<ExampleIcon> icons = buildCatalogue();
  return icons;
}

const ExampleIcon* awesomeExampleIconByName(const QString& name) {
  // Every painted tree row asks by name: an index instead of a walk. The
  // first entry of a title wins, as a walk in catalogue order would find it.
  static const QHash<QString, const ExampleIcon*> byTitle = [] {
    QHash<QString, const ExampleIcon*> index;
    index.reserve(awesomeIcons().size());
    for (const ExampleIcon& icon : awesomeIcons())
      if (!index.contains(icon.title())) index.insert(icon.title(), &icon);
    return index;
  }();
  return byTitle.value(name, nullptr);
}

std::unique_ptr<GlyphIconWidget> awesomeIconWidgetByName(const QString& name, const QColor& color,
                                                         std::optional<int> size, QWidget* parent) {
  const ExampleIcon* icon = awesomeExampleIconByName(name);
  if (!icon) return nullptr;
  if (icon->iconData().kind() == IconGlyphKind::FontAwesome) {
    return std::make_unique<FontAwesomeIconWidget>(icon->iconData(), color, size, parent);
  }
  return std::make_unique<MaterialIconWidget>(icon->iconData(), color, size, parent);
}

namespace detail {
int awesomeIconsBuildCount() { return buildCount; }
}  // namespace detail

}  // namespace ostrel

/*
 * Hashing, text form and ordering of a catalogue entry; the ordering looks at titles alone, so
 * compareTo() can return zero for entries that operator== tells apart.
 */
#include "app/icon_picker/example_icon.h"

namespace ostrel {

size_t ExampleIcon::hashCode() const { return qHash(iconData_) ^ ::qHash(title_); }

QString ExampleIcon::toString() const {
  return QStringLiteral("IconDefinition{iconData: ") + iconData_.toString() + QStringLiteral(", title: ") + title_ +
         QLatin1Char('}');
}

int ExampleIcon::compareTo(const ExampleIcon& other) const {
  return QString::compare(title_, other.title_, Qt::CaseSensitive);
}

}  // namespace ostrel

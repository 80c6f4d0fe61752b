#pragma once

#include <QString>

#include "app/icon_picker/icon_glyph.h"

namespace ostrel {

// One entry of the icon catalogue: a glyph and its unique title. Immutable.
class ExampleIcon {
 public:
  ExampleIcon(IconGlyph iconData, QString title) : iconData_(iconData), title_(std::move(title)) {}

  const IconGlyph& iconData() const { return iconData_; }
  const QString& title() const { return title_; }

  // Equal when both glyphs and both titles are equal.
  friend bool operator==(const ExampleIcon&, const ExampleIcon&) = default;
  // The glyph's hash combined with the title's by exclusive or.
  size_t hashCode() const;
  // "IconDefinition{iconData: <glyph>, title: <title>}"
  QString toString() const;
  // Titles in UTF-16 code-unit order: negative, zero or positive.
  int compareTo(const ExampleIcon& other) const;

 private:
  IconGlyph iconData_;
  QString title_;
};

inline size_t qHash(const ExampleIcon& icon, size_t = 0) noexcept { return icon.hashCode(); }

}  // namespace ostrel

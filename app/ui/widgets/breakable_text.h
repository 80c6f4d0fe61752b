#pragma once

#include <QString>

namespace ostrel {

// The text with a zero-width break opportunity between the characters of
// every word longer than a short name, so a wrapping label can break a
// name others chose (one long unbroken word) instead of widening its
// dialog. Short words are left whole. For shown text only, never for text
// users select or copy.
QString breakLongWords(const QString& text);

}  // namespace ostrel

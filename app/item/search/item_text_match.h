#pragma once

#include <QList>
#include <QString>

namespace ostrel {

// One hit or link inside a text: offsets in UTF-16 code units, end exclusive.
struct ItemTextMatchRange {
  int start = 0;
  int end = 0;

  friend bool operator==(const ItemTextMatchRange&, const ItemTextMatchRange&) = default;
  QString toString() const;
};

// A query shorter than this, once trimmed, is not a search.
inline constexpr int kItemSearchMinQueryLength = 3;

// The hits of the trimmed query in text, taken literally and ignoring case,
// left to right without overlap. Empty for an empty text or a query of fewer
// than three characters.
QList<ItemTextMatchRange> findMatchRanges(const QString& text, const QString& query);

// The URL and e-mail ranges of text in order; where two overlap the first one
// (a URL before an e-mail address at the same start) is kept.
QList<ItemTextMatchRange> linkRanges(const QString& text);

}  // namespace ostrel

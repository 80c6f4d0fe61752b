/*
 * Puts zero-width spaces into overlong words: breakLongWords cuts the text at whitespace, which it
 * copies unchanged, and appendBroken adds each word whole or broken.
 */
#include "app/ui/widgets/breakable_text.h"

#include <QTextBoundaryFinder>

namespace ostrel {

namespace {

// Longer than any word of the texts around names, so only names break.
constexpr qsizetype kLongWord = 20;

void appendBroken(QString& out, const QString& word) {
  if (word.size() <= kLongWord) {
    out += word;
    return;
  }
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
  qsizetype from = 0;
  // Cutting at grapheme boundaries keeps a combining accent with its letter. No break precedes the
  // first piece, so 21 plain letters get 20 breaks.
  while (graphemes.toNextBoundary() != -1) {
    const qsizetype to = graphemes.position();
    if (from > 0) out += QChar(0x200B);
    out += word.mid(from, to - from);
    from = to;
  }
}

}  // namespace

QString breakLongWords(const QString& text) {
  QString out;
  out.reserve(text.size() * 2);
  QString word;
  for (const QChar c : text) {
    if (c.isSpace()) {
      appendBroken(out, word);
      word.clear();
      out += c;
    } else {
      word += c;
    }
  }
  // The last word has no whitespace after it to trigger the append in the loop.
  appendBroken(out, word);
  return out;
}

}  // namespace ostrel

#include "app/item/search/item_text_match.h"

#include <QRegularExpression>
#include <algorithm>

namespace ostrel {

QString ItemTextMatchRange::toString() const {
  return QStringLiteral("ItemTextMatchRange(%1, %2)").arg(start).arg(end);
}

QList<ItemTextMatchRange> findMatchRanges(const QString& text, const QString& query) {
  QList<ItemTextMatchRange> out;
  const QString needle = query.trimmed();
  if (needle.size() < kItemSearchMinQueryLength || text.isEmpty()) return out;
  // A plain case-insensitive find: every character of the query stands for
  // itself, so "a.b" never matches "axb".
  qsizetype from = 0;
  while (from <= text.size()) {
    const qsizetype at = text.indexOf(needle, from, Qt::CaseInsensitive);
    if (at < 0) break;
    out.append({static_cast<int>(at), static_cast<int>(at + needle.size())});
    from = at + needle.size();
  }
  return out;
}

namespace {

// \w and \b in the ASCII sense: without UseUnicodePropertiesOption PCRE2
// keeps them to letters, digits and underscore. The last name of the host
// takes up to a DNS label's 63 characters: with at most 6, as first
// written, "https://bank.example" linked only "https://bank.exampl".
const QRegularExpression& urlPattern() {
  static const QRegularExpression re(
      QStringLiteral("((https?:www\\.)|(https?:\\/\\/)|(www\\.))[-a-zA-Z0-9@:%._\\+~#=]{1,256}\\.[a-zA-Z0-9]{1,63}"
                     "(\\/[-a-zA-Z0-9()@:%_\\+.~#?&\\/=]*)?"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  return re;
}

const QRegularExpression& emailPattern() {
  static const QRegularExpression re(QStringLiteral("\\b[\\w\\.-]+@[\\w\\.-]+\\.\\w{2,4}\\b"),
                                     QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  return re;
}

struct Candidate {
  ItemTextMatchRange range;
  int kind;  // 0 URL, 1 e-mail: a URL wins at an equal start
};

void collect(const QRegularExpression& re, const QString& text, int kind, QList<Candidate>& into) {
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.capturedLength() == 0) continue;
    into.append({{static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd())}, kind});
  }
}

}  // namespace

QList<ItemTextMatchRange> linkRanges(const QString& text) {
  QList<Candidate> all;
  collect(urlPattern(), text, 0, all);
  collect(emailPattern(), text, 1, all);
  std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    if (a.range.start != b.range.start) return a.range.start < b.range.start;
    return a.kind < b.kind;
  });
  QList<ItemTextMatchRange> kept;
  for (const auto& c : all) {
    if (kept.isEmpty() || c.range.start >= kept.last().end) kept.append(c.range);
  }
  return kept;
}

}  // namespace ostrel

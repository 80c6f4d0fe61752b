/*
 * Keeps the recent search list free of entries that differ only in letter case, by removing the
 * old entry before putting the new text in front.
 */
#include "core/controllers/recent_search_history.h"

#include <algorithm>

#include "core/utils/text.h"

namespace ostrel {

bool RecentSearchHistory::remember(std::string_view text) {
  std::string term = utils::trimText(text);
  if (term.empty()) return false;
  const std::string lowered = utils::toLowerText(term);
  const auto found = std::find_if(terms_.begin(), terms_.end(),
                                  [&](const std::string& entry) { return utils::toLowerText(entry) == lowered; });
  // Repeating the front entry exactly changes nothing, but "Cats" after "cats" replaces it and
  // counts as a change.
  if (found == terms_.begin() && found != terms_.end() && *found == term) return false;
  if (found != terms_.end()) terms_.erase(found);
  terms_.insert(terms_.begin(), std::move(term));
  if (terms_.size() > kMaxTerms) terms_.resize(kMaxTerms);
  return true;
}

}  // namespace ostrel

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The search texts run in the main screen during this run, newest first; no
// two equal when lower-cased. In memory only.
class RecentSearchHistory {
 public:
  static constexpr std::size_t kMaxTerms = 12;

  // True when the list changed. The trimmed text goes to the front; an older
  // entry equal to it in another letter case is replaced.
  bool remember(std::string_view text);
  const std::vector<std::string>& terms() const noexcept { return terms_; }

 private:
  std::vector<std::string> terms_;
};

}  // namespace ostrel

#pragma once

// The reason phrases of the HTTP statuses this system sends or reports.

#include <string_view>

namespace ostrel {

// Empty for a status not listed.
std::string_view httpReasonPhrase(long status);

}  // namespace ostrel

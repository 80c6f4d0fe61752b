#pragma once

// Numbers as text for the core's own strings: always "." as the decimal mark,
// whatever LC_NUMERIC the desktop hands the process (printf's "%f" follows it).

#include <string>

namespace ostrel {

// `value` rounded to `decimals` places, "9.4", "1.00"; "nan"/"inf" as to_chars gives them.
std::string fixedDecimalText(double value, int decimals);

}  // namespace ostrel

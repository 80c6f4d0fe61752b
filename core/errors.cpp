/*
 * Builds the argument error's text in the base class before the members take both strings over by
 * move.
 */
#include "core/errors.h"

#include <utility>

namespace ostrel {

ArgumentError::ArgumentError(std::string name, std::string message)
    : Error(name.empty() ? "Invalid argument(s): " + message : "Invalid argument(s) (" + name + "): " + message),
      name_(std::move(name)),
      message_(std::move(message)) {}

}  // namespace ostrel

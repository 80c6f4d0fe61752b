/*
 * Writes log lines to stderr; info and warn differ just in the level tag they hand to write, which
 * holds one process-wide mutex for the whole line.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace ostrel::log {
namespace {
std::mutex& lineMutex() {
  static std::mutex m;
  return m;
}
void write(const char* level, std::string_view category, std::string_view message) {
  std::lock_guard lock(lineMutex());
  // A string_view need not end in a null, so the sizes go in as precisions.
  std::fprintf(stderr, "[%s] %.*s: %.*s\n", level, static_cast<int>(category.size()), category.data(),
               static_cast<int>(message.size()), message.data());
}
}  // namespace

void info(std::string_view category, std::string_view message) { write("info", category, message); }
void warn(std::string_view category, std::string_view message) { write("warn", category, message); }

}  // namespace ostrel::log

#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Wipes memory the optimiser cannot elide (OPENSSL_cleanse).
void secureWipe(void* data, std::size_t size) noexcept;

// Owning byte buffer for keys and passwords: wiped on release, never copied
// by accident (copies are explicit through clone()).
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::size_t size) : data_(size) {}
  explicit SecureBytes(ByteView bytes) : data_(bytes.begin(), bytes.end()) {}
  SecureBytes(std::initializer_list<std::uint8_t> bytes) : data_(bytes) {}
  static SecureBytes fromText(std::string_view text) { return SecureBytes(asBytes(text)); }
  ~SecureBytes() { wipe(); }

  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
  SecureBytes& operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::move(other.data_);
      other.data_.clear();
    }
    return *this;
  }

  SecureBytes clone() const { return SecureBytes(view()); }

  std::uint8_t* data() noexcept { return data_.data(); }
  const std::uint8_t* data() const noexcept { return data_.data(); }
  std::size_t size() const noexcept { return data_.size(); }
  bool empty() const noexcept { return data_.empty(); }
  ByteView view() const noexcept { return {data_.data(), data_.size()}; }
  operator ByteView() const noexcept { return view(); }  // NOLINT: reading is always safe
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  void wipe() noexcept {
    if (!data_.empty()) secureWipe(data_.data(), data_.size());
    data_.clear();
  }

 private:
  // Never grown after construction, so no reallocation leaves an unwiped copy.
  std::vector<std::uint8_t> data_;
};

// Constant-time equality of two byte strings of any length.
bool constantTimeEquals(ByteView a, ByteView b) noexcept;

}  // namespace ostrel

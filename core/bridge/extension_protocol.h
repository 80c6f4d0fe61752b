#pragma once

// The bridge's wire: frames of a 32-bit little-endian body length and a
// compact UTF-8 JSON object, the inner response record, and the entry ids
// that name an item of an open vault to the extension.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"

namespace ostrel::bridge {

inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kMaxFrameBody = 1'048'576;

// The header and body of one frame. Error "Extension frame too large: <n>
// bytes (max 1048576)" for a longer body.
Bytes encodeFrame(const json::object& message);

// Reads frames from bytes as they arrive. After a failure nothing more is read.
class ExtensionFrameDecoder {
 public:
  void add(std::string_view bytes);
  // The next whole frame, or none while more bytes are needed. FormatError
  // for a length over the limit (raised as soon as the header is in), a body
  // that is not UTF-8, not JSON or not a JSON object.
  std::optional<json::object> readFrame();
  std::size_t buffered() const noexcept { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::optional<std::size_t> pending_;
};

// One inner answer: "ok" with a result, or "error" with {"code", "message"}.
struct ExtensionResponse {
  std::string status;
  std::optional<json::object> result;
  std::optional<json::object> error;

  static ExtensionResponse ok(json::object result);
  static ExtensionResponse failure(std::string_view code, std::string_view message);
  // {"id", "status", "result" | "error"}.
  json::object toJson(std::string_view id) const;
};

struct ParsedEntryId {
  std::int64_t vaultIdHash = 0;
  std::int64_t itemId = 0;
  friend bool operator==(const ParsedEntryId&, const ParsedEntryId&) = default;
};

// "<vault id hash>:<item id>", both decimal.
std::string encodeEntryId(std::int64_t vaultIdHash, std::int64_t itemId);
// None unless a colon stands at index 1 or later and both sides are integers.
std::optional<ParsedEntryId> parseEntryId(std::string_view text);

// An extension id is the pairing's identity, so it is checked, never cut: a
// cut would make two ids one. Browsers' ids are short and plain (Chromium 32
// letters, Firefox a GUID or an address-like text of at most 80, Safari a
// bundle id with its team); anything else is refused. The empty id of an
// extension that sent none stays accepted.
inline constexpr std::size_t kMaxExtensionIdBytes = 128;
// Empty, or at most kMaxExtensionIdBytes of printable ASCII with no space at
// either end.
bool isWellFormedExtensionId(std::string_view id) noexcept;

}  // namespace ostrel::bridge

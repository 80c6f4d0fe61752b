/*
 * Turns messages into length-prefixed frames and back, builds the inner answers, and writes and
 * parses entry ids. Received bytes go into the decoder with add(), after which readFrame() is
 * called until it gives none, since one chunk may hold several frames or part of one. The decoder
 * keeps its place between calls in start_, the index of the first unread byte, and pending_, the
 * body length of a header already read.
 */
#include "core/bridge/extension_protocol.h"

#include <algorithm>
#include <charconv>

#include "core/errors.h"
#include "core/utils/text.h"

namespace ostrel::bridge {

Bytes encodeFrame(const json::object& message) {
  const std::string body = toJsonText(message);
  if (body.size() > kMaxFrameBody)
    throw Error("Extension frame too large: " + std::to_string(body.size()) + " bytes (max " +
                std::to_string(kMaxFrameBody) + ")");
  Bytes frame(kFrameHeaderSize + body.size());
  const auto length = static_cast<std::uint32_t>(body.size());
  // Lowest byte first: a body of 300 bytes (0x012C) gets the header 2C 01 00 00.
  for (std::size_t i = 0; i < kFrameHeaderSize; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + kFrameHeaderSize);
  return frame;
}

void ExtensionFrameDecoder::add(std::string_view bytes) {
  // Drop what was read before appending, so the buffer does not grow with
  // the life of the connection.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<json::object> ExtensionFrameDecoder::readFrame() {
  if (!pending_) {
    if (buffered() < kFrameHeaderSize) return std::nullopt;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i)
      length |= std::uint32_t(static_cast<unsigned char>(buffer_[start_ + i])) << (8 * i);
    start_ += kFrameHeaderSize;
    // Kept across calls, so a header whose body is still on the way is not read twice. A length of
    // 0 also counts as pending, because the optional is then set.
    pending_ = length;
    if (length > kMaxFrameBody) throw FormatError("Extension frame too large: " + std::to_string(length) + " bytes");
  }
  if (buffered() < *pending_) return std::nullopt;
  const std::string_view body(buffer_.data() + start_, *pending_);
  // Only the index moves, so the body view stays valid until the next add() erases from the
  // buffer.
  start_ += *pending_;
  pending_.reset();
  if (!utils::isValidUtf8(body)) throw FormatError("Extension frame is not valid UTF-8");
  json::value value = parseJson(body);
  if (!value.is_object()) throw FormatError("Extension frame is not a JSON object");
  return std::move(value.get_object());
}

ExtensionResponse ExtensionResponse::ok(json::object result) { return {"ok", std::move(result), std::nullopt}; }

ExtensionResponse ExtensionResponse::failure(std::string_view code, std::string_view message) {
  return {"error", std::nullopt, json::object{{"code", code}, {"message", message}}};
}

json::object ExtensionResponse::toJson(std::string_view id) const {
  // On the result's storage, so a secret in it is copied nowhere else.
  json::object out(result ? result->storage() : json::storage_ptr());
  out["id"] = id;
  out["status"] = status;
  if (result) out["result"] = *result;
  if (error) out["error"] = *error;
  return out;
}

std::string encodeEntryId(std::int64_t vaultIdHash, std::int64_t itemId) {
  return std::to_string(vaultIdHash) + ":" + std::to_string(itemId);
}

namespace {

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  // An optional sign, as integer parsing reads it; from_chars takes no '+'.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is compared as well: "12x"
  // gives none, as does a number past int64.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Splits at the first colon: "-12:7" gives vault -12 and item 7, while "1:2:3" fails because "2:3"
// is not a number.
std::optional<ParsedEntryId> parseEntryId(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 1) return std::nullopt;
  const std::optional<std::int64_t> vault = parseDecimal(text.substr(0, colon));
  const std::optional<std::int64_t> item = parseDecimal(text.substr(colon + 1));
  if (!vault || !item) return std::nullopt;
  return ParsedEntryId{*vault, *item};
}

bool isWellFormedExtensionId(std::string_view id) noexcept {
  if (id.empty()) return true;
  if (id.size() > kMaxExtensionIdBytes || id.front() == ' ' || id.back() == ' ') return false;
  // Bytes from 0x80 up fail with either signedness of char: they are below 0x20 when it is signed,
  // above 0x7E when not.
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace ostrel::bridge

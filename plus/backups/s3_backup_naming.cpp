/*
 * Turns what the user typed about an S3 location into the values the client needs, and produces
 * the texts that explain a failed connection check. The functions keep no state between calls.
 * Bucket names run through one ordered rule check, from which both the yes-or-no answer and the
 * English message derive. The connection summary masks the access key, and its context has no
 * field for the secret key, so the text can go into logs and errors.
 */
#include "plus/backups/s3_backup_naming.h"

#include <QUrl>
#include <algorithm>
#include <regex>

#include "core/errors.h"
#include "core/utils/text.h"

namespace ostrel {

ParsedS3Endpoint parseS3Endpoint(std::string_view endpoint) {
  std::string text = utils::trimText(endpoint);
  if (text.empty()) throw ArgumentError("endpoint", "S3 endpoint is empty");
  // Must come before parsing: in "minio.local:9000" the part before the colon would otherwise be
  // read as the scheme.
  if (text.find("://") == std::string::npos) text = "https://" + text;
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid()) throw FormatError("invalid S3 endpoint: " + std::string(endpoint));
  if (url.host().isEmpty()) throw ArgumentError("endpoint", "invalid S3 endpoint: " + std::string(endpoint));
  ParsedS3Endpoint parsed;
  parsed.host = url.host().toStdString();
  parsed.tls = url.scheme().toLower() != QStringLiteral("http");
  parsed.port = url.port(parsed.tls ? 443 : 80);
  return parsed;
}

bool s3UsePathStyleForHost(std::string_view host) {
  // The search ignores case and finds regional hosts too: "s3.eu-west-1.amazonaws.com" gives
  // false, "minio.local" gives true.
  return utils::toLowerText(host).find("amazonaws.com") == std::string::npos;
}

// Backslashes become slashes and the outer slashes go, so "\nas\daily/" gives "nas/daily". Slashes
// inside stay as they are, even doubled ones.
std::string normalizeS3ObjectPrefix(std::string_view prefix) {
  std::string out = utils::trimText(prefix);
  std::replace(out.begin(), out.end(), '\\', '/');
  const std::size_t first = out.find_first_not_of('/');
  // Reached for an empty prefix and for one made of slashes alone.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('/') - first + 1);
}

std::string s3BackupObjectPrefix(std::string_view prefix) {
  const std::string normal = normalizeS3ObjectPrefix(prefix);
  return normal.empty() ? std::string("ostrel_backup") : normal + "/ostrel_backup";
}

S3BucketNameProblem s3BucketNameProblem(std::string_view name) {
  using Kind = S3BucketNameProblem::Kind;
  const std::string text = utils::trimText(name);
  if (text.empty()) return {Kind::empty, {}};
  // Tested before the general character rule so that "my_bucket" gets the advice about hyphens
  // rather than the catch-all message.
  if (text.find('_') != std::string::npos) return {Kind::underscore, {}};
  if (text.size() < 3 || text.size() > 63) return {Kind::length, {}};
  // Plain ASCII ranges, independent of the locale; uppercase letters fail here.
  auto letterOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!std::all_of(text.begin(), text.end(), [&](char c) { return letterOrDigit(c) || c == '.' || c == '-'; }))
    return {Kind::characters, {}};
  if (!letterOrDigit(text.front()) || !letterOrDigit(text.back())) return {Kind::edges, {}};
  // Each dot-separated label begins and ends with a letter or a digit.
  for (const char* pair : {"..", ".-", "-."})
    if (text.find(pair) != std::string::npos) return {Kind::dotNeighbour, {}};
  // Static, so the expression is compiled once, on the first name that gets this far.
  static const std::regex ipLike(R"(\d+\.\d+\.\d+\.\d+)");
  if (std::regex_search(text, ipLike)) return {Kind::ipAddress, {}};
  // Names the store keeps for its own features (access points, aliases, ...).
  for (const char* prefix : {"xn--", "sthree-", "amzn-s3-demo-"})
    if (text.starts_with(prefix)) return {Kind::reservedPrefix, prefix};
  for (const char* suffix : {"-s3alias", "--ol-s3", ".mrap", "--x-s3", "--table-s3"})
    if (text.ends_with(suffix)) return {Kind::reservedSuffix, suffix};
  return {};
}

bool isValidS3BucketName(std::string_view name) {
  return s3BucketNameProblem(name).kind == S3BucketNameProblem::Kind::none;
}

std::optional<std::string> validateS3BucketName(std::string_view name) {
  using Kind = S3BucketNameProblem::Kind;
  const S3BucketNameProblem problem = s3BucketNameProblem(name);
  switch (problem.kind) {
    case Kind::none:
      return std::nullopt;
    case Kind::empty:
      return "Bucket name is required";
    case Kind::underscore:
      return "S3 bucket names cannot contain underscores. Use hyphens instead (e.g. ostrel-backup). Backup data is "
             "stored under the ostrel_backup/ prefix inside the bucket.";
    case Kind::length:
    case Kind::characters:
      // Both kinds share the closing message, which states the length and the character rule
      // together.
      break;
    case Kind::edges:
      return "Invalid bucket name: it must begin and end with a lowercase letter or a digit.";
    case Kind::dotNeighbour:
      return "Invalid bucket name: a dot must sit between letters or digits.";
    case Kind::ipAddress:
      return "Invalid bucket name: it must not look like an IP address.";
    case Kind::reservedPrefix:
      return "Invalid bucket name: names beginning with \"" + problem.part + "\" are reserved.";
    case Kind::reservedSuffix:
      return "Invalid bucket name: names ending with \"" + problem.part + "\" are reserved.";
  }
  return "Invalid bucket name. Use 3–63 lowercase letters, digits, dots, or hyphens.";
}

// Shows the first four characters and the length: "abcdefgh" gives "abcd…(8 chars)". Counting in
// UTF-32 keeps the cut from splitting a multi-byte character.
std::string maskS3AccessKey(std::string_view key) {
  const std::u32string text = utils::toUtf32(utils::trimText(key));
  // Four characters or fewer would be shown whole by the prefix, so even their number is withheld.
  if (text.size() <= 4) return "****";
  return utils::toUtf8(text.substr(0, 4)) + "…(" + std::to_string(text.size()) + " chars)";
}

std::string S3ConnectionContext::summaryLines() const {
  return "endpoint: " + endpoint + " (" + (parsed.tls ? "https" : "http") + "://" + parsed.host + ":" +
         std::to_string(parsed.port) + ")\npathStyle: " + (pathStyle ? "true" : "false") + "\nbucket: " + bucket +
         "\nregion: " + (region ? *region : std::string("(not set)")) + "\nbackup prefix: " + objectPrefix +
         "/\naccess key: " + maskS3AccessKey(accessKey);
}

std::string describeS3ConnectionFailure(const S3ConnectionContext& context, std::string_view errorDetail,
                                        std::string_view step) {
  // Trimming also removes the space left after "error:" when the detail is empty.
  return utils::trimText("S3 connection failed during: " + std::string(step) + "\n" + context.summaryLines() +
                         "\nerror: " + std::string(errorDetail));
}

}  // namespace ostrel

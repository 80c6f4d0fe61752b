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
  return utils::toLowerText(host).find("amazonaws.com") == std::string::npos;
}

std::string normalizeS3ObjectPrefix(std::string_view prefix) {
  std::string out = utils::trimText(prefix);
  std::replace(out.begin(), out.end(), '\\', '/');
  const std::size_t first = out.find_first_not_of('/');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('/') - first + 1);
}

std::string s3BackupObjectPrefix(std::string_view prefix) {
  const std::string normal = normalizeS3ObjectPrefix(prefix);
  return normal.empty() ? std::string("ostrel_backup") : normal + "/ostrel_backup";
}

bool isValidS3BucketName(std::string_view name) {
  const std::string text = utils::trimText(name);
  if (text.size() < 3 || text.size() > 63 || text.find("..") != std::string::npos) return false;
  static const std::regex ipLike(R"(\d+\.\d+\.\d+\.\d+)");
  static const std::regex shape(R"(^[a-z0-9][a-z0-9.-]+[a-z0-9]$)");
  if (std::regex_search(text, ipLike)) return false;
  return std::regex_match(text, shape);
}

std::optional<std::string> validateS3BucketName(std::string_view name) {
  const std::string text = utils::trimText(name);
  if (text.empty()) return "Bucket name is required";
  if (text.find('_') != std::string::npos)
    return "S3 bucket names cannot contain underscores. Use hyphens instead (e.g. ostrel-backup). Backup data is "
           "stored under the ostrel_backup/ prefix inside the bucket.";
  if (!isValidS3BucketName(text)) return "Invalid bucket name. Use 3–63 lowercase letters, digits, dots, or hyphens.";
  return std::nullopt;
}

std::string maskS3AccessKey(std::string_view key) {
  const std::u32string text = utils::toUtf32(utils::trimText(key));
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
  return utils::trimText("S3 connection failed during: " + std::string(step) + "\n" + context.summaryLines() +
                         "\nerror: " + std::string(errorDetail));
}

}  // namespace ostrel

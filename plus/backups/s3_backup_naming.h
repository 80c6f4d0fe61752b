#pragma once

// What belongs to S3 alone: the endpoint the user typed, path-style or
// virtual-host addressing, the object prefix, bucket names, and the texts of
// the connection check.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct ParsedS3Endpoint {
  std::string host;
  int port = 443;
  bool tls = true;
};

// ArgumentError "S3 endpoint is empty" / "invalid S3 endpoint: <text>".
ParsedS3Endpoint parseS3Endpoint(std::string_view endpoint);
// False (virtual-host addressing) for Amazon's own hosts only.
bool s3UsePathStyleForHost(std::string_view host);
std::string normalizeS3ObjectPrefix(std::string_view prefix);
// "<prefix>/ostrel_backup", or "ostrel_backup" for an empty prefix.
std::string s3BackupObjectPrefix(std::string_view prefix);

// Why the store would refuse a bucket name (on the trimmed name, first rule
// that fails); part holds the reserved prefix or suffix.
struct S3BucketNameProblem {
  enum class Kind {
    none,
    empty,
    underscore,
    length,        // not 3 to 63 characters
    characters,    // other than lowercase letters, digits, dots, hyphens
    edges,         // not beginning and ending with a letter or a digit
    dotNeighbour,  // "..", ".-" or "-."
    ipAddress,     // four dot-separated groups of digits
    reservedPrefix,
    reservedSuffix,
  };
  Kind kind = Kind::none;
  std::string part;
};
S3BucketNameProblem s3BucketNameProblem(std::string_view name);

bool isValidS3BucketName(std::string_view name);
// English, for the connection check's diagnostics.
std::optional<std::string> validateS3BucketName(std::string_view name);
std::string maskS3AccessKey(std::string_view key);

struct S3ConnectionContext {
  std::string endpoint;
  ParsedS3Endpoint parsed;
  bool pathStyle = true;
  std::string bucket;
  std::optional<std::string> region;
  std::string objectPrefix;
  std::string accessKey;

  std::string summaryLines() const;
};

std::string describeS3ConnectionFailure(const S3ConnectionContext& context, std::string_view errorDetail,
                                        std::string_view step);

}  // namespace ostrel

#pragma once

// A small S3 client over libcurl: SigV4 signing by CURLOPT_AWS_SIGV4 (with
// the payload hash header it does not add, and the query given sorted and
// encoded, which it does not do), path-style or virtual-host URLs, a bounded
// wait per request and retries of idempotent requests. Calls block and are
// serialised; one easy handle per client keeps its connection between them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/backups/backup_errors.h"
#include "core/crypto/secure_bytes.h"
#include "plus/backups/s3_backup_naming.h"

namespace ostrel {

// An error response of the store: status, reason, and the S3 code and message
// when the body held them. 401 and 403 carry the code credentialsRefused.
class S3ResponseError : public BackupError {
 public:
  S3ResponseError(long status, std::string reason, std::string code, std::string message);
  long status() const noexcept { return status_; }
  const std::string& s3Code() const noexcept { return code_; }
  // "HTTP 403 Forbidden — code=SignatureDoesNotMatch — <message>".
  std::string detail() const;

 private:
  long status_;
  std::string reason_;
  std::string code_;
  std::string s3Message_;
};

struct S3ClientConfig {
  ParsedS3Endpoint endpoint;
  bool pathStyle = true;
  std::string accessKey;
  SecureBytes secretKey;
  std::optional<std::string> region;
  std::chrono::milliseconds connectTimeout{10000};
  // The longest one request may wait on the server over all its attempts:
  // time in which no byte moves either way (connecting, an unanswered
  // request, a stalled transfer). Moving bytes never run into it.
  std::chrono::milliseconds requestWait{30000};
  int attempts = 3;
};

struct S3Request {
  std::string method = "GET";
  std::string bucket;                                      // empty: the service (ListBuckets)
  std::string key;                                         // object key, not encoded
  std::vector<std::pair<std::string, std::string>> query;  // not encoded; sorted here
  std::vector<std::pair<std::string, std::string>> headers;
  ByteView body;  // not owned; must outlive send()
  // When set, the body is read from this file in pieces instead (PUT only).
  std::optional<std::filesystem::path> bodyFile;
  // When set, a successful response body goes here in pieces instead of into the result.
  std::function<void(ByteView)> sink;
  // Named in the error when the wait runs out; empty names the method and the key.
  std::string step;
  // Replaces the client's requestWait for this request.
  std::optional<std::chrono::milliseconds> wait;
};

struct S3Response {
  long status = 0;
  Bytes body;
};

// The server left a request unanswered for the whole wait.
class S3TimeoutError : public BackupError {
 public:
  explicit S3TimeoutError(const std::string& message) : BackupError(Code::notReachable, message) {}
};

class S3Client {
 public:
  explicit S3Client(S3ClientConfig config);
  ~S3Client();
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  // S3ResponseError for a status of 300 and above; S3TimeoutError when the
  // wait ran out; BackupError (connection) for other failures.
  S3Response send(const S3Request& request);
  std::string url(const S3Request& request) const;

 private:
  S3ClientConfig config_;
  std::mutex mutex_;
  void* handle_ = nullptr;  // the CURL easy handle
};

// RFC 3986 unreserved characters kept, everything else %XX; "/" kept when asked.
std::string s3UriEncode(std::string_view text, bool keepSlash);

}  // namespace ostrel

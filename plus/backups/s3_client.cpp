/*
 * Sends signed S3 requests over one libcurl easy handle, one at a time, and turns what comes back
 * into a response or an exception. send() builds the URL, hashes the body once, then loops over
 * attempts, each with a rewound BodySource, a fresh Transfer and the curl options set anew. During
 * a transfer curl calls onRead, onBody and onProgress, which share that Transfer; afterwards
 * send() reads its flags to choose between retrying, throwing and returning. Time in which no byte
 * moves is added up over failed attempts and held against a single wait.
 */
#include "plus/backups/s3_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/crypto/digest.h"
#include "core/log.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/files.h"
#include "core/utils/http_reason.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kS3LogName = "ostrel.backup";

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using SteadyClock = std::chrono::steady_clock;

// The request body, read by curl in pieces: a byte view or a file, from the
// start again for each attempt.
class BodySource {
 public:
  BodySource(ByteView bytes, const std::optional<fs::path>& file, std::uint64_t size)
      : bytes_(bytes), file_(file), size_(size) {}

  void rewind() {
    offset_ = 0;
    if (!file_) return;
    fd_.emplace(::open(file_->c_str(), O_RDONLY | O_CLOEXEC));
    if (!*fd_) utils::throwIoError("readFile", *file_, errno);
  }

  // Bytes copied into out; the file ending before its size is a changed file.
  std::size_t read(char* out, std::size_t room) {
    // offset_ never passes size_, so the subtraction cannot wrap. With size_ 10, offset_ 8 and
    // room for 16384 bytes, wanted is 2; bytes added to the file after it was hashed are therefore
    // not sent.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, size_ - offset_));
    // Zero tells curl the body is complete. This test must come before pread, where a result of
    // zero means the file ended too early.
    if (wanted == 0) return 0;
    if (!file_) {
      std::memcpy(out, bytes_.data() + offset_, wanted);
      offset_ += wanted;
      return wanted;
    }
    for (;;) {
      const ssize_t got = ::pread(fd_->get(), out, wanted, static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // Exceptions must not pass through curl's C code, so the error is kept for check() to
        // throw once the transfer is over.
        error_ = errno;
        return CURL_READFUNC_ABORT;
      }
      if (got == 0) {
        changed_ = true;
        return CURL_READFUNC_ABORT;
      }
      offset_ += static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
  }

  bool seek(std::uint64_t offset) {
    if (offset > size_) return false;
    offset_ = offset;
    return true;
  }

  // After a transfer: IoError when the file could not be read, BackupError when it shrank.
  void check(const std::string& step) const {
    if (error_) utils::throwIoError("readFile", *file_, error_);
    if (changed_) throw BackupError(BackupError::Code::storage, "the file changed while it was uploaded: " + step);
  }

 private:
  ByteView bytes_;
  const std::optional<fs::path>& file_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  std::optional<utils::UniqueFd> fd_;
  bool changed_ = false;
  int error_ = 0;
};

struct Transfer {
  const S3Request* request = nullptr;
  CURL* handle = nullptr;
  BodySource* source = nullptr;
  Bytes body;
  bool delivered = false;  // bytes went to the request's sink
  // The wait: the last time a byte moved either way, and how long none may.
  SteadyClock::time_point lastMove = SteadyClock::now();
  SteadyClock::duration idleLimit{};
  curl_off_t sent = 0;
  curl_off_t received = 0;
  bool timedOut = false;
};

// Chooses by status where a body piece goes: with a sink, a 2xx body is streamed; otherwise, and
// for error replies, it is collected for the result or for parseErrorBody(). The status is known
// here because the headers come before the body.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  const ByteView piece(reinterpret_cast<const std::uint8_t*>(data), n);
  if (status >= 200 && status < 300 && transfer->request->sink) {
    try {
      transfer->request->sink(piece);
    } catch (...) {
      return 0;  // ends the transfer with a write error
    }
    // Once the sink has taken bytes they cannot be taken back, so send() will not retry: a second
    // attempt would deliver the start of the object again.
    transfer->delivered = true;
  } else {
    transfer->body.insert(transfer->body.end(), piece.begin(), piece.end());
  }
  return n;
}

std::size_t onRead(char* out, std::size_t size, std::size_t count, void* user) {
  return static_cast<Transfer*>(user)->source->read(out, size * count);
}

// curl asks for this when it has to send the body again within one transfer, for example after a
// reused connection turns out to be closed.
int onSeek(void* user, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return transfer->source->seek(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Called about once a second, and whenever bytes move.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  const SteadyClock::time_point now = SteadyClock::now();
  if (received != transfer->received || sent != transfer->sent) {
    transfer->received = received;
    transfer->sent = sent;
    transfer->lastMove = now;
    return 0;
  }
  if (now - transfer->lastMove < transfer->idleLimit) return 0;
  transfer->timedOut = true;
  return 1;  // aborts the transfer
}

// Takes the first Code and the first Message element at whatever depth they stand. An empty or
// non-XML body gives empty strings, since the reader counts a parse error as the end.
std::pair<std::string, std::string> parseErrorBody(const Bytes& body) {
  QXmlStreamReader xml(QByteArray(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size())));
  std::string code, message;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QStringLiteral("Code") && code.empty())
      code = xml.readElementText().toStdString();
    else if (xml.name() == QStringLiteral("Message") && message.empty())
      message = xml.readElementText().toStdString();
  }
  return {code, message};
}

// Failures of the transfer itself, where another attempt may succeed. A write error, which is how
// a throwing sink shows up, is not among them.
bool retryable(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SEND_ERROR ||
         code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE ||
         code == CURLE_ABORTED_BY_CALLBACK;
}

// Rounds up and gives at least 1, for the error text: 30000 ms gives 30, 1500 ms gives 2 and 0 ms
// gives 1.
long wholeSeconds(std::chrono::milliseconds wait) {
  return static_cast<long>(std::max<std::int64_t>(1, (wait.count() + 999) / 1000));
}

// The payload hash and size; a file is read once here, in pieces.
std::pair<std::string, std::uint64_t> payloadOf(const S3Request& request) {
  if (!request.bodyFile) return {toHexLower(sha256(request.body)), request.body.size()};
  Sha256Stream hash;
  std::uint64_t size = 0;
  utils::readFileInPieces(*request.bodyFile, [&](ByteView piece) {
    hash.update(piece);
    size += piece.size();
  });
  return {toHexLower(hash.finish()), size};
}

}  // namespace

namespace {
std::string responseDetail(long status, const std::string& reason, const std::string& code,
                           const std::string& message) {
  std::string out = "HTTP " + std::to_string(status);
  if (!reason.empty()) out += " " + reason;
  if (!code.empty()) out += " — code=" + code;
  if (!message.empty()) out += " — " + message;
  return out;
}
}  // namespace

// The base class is initialised first, so responseDetail() reads the strings before the members
// below move from them.
S3ResponseError::S3ResponseError(long status, std::string reason, std::string code, std::string message)
    : BackupError(status == 401 || status == 403 ? Code::credentialsRefused : Code::connection,
                  responseDetail(status, reason, code, message)),
      status_(status),
      reason_(std::move(reason)),
      code_(std::move(code)),
      s3Message_(std::move(message)) {}

std::string S3ResponseError::detail() const { return responseDetail(status_, reason_, code_, s3Message_); }

std::string s3UriEncode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // char may be signed; without the cast a byte such as 0xC3 could be negative and index outside
    // kHex. A space becomes %20, and é, two bytes in UTF-8, becomes %C3%A9.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keepSlash && c == '/')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

S3Client::S3Client(S3ClientConfig config) : config_(std::move(config)) {
  initCurlOnce();
  handle_ = curl_easy_init();
}

S3Client::~S3Client() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

// Path style puts the bucket in the path, virtual-host style in front of the host name: bucket b
// and key "x y" give the path /b/x%20y, or the host prefix "b." and the path /x%20y. With no
// bucket both give the plain host.
std::string S3Client::url(const S3Request& request) const {
  const std::string scheme = config_.endpoint.tls ? "https://" : "http://";
  const std::string port = ":" + std::to_string(config_.endpoint.port);
  std::string path;
  std::string host = config_.endpoint.host;
  // A colon means an IPv6 address, which needs brackets to keep it apart from the port: ::1
  // becomes [::1].
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  if (!request.bucket.empty() && !config_.pathStyle) {
    host = request.bucket + "." + host;
    path = "/" + s3UriEncode(request.key, true);
  } else {
    path = "/";
    if (!request.bucket.empty()) path += s3UriEncode(request.bucket, false);
    if (!request.key.empty()) path += "/" + s3UriEncode(request.key, true);
  }
  // The signer takes the query as it stands: sorted by name and encoded here.
  std::vector<std::pair<std::string, std::string>> query = request.query;
  // For example, prefix=a/b and list-type=2 come out as ?list-type=2&prefix=a%2Fb; a name with an
  // empty value keeps its equals sign.
  std::sort(query.begin(), query.end());
  std::string queryText;
  for (const auto& [name, value] : query) {
    queryText += queryText.empty() ? "?" : "&";
    queryText += s3UriEncode(name, false) + "=" + s3UriEncode(value, false);
  }
  return scheme + host + port + path + queryText;
}

S3Response S3Client::send(const S3Request& request) {
  // Held through all attempts, pauses and sink calls. A sink must not call send() on the same
  // client, as the mutex is not recursive.
  const std::lock_guard lock(mutex_);
  if (!handle_) throw BackupError(BackupError::Code::connection, "could not start an S3 request");
  CURL* h = static_cast<CURL*>(handle_);
  const std::string target = url(request);
  const auto [payloadHash, bodySize] = payloadOf(request);
  const std::string region = config_.region && !config_.region->empty() ? *config_.region : "us-east-1";
  const std::string sigv4 = "aws:amz:" + region + ":s3";
  // A POST whose reply was lost may already have taken effect, so it is sent once.
  const bool idempotent = request.method != "POST";
  const bool upload = request.method == "PUT";
  const std::string step = request.step.empty() ? request.method + " " + request.key : request.step;
  const std::chrono::milliseconds wait = request.wait.value_or(config_.requestWait);
  // Time spent waiting on the server over every attempt, and in the pauses between them.
  SteadyClock::duration waited{};
  BodySource source(request.body, request.bodyFile, bodySize);

  // curl keeps only a pointer to the list, so it has to live until the last attempt is over; the
  // destructor frees it on the throwing paths as well.
  struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
      if (list) curl_slist_free_all(list);
    }
  };
  HeaderList headers;
  headers.list = curl_slist_append(headers.list, ("x-amz-content-sha256: " + payloadHash).c_str());
  if (upload || request.method == "POST")
    headers.list = curl_slist_append(headers.list, "Content-Type: application/octet-stream");
  for (const auto& [name, value] : request.headers)
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  // No header is removed here ("Name:"): libcurl before 8.3 names such a header
  // in SignedHeaders without sending it, and the store then refuses the
  // signature. What libcurl adds on its own (Expect) is sent unsigned, which
  // the store allows.

  for (int attempt = 1;; ++attempt) {
    // What is left of the wait becomes this attempt's idle limit. With a wait of 30000 ms and
    // connects that each run into the 10000 ms limit: attempt 1 and its 250 ms pause leave 19750;
    // attempt 2 and its 500 ms pause leave 9250; attempt 3 then gets 9250 as its connect limit
    // instead of 10000.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(wait - waited);
    Transfer transfer{&request, h, &source, {}, false, SteadyClock::now(), remaining, 0, 0, false};
    source.rewind();
    // The handle's connection and caches stay; every option goes back to its default.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(config_.connectTimeout, remaining).count()));
    // Without this curl does not call onProgress, and nothing here would end a stalled transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, config_.accessKey.c_str());
    // curl copies the option; the copy here is wiped once it has.
    std::string secret(secretText(config_.secretKey));
    curl_easy_setopt(h, CURLOPT_PASSWORD, secret.c_str());
    secureWipe(secret.data(), secret.size());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (upload) {
      // Read in pieces: neither a file nor a byte view is copied whole.
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodySize));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &onSeek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
    } else if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode result = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Must come before the retry decision: a failed file read reaches curl as an abort by
    // callback, which retryable() accepts, and could be tried again instead of reported.
    source.check(step);
    const SteadyClock::time_point ended = SteadyClock::now();
    const bool timedOut = transfer.timedOut || result == CURLE_OPERATION_TIMEDOUT;
    const auto pause = std::chrono::milliseconds(250 * attempt);
    const bool failed = result != CURLE_OK || status >= 500;
    // Counts only the time since the last byte moved: a transfer that ran for 60 s and then
    // stalled for 5 s adds 5 s.
    if (failed) waited += ended - transfer.lastMove;
    // An abort by onProgress has used up the remaining wait, so the last condition rules out a
    // retry after it. It also leaves a new attempt some time to run in.
    const bool canRetry = idempotent && !transfer.delivered && attempt < config_.attempts && waited + pause < wait;
    if (result != CURLE_OK) {
      if (canRetry && retryable(result)) {
        log::info(kS3LogName, "S3 request failed, retrying: " + step + ": " + curl_easy_strerror(result));
        std::this_thread::sleep_for(pause);
        waited += pause;
        continue;
      }
      if (timedOut)
        throw S3TimeoutError("the S3 server did not answer within " + std::to_string(wholeSeconds(wait)) +
                             " s during: " + step);
      throw BackupError(BackupError::Code::connection,
                        "S3 request failed during " + step + ": " + curl_easy_strerror(result));
    }
    if (status >= 500 && canRetry) {
      std::this_thread::sleep_for(pause);
      waited += pause;
      continue;
    }
    // Redirects are not followed, so a 3xx status arrives here and is an error as well.
    if (status >= 300) {
      auto [code, message] = parseErrorBody(transfer.body);
      throw S3ResponseError(status, std::string(httpReasonPhrase(status)), std::move(code), std::move(message));
    }
    return S3Response{status, std::move(transfer.body)};
  }
}

}  // namespace ostrel

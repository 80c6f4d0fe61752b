/*
 * Stores backup files as objects in one S3 bucket, below an object prefix fixed at construction.
 * Methods that take a relative key turn it into a full object key or a listing prefix, then send a
 * request through the shared client; XML replies are parsed here. A failure status arrives as
 * S3ResponseError, and where a missing object matters a 404 is told apart from other faults. The
 * connection check ends with the same write, read and remove calls that serve ordinary keys.
 */
#include "plus/backups/s3_backup_storage_backend.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <set>

#include "core/crypto/base64.h"
#include "core/crypto/digest.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/text.h"

namespace ostrel {

namespace {

constexpr std::string_view kLogName = "ostrel.backup";
// Passes through objectKey like any other key, so the check tries the very prefix that backups
// use.
constexpr std::string_view kProbeKey = ".ostrel_probe";

// Needed for text placed inside request bodies: a key such as "a&b" would otherwise make the XML
// malformed.
std::string xmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The byte array copies the body, so the reader does not depend on it. QXmlStreamReader can be
// neither copied nor moved, so this must return the temporary directly.
QXmlStreamReader xmlOf(const Bytes& body) {
  return QXmlStreamReader(QByteArray(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size())));
}

std::string errorDetail(const std::exception& e) {
  if (const auto* response = dynamic_cast<const S3ResponseError*>(&e)) return response->detail();
  return e.what();
}

}  // namespace

// Sends nothing, but throws when the endpoint cannot be parsed. The context is filled before the
// client because the client's settings are taken from it.
S3BackupStorageBackend::S3BackupStorageBackend(const BackupLocation& location, const S3BackupCredentials& credentials,
                                               S3BackendLimits limits)
    : location_(location), limits_(limits) {
  context_.objectPrefix = s3BackupObjectPrefix(location.prefix);
  context_.endpoint = utils::trimText(location.endpoint);
  context_.parsed = parseS3Endpoint(location.endpoint);
  context_.pathStyle = s3UsePathStyleForHost(context_.parsed.host);
  context_.bucket = location.bucket;
  // An empty region is treated as none, so the client and the summary see a single form of "not
  // set".
  context_.region = location.region && !location.region->empty() ? location.region : std::nullopt;
  context_.accessKey = credentials.accessKey;
  client_ = std::make_unique<S3Client>(S3ClientConfig{.endpoint = context_.parsed,
                                                      .pathStyle = context_.pathStyle,
                                                      .accessKey = credentials.accessKey,
                                                      .secretKey = credentials.secretKey.clone(),
                                                      .region = context_.region,
                                                      .requestWait = limits.requestWait});
  log::info(kLogName, "client configured\n" + context_.summaryLines());
}

// With the location prefix "nas", the key "db/a.bin" becomes "nas/ostrel_backup/db/a.bin". The
// root is refused because it names no object.
std::string S3BackupStorageBackend::objectKey(std::string_view key) const {
  const std::string normal = normalizeBackupRelativeKey(key);
  if (normal.empty()) throw ArgumentError("key", "empty relative key");
  return context_.objectPrefix + "/" + normal;
}

// The closing slash matters, since S3 matches prefixes as plain text: without it, listing or
// deleting "db" would also take in "db2/x". Unlike objectKey this accepts the root, which gives
// the whole backup area.
std::string S3BackupStorageBackend::listPrefix(std::string_view key) const {
  const std::string normal = normalizeBackupRelativeKey(key);
  return normal.empty() ? context_.objectPrefix + "/" : context_.objectPrefix + "/" + normal + "/";
}

// A HEAD on the bucket with the shorter wait. Any failure gives false, a refusal or a missing
// bucket as much as a silent server.
bool S3BackupStorageBackend::isReachable() noexcept {
  try {
    client_->send({.method = "HEAD",
                   .bucket = location_.bucket,
                   .step = "reachability check (HEAD " + location_.bucket + ")",
                   .wait = limits_.reachabilityWait});
    return true;
  } catch (const std::exception& e) {
    log::warn(kLogName, std::string("not reachable: ") + e.what());
    return false;
  } catch (...) {
    return false;
  }
}

// Follows the listing page by page and appends to both vectors without clearing them. If a later
// page fails, they still hold what earlier pages gave.
void S3BackupStorageBackend::listObjects(const std::string& prefix, bool delimited, std::vector<std::string>& keys,
                                         std::vector<std::string>& commonPrefixes) const {
  std::string token;
  for (;;) {
    S3Request request{.method = "GET",
                      .bucket = location_.bucket,
                      .query = {{"list-type", "2"}, {"prefix", prefix}},
                      .step = "list " + prefix};
    if (delimited) request.query.emplace_back("delimiter", "/");
    if (!token.empty()) request.query.emplace_back("continuation-token", token);
    const S3Response response = client_->send(request);
    QXmlStreamReader xml = xmlOf(response.body);
    bool truncated = false;
    // The old token has been used in the request by now. Were it kept, a truncated page without a
    // new token would fetch the same page again and again.
    token.clear();
    bool inCommonPrefixes = false;
    while (!xml.atEnd()) {
      const auto type = xml.readNext();
      // The flag separates folder entries from the Prefix element at the top of the reply, which
      // merely repeats the prefix asked for.
      if (type == QXmlStreamReader::EndElement && xml.name() == QStringLiteral("CommonPrefixes"))
        inCommonPrefixes = false;
      if (type != QXmlStreamReader::StartElement) continue;
      const auto name = xml.name();
      if (name == QStringLiteral("CommonPrefixes"))
        inCommonPrefixes = true;
      else if (name == QStringLiteral("Key"))
        keys.push_back(xml.readElementText().toStdString());
      else if (name == QStringLiteral("Prefix") && inCommonPrefixes)
        commonPrefixes.push_back(xml.readElementText().toStdString());
      else if (name == QStringLiteral("IsTruncated"))
        truncated = xml.readElementText() == QStringLiteral("true");
      else if (name == QStringLiteral("NextContinuationToken"))
        token = xml.readElementText().toStdString();
    }
    // A reply that is cut off or malformed fails the whole listing, so callers do not take a
    // partial one for complete.
    if (xml.hasError()) throw BackupError(BackupError::Code::storage, "unreadable S3 listing");
    if (!truncated || token.empty()) return;
  }
}

// With the prefix "ostrel_backup/db/", the common prefix "ostrel_backup/db/old/" gives "old" and
// the key "ostrel_backup/db/index" gives "index". Folders and objects are not told apart in the
// result.
std::vector<std::string> S3BackupStorageBackend::listChildren(std::string_view key) {
  const std::string prefix = listPrefix(key);
  std::vector<std::string> keys, prefixes;
  listObjects(prefix, true, keys, prefixes);
  // The set sorts the names and merges a folder and an object of the same name into one entry.
  std::set<std::string> names;
  for (const std::string& p : prefixes) {
    if (!p.starts_with(prefix)) continue;
    std::string rest = p.substr(prefix.size());
    if (rest.ends_with('/')) rest.pop_back();
    if (!rest.empty()) names.insert(std::move(rest));
  }
  for (const std::string& k : keys) {
    if (!k.starts_with(prefix)) continue;
    std::string rest = k.substr(prefix.size());
    // Cuts at the first slash, so a deeper key in the reply still yields only the direct child. A
    // key equal to the prefix, as folder markers have, leaves nothing and is dropped.
    rest = rest.substr(0, rest.find('/'));
    if (!rest.empty()) names.insert(std::move(rest));
  }
  return {names.begin(), names.end()};
}

bool S3BackupStorageBackend::exists(std::string_view key) {
  // Answers for the root without a request; objectKey would throw for it.
  if (normalizeBackupRelativeKey(key).empty()) return false;
  const std::string object = objectKey(key);
  try {
    client_->send({.method = "HEAD", .bucket = location_.bucket, .key = object, .step = "HEAD " + object});
    return true;
  } catch (const S3ResponseError& e) {
    // A HEAD reply has no body, so the status is what tells absence from other failures.
    if (e.status() == 404) return false;
    // Only the store's "not there" is absence: a refusal or a passing fault
    // taken for one would let a backup replace the key that is stored.
    throw BackupError(e.code(), "could not ask the S3 location for " + std::string(key) + ": " + e.detail());
  }
}

Bytes S3BackupStorageBackend::read(std::string_view key) {
  const std::string object = objectKey(key);
  try {
    return client_->send({.method = "GET", .bucket = location_.bucket, .key = object, .step = "GET " + object}).body;
  } catch (const S3ResponseError& e) {
    // Callers can tell a key that is not there by its code; other failures are rethrown unchanged,
    // with their own type.
    if (e.status() == 404) throw BackupError(BackupError::Code::missingKey, "missing backup key: " + std::string(key));
    throw;
  }
}

void S3BackupStorageBackend::readInto(std::string_view key, const std::function<void(ByteView)>& sink) {
  const std::string object = objectKey(key);
  try {
    // The client gets the sink in the request, so no body is returned here as read() does.
    client_->send({.method = "GET", .bucket = location_.bucket, .key = object, .sink = sink, .step = "GET " + object});
  } catch (const S3ResponseError& e) {
    if (e.status() == 404) throw BackupError(BackupError::Code::missingKey, "missing backup key: " + std::string(key));
    throw;
  }
}

void S3BackupStorageBackend::write(std::string_view key, ByteView bytes) {
  const std::string object = objectKey(key);
  client_->send({.method = "PUT", .bucket = location_.bucket, .key = object, .body = bytes, .step = "PUT " + object});
}

void S3BackupStorageBackend::writeFromFile(std::string_view key, const std::filesystem::path& source) {
  const std::string object = objectKey(key);
  // Hands over the path instead of the bytes, so the file is not loaded into memory at this level.
  client_->send(
      {.method = "PUT", .bucket = location_.bucket, .key = object, .bodyFile = source, .step = "PUT " + object});
}

void S3BackupStorageBackend::remove(std::string_view key) noexcept {
  try {
    // Built inside the try because objectKey throws for the root, and an exception leaving a
    // noexcept function ends the program. Failures are dropped, so the caller cannot learn whether
    // the object is gone.
    const std::string object = objectKey(key);
    client_->send({.method = "DELETE", .bucket = location_.bucket, .key = object, .step = "DELETE " + object});
  } catch (...) {
  }
}

// For 2500 keys this sends batches of 1000, 1000 and 500. A batch that fails throws at once; the
// objects of earlier batches stay deleted and later ones are not tried.
void S3BackupStorageBackend::deleteObjects(const std::vector<std::string>& keys) const {
  // The store takes at most 1000 keys per request.
  for (std::size_t start = 0; start < keys.size(); start += kS3DeleteBatchSize) {
    const std::size_t end = std::min(keys.size(), start + kS3DeleteBatchSize);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Delete><Quiet>true</Quiet>";
    for (std::size_t i = start; i < end; ++i) xml += "<Object><Key>" + xmlEscape(keys[i]) + "</Key></Object>";
    xml += "</Delete>";
    const Bytes body(xml.begin(), xml.end());
    // S3 checks Content-MD5 against the body, so the digest must be taken from exactly the bytes
    // sent, after the XML is finished.
    const S3Response response = client_->send({.method = "POST",
                                               .bucket = location_.bucket,
                                               .query = {{"delete", ""}},
                                               .headers = {{"Content-MD5", base64Encode(md5ForTransferCheck(body))}},
                                               .body = body,
                                               .step = "delete " + std::to_string(end - start) + " objects"});
    // S3 may answer with success although single keys failed, so the body has to be searched.
    // Quiet mode leaves out the deleted keys and reports only errors.
    QXmlStreamReader reader = xmlOf(response.body);
    while (!reader.atEnd()) {
      if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QStringLiteral("Error"))
        throw BackupError(BackupError::Code::storage, "S3 could not delete every object");
    }
  }
}

// Collects every key before the first delete, so removals cannot disturb the paging. The root key
// empties the whole backup area below the object prefix; a prefix without objects sends no delete
// request.
void S3BackupStorageBackend::deletePrefix(std::string_view key) {
  std::vector<std::string> keys, prefixes;
  listObjects(listPrefix(key), false, keys, prefixes);
  std::erase_if(keys, [](const std::string& k) { return k.empty(); });
  if (!keys.empty()) deleteObjects(keys);
}

void S3BackupStorageBackend::verifyConnection(bool createBucketIfMissing) {
  log::info(kLogName, std::string("verifyConnection start (createBucketIfMissing=") +
                          (createBucketIfMissing ? "true" : "false") + ")");
  // Checked locally first, so a name that breaks the rules is reported with its reason and no
  // request is sent.
  if (const std::optional<std::string> message = validateS3BucketName(location_.bucket))
    throw BackupError(BackupError::Code::connection,
                      describeS3ConnectionFailure(context_, *message, "validate bucket name"));
  // Runs one stage and turns any standard exception into a connection error whose text holds the
  // stage, the settings and the cause. The original error code is lost here, and the stages after
  // it do not run.
  auto step = [&](const std::string& label, const std::function<void()>& action) {
    log::info(kLogName, "step: " + label);
    try {
      action();
    } catch (const std::exception& e) {
      const std::string text = describeS3ConnectionFailure(context_, errorDetail(e), label);
      log::warn(kLogName, text);
      throw BackupError(BackupError::Code::connection, text);
    }
  };
  // Comes first because it names no bucket: a wrong key or endpoint shows up here and not as a
  // bucket problem.
  step("listBuckets (credential check)", [&] {
    const S3Response response = client_->send({.method = "GET", .step = "GET / (list buckets)"});
    QXmlStreamReader xml = xmlOf(response.body);
    int count = 0;
    while (!xml.atEnd())
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("Bucket")) ++count;
    log::info(kLogName, "listBuckets ok (" + std::to_string(count) + " bucket(s) visible to this key)");
  });
  bool bucketExists = false;
  step("bucketExists HEAD " + location_.bucket, [&] {
    try {
      client_->send({.method = "HEAD", .bucket = location_.bucket, .step = "HEAD " + location_.bucket});
      bucketExists = true;
    } catch (const S3ResponseError& e) {
      // A 404 is an answer, not a failure, so it must be caught inside the action before the step
      // wrapper sees it. Other statuses go on to the wrapper.
      if (e.status() != 404) throw;
    }
    log::info(kLogName, "bucketExists(" + location_.bucket + ") => " + (bucketExists ? "true" : "false"));
  });
  if (!bucketExists) {
    const std::string region = utils::trimText(location_.region.value_or(""));
    if (region.empty())
      throw BackupError(BackupError::Code::connection,
                        "bucket \"" + location_.bucket + "\" not found; region is required to create it");
    step("makeBucket " + location_.bucket + " region=" + region, [&] {
      Bytes body;
      // S3 takes a request without a body to mean us-east-1 and does not accept that region as a
      // location constraint. For other regions the body has to name it.
      if (region != "us-east-1") {
        const std::string xml =
            "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
            xmlEscape(region) + "</LocationConstraint></CreateBucketConfiguration>";
        body.assign(xml.begin(), xml.end());
      }
      client_->send({.method = "PUT", .bucket = location_.bucket, .body = body, .step = "PUT " + location_.bucket});
      log::info(kLogName, "makeBucket ok");
    });
  }
  // Shows that the key may write and read objects, which the bucket requests before it do not
  // prove.
  step("write/read probe object", [&] {
    const Bytes probe{1, 2, 3};
    log::info(kLogName, "probe put s3://" + location_.bucket + "/" + objectKey(kProbeKey));
    write(kProbeKey, probe);
    if (read(kProbeKey).size() != 3) throw BackupError(BackupError::Code::storage, "probe read length mismatch");
    // A refused delete does not fail the check, since remove() swallows errors. A probe left
    // behind is overwritten by the next check, because its key is fixed.
    remove(kProbeKey);
    log::info(kLogName, "probe object ok");
  });
  log::info(kLogName, "verifyConnection success");
}

// Uses the default waits. Opening does not contact the server, so only settings that cannot be
// parsed show up here; reachability has to be asked separately.
std::shared_ptr<BackupStorageBackend> openS3BackupBackend(const BackupLocation& location,
                                                          const S3BackupCredentials& credentials) {
  return std::make_shared<S3BackupStorageBackend>(location, credentials);
}

}  // namespace ostrel

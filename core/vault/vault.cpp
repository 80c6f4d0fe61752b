#include "core/vault/vault.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/crypto/secret_pages.h"
#include "core/crypto/secret_pages_reuse.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/utils/host_name.h"
#include "core/utils/in_flight_files.h"
#include "core/utils/text.h"
#include "core/vault/document_arena.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_file_writer.h"
#include "core/vault/vault_folder_lock.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_paths.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

// The lists the walk reads, found in one pass over the item's members: a
// lookup per key cost more than the rest of the walk on a large vault. Null
// when one is missing or not a plain array, which the lookups then settle.
struct ItemLists {
  const json::value* id = nullptr;
  json::array* blocks = nullptr;
  json::array* tags = nullptr;
  json::array* children = nullptr;
  const json::value* links = nullptr;
};

ItemLists listsOf(json::object& item) {
  ItemLists found;
  json::value* blocks = nullptr;
  json::value* tags = nullptr;
  json::value* children = nullptr;
  for (json::key_value_pair& member : item) {
    const json::string_view key = member.key();
    if (key == doc::kId)
      found.id = &member.value();
    else if (key == doc::kFieldsBlocks)
      blocks = &member.value();
    else if (key == doc::kTags)
      tags = &member.value();
    else if (key == doc::kItems)
      children = &member.value();
    else if (key == doc::kLinkedItemIds)
      found.links = &member.value();
  }
  if (!blocks || !tags || !children || !blocks->is_array() || !tags->is_array() || !children->is_array())
    return {found.id, nullptr, nullptr, nullptr, found.links};
  found.blocks = &blocks->get_array();
  found.tags = &tags->get_array();
  found.children = &children->get_array();
  return found;
}

bool holdsLinks(const json::value* links) { return links && links->is_array() && !links->get_array().empty(); }

// One more (or one fewer) item holding the text.
void countOneMore(std::map<std::string, std::size_t, std::less<>>& counts, std::set<std::string>& present,
                  std::string_view text) {
  if (const auto counted = counts.find(text); counted != counts.end()) {
    ++counted->second;
    return;
  }
  counts.emplace(text, 1);
  present.emplace(text);
}

void countOneFewer(std::map<std::string, std::size_t, std::less<>>& counts, std::set<std::string>& present,
                   std::string_view text) {
  const auto counted = counts.find(text);
  if (counted == counts.end() || --counted->second > 0) return;
  present.erase(counted->first);
  counts.erase(counted);
}

// Whether any item of the tree has an id the indexes already hold.
bool holdsIndexedId(const Vault& vault, const json::object& item) {
  if (vault.itemsById.contains(idOrZero(item))) return true;
  const json::value* children = findMember(item, "items");
  if (!children || !children->is_array()) return false;
  return std::any_of(children->get_array().begin(), children->get_array().end(), [&](const json::value& child) {
    return child.is_object() && holdsIndexedId(vault, child.get_object());
  });
}

std::uint64_t nextDocumentSerial() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

void Vault::indexItems(json::array& items, std::optional<std::int64_t> parent) {
  noteChange();
  for (json::value& value : items)
    if (value.is_object()) indexItem(value.get_object(), parent);
}

void Vault::indexItem(json::object& item, std::optional<std::int64_t> parent) {
  json::array* children = countItem(item, true);
  const std::int64_t id = idOrZero(item);
  if (!itemsById.insert_or_assign(id, &item).second) idSeenTwice_ = true;
  if (parent) parentsById[id] = *parent;
  if (!children->empty()) indexItems(*children, id);
}

json::array* Vault::countItem(json::object& item, bool in) {
  ItemLists lists = listsOf(item);
  if (!lists.blocks) {
    // Made here when missing, so the item's members may move: all three are looked up again.
    utils::getOrCreateList(item, doc::kFieldsBlocks);
    utils::getOrCreateList(item, doc::kTags);
    utils::getOrCreateList(item, doc::kItems);
    lists = listsOf(item);
  }
  const auto count = in ? countOneMore : countOneFewer;
  for (const json::value& block : *lists.blocks) {
    if (!block.is_object()) continue;
    if (const json::value* type = findMember(block.get_object(), "type"); type && type->is_string())
      count(typeCounts_, itemTypeSet, type->get_string());
  }
  for (const json::value& tag : *lists.tags)
    if (tag.is_string()) count(tagCounts_, tagSet, tag.get_string());
  if (holdsLinks(lists.links)) {
    const std::int64_t id = lists.id ? jsonToInt64(*lists.id).value_or(0) : 0;
    if (in)
      itemsWithLinks_.insert(id);
    else
      itemsWithLinks_.erase(id);
  }
  return lists.children;
}

void Vault::unindexItem(json::object& item) {
  noteChange();
  json::array* children = countItem(item, false);
  const std::int64_t id = idOrZero(item);
  itemsById.erase(id);
  parentsById.erase(id);
  for (json::value& child : *children)
    if (child.is_object()) unindexItem(child.get_object());
}

void Vault::repointItem(json::object& item) {
  noteChange();
  if (const auto indexed = itemsById.find(idOrZero(item)); indexed != itemsById.end()) indexed->second = &item;
  if (json::value* children = item.if_contains(doc::kItems); children && children->is_array())
    for (json::value& child : children->get_array())
      if (child.is_object()) repointItem(child.get_object());
}

void Vault::clearIndexes() noexcept {
  tagSet.clear();
  itemTypeSet.clear();
  itemsById.clear();
  parentsById.clear();
  tagCounts_.clear();
  typeCounts_.clear();
  itemsWithLinks_.clear();
  idSeenTwice_ = false;
}

Vault::Vault(VaultContext context) : context_(std::move(context)) {
  if (context_.clock == nullptr) context_.clock = &Clock::system();
  documentSerial_ = nextDocumentSerial();
}

Vault::~Vault() { finishSave(); }

std::string Vault::deviceName() const {
  if (context_.deviceName) return context_.deviceName();
  std::string host = utils::hostName();
  return host.empty() ? utils::kUnknownDeviceName : host;
}

std::string Vault::serializeForSave(const json::object& document, std::size_t sizeHint) {
  return vaultDocumentTextForSave(document, sizeHint);
}

std::int64_t Vault::computeIdHash(std::string_view vaultId) {
  std::uint32_t h = 0;
  for (const char16_t c : utils::toUtf16(vaultId)) {
    h += c;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  h &= (1u << 30) - 1;
  return h == 0 ? 1 : h;
}

void Vault::replaceData(json::object&& document) noexcept {
  noteChange();
  // Assignment would copy into the old storage; the document keeps its own arena instead.
  std::destroy_at(&data);
  std::construct_at(&data, std::move(document));
  documentSerial_ = nextDocumentSerial();
}

void Vault::reset(const fs::path& folder) {
  finishSave();
  masterKey_.wipe();
  replaceData(json::object(makeDocumentStorage(0, &arena_)));
  searchIndex_.clear();
  lastSaveSize_ = 0;
  lastSaveItems_ = 0;
  clearIndexes();
  idCache_.reset();
  idHashCache_.reset();
  filesToDeleteAfterSave_.clear();
  readOnly_ = false;
  fileStamp_.reset();
  path_ = folder;
}

namespace {

struct ParsedBlob {
  json::value parsed;
  std::size_t textBytes = 0;
  std::optional<utils::FileStamp> stamp;
  std::optional<int> version;
};

ParsedBlob readAndParseBlob(const fs::path& blobPath, ByteView masterKey, boost::json::storage_ptr storage,
                            const DocumentArena** arena) {
  const std::optional<utils::FileStamp> before = utils::fileStamp(blobPath);
  // Read into secret pages and decrypted there: one buffer, wiped when it goes.
  SecretPageBuffer blob = utils::readFileToSecretPages(blobPath);
  // Which file was read is known only when no save replaced it meanwhile.
  std::optional<utils::FileStamp> stamp = before == utils::fileStamp(blobPath) ? before : std::nullopt;
  // The document's pages are faulted in while the file is decrypted.
  if (*arena == nullptr) storage = makeDocumentStorage(blob.size(), arena, Prefault::yes);
  const std::optional<int> version = vaultBlobFormatVersion(blob.span());
  const std::span<std::uint8_t> plaintext = decryptVaultMainBlobInPlace(blob.span(), masterKey);
  // Constructed from the parse, never assigned: assignment would copy the
  // document out of its arena.
  ParsedBlob out{
      parseVaultDocumentPackingHistories(
          std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()), std::move(storage)),
      plaintext.size(), stamp, version};
  if (!out.parsed.is_object()) throw FormatError("vault document is not a JSON object");
  return out;
}

}  // namespace

void Vault::loadBlob(bool rewriteOldFormat, DocumentStorage prepared) {
  ParsedBlob blob = readAndParseBlob(blobPath(), masterKey_, std::move(prepared.storage), &prepared.arena);
  replaceData(std::move(blob.parsed.get_object()));
  arena_ = prepared.arena;
  lastSaveSize_ = blob.textBytes;
  lastSaveItems_ = 0;  // not indexed yet
  fileStamp_ = blob.stamp;
  if (rewriteOldFormat && blob.version == 2) save();
}

Vault::ReadDocument Vault::readDocument(const fs::path& folder, ByteView masterKey) {
  const DocumentArena* arena = nullptr;
  ParsedBlob blob = readAndParseBlob(folder / kVaultFileName, masterKey, {}, &arena);
  // Constructed from the parsed object, never assigned: assignment would copy
  // it out of its arena.
  ReadDocument read{std::move(blob.parsed.get_object()), arena, blob.textBytes, blob.stamp,
                    std::make_unique<ItemSearchIndex>()};
  read.searchIndex->build(utils::getOrCreateList(read.document, doc::kItems), read.textBytes);
  return read;
}

void Vault::adoptDocument(ReadDocument& read) {
  finishSave();
  // Moved, never assigned: each document stays in its own arena.
  json::object old(std::move(data));
  replaceData(std::move(read.document));
  std::destroy_at(&read.document);
  std::construct_at(&read.document, std::move(old));
  std::swap(arena_, read.arena);
  lastSaveSize_ = read.textBytes;
  fileStamp_ = read.stamp;
  reindex();
  lastSaveItems_ = itemsCount();
  if (!read.searchIndex) read.searchIndex = std::make_unique<ItemSearchIndex>();
  searchIndex_.swap(*read.searchIndex);
}

void Vault::open(const fs::path& folder, std::optional<ByteView> masterKey, std::optional<std::string_view> password) {
  // The key derivation's memory, once wiped, takes the vault file.
  const SecretPagesReuse reuse;
  reset(folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Error("Folder " + folder.string() + " does not exist");
  // While the key is derived, a helper faults in the pages the parsed document will take.
  DocumentStorage document;
  if (const auto size = fs::file_size(blobPath(), ec); !ec)
    document.storage = makeDocumentStorage(size, &document.arena, Prefault::yes);
  if (masterKey) {
    masterKey_ = SecureBytes(*masterKey);
  } else {
    KeyFile key = openPasswordKey(folder, password.value_or(std::string_view()));
    masterKey_ = std::move(key.masterKey);
    readOnly_ = key.setAside;
  }
  // A password change a kill interrupted is settled before anything is read.
  recoverInterruptedPasswordChanges(folder);
  // A read-only disk still shows the vault; nothing is written to it.
  if (::access(folder.c_str(), W_OK) != 0) readOnly_ = true;
  loadBlob(!readOnly_, std::move(document));
  id();
  reindex();
  tryRemoveLegacyVaultTmpDirectory(folder);
}

void Vault::buildSearchIndex() { searchIndex_.build(utils::getOrCreateList(data, doc::kItems), lastSaveSize_); }

void Vault::create(const fs::path& folder, std::string_view password) {
  reset(folder);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) throw Error("Folder " + folder.string() + " already exists");
  if (folder.has_parent_path()) utils::createPrivateDirectories(folder.parent_path());
  // Built under a dot-name and renamed into place once whole: a kill half-way
  // leaves nothing that lists or holds the name.
  const fs::path staging = vaultWorkFolderFor(folder, kVaultCreatingMarker);
  const InFlightFile inFlight(staging);
  if (!utils::createPrivateDirectory(staging)) throw IoError("Cannot create folder " + staging.string() + ": exists");
  try {
    path_ = staging;
    masterKey_ = generateRandomSecureBytes(kMasterKeySize);
    createKey(staging, password, masterKey_);
    const std::string newId = base64UrlEncodeNoPadding(generateRandomBytes(32));
    utils::writeFile(staging / std::string(kVaultIdFileName), asBytes(newId));
    idCache_ = newId;
    data = json::object{{"metadata", json::object{{"version", "1"}, {"created", now()}}}};
    save();
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST || errno == ENOTEMPTY) throw Error("Folder " + folder.string() + " already exists");
      throw IoError("Cannot create " + folder.string() + ": " +
                    std::error_code(errno, std::generic_category()).message());
    }
    path_ = folder;
    utils::fsyncDirectory(folder.has_parent_path() ? folder.parent_path() : fs::path("."));
    reindex();
  } catch (...) {
    path_ = folder;
    masterKey_.wipe();
    try {
      secureDeleteDirectory(staging);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("Cannot remove a half-made vault: ") + e.what());
    }
    throw;
  }
}

namespace {

// Below this, a save's text is sealed and written once serialised: helper
// threads would cost more than they save.
constexpr std::size_t kWriteWhileSerialisingFrom = std::size_t{8} << 20;
constexpr std::size_t kEnvelopeHead = kEnvelopeV3HeaderSize + kEnvelopeNonceSize;
// Where a save in steps is asked for, vaults of this many items and more take it.
constexpr std::size_t kItemsToSaveInStepsFrom = 5'000;

// The text's size, or none when it is not UTF-8 or no helper thread could be
// started (nothing was written).
std::optional<std::size_t> saveWhileSerialising(const json::object& document, std::size_t sizeHint,
                                                const fs::path& path, ByteView key) {
  // The text goes after the writer: its helpers may read the pages until it stops.
  std::optional<SaveText> text;
  std::optional<VaultFileWriter> writer;
  try {
    writer.emplace(path, key, kEnvelopeHead);
  } catch (const std::system_error&) {
    // No thread to be had: the text is sealed and written once serialised.
    return std::nullopt;
  }
  text = vaultDocumentTextOnSecretPages(document, sizeHint, kEnvelopeHead, kAesGcmTagSize, &*writer);
  if (!writer->finish(*text)) return std::nullopt;
  return text->size;
}

std::size_t saveOnceSerialised(const json::object& document, std::size_t sizeHint, const fs::path& path, ByteView key) {
  // Written, sealed and wiped on huge secret pages: one buffer, no 4 KiB page faults.
  SaveText text = vaultDocumentTextOnSecretPages(document, sizeHint, kEnvelopeHead, kAesGcmTagSize);
  // Text enters the document as UTF-8 (utils::toValidUtf8); should any other
  // bytes slip in, the reader would refuse the whole file, so they are
  // replaced here too rather than written.
  const std::string_view written(reinterpret_cast<const char*>(text.pages.data()) + kEnvelopeHead, text.size);
  if (!utils::isValidUtf8(written)) {
    log::warn("vault", "Replaced bytes that are not UTF-8 before saving");
    std::string valid = utils::toValidUtf8(written);
    SaveText replaced{SecretPageBuffer(kEnvelopeHead + valid.size() + kAesGcmTagSize), kEnvelopeHead, valid.size()};
    std::memcpy(replaced.pages.data() + kEnvelopeHead, valid.data(), valid.size());
    secureWipe(valid.data(), valid.size());
    text = std::move(replaced);
  }
  const std::span<std::uint8_t> envelope = text.pages.span().first(kEnvelopeHead + text.size + kAesGcmTagSize);
  sealVaultMainBlobV3InPlace(envelope, key);
  utils::writeFile(path, envelope);
  return text.size;
}

}  // namespace

void Vault::assertSavable() const {
  if (busy_) throw VaultRefusedError(VaultRefusedError::Reason::busy, std::string(kVaultBusyMessage));
  if (readOnly_) throw VaultRefusedError(VaultRefusedError::Reason::readOnly, std::string(kVaultReadOnlyMessage));
}

void Vault::save() {
  assertSavable();
  // The size is the last save's: a vault an import just filled counts by its items.
  if (savesInSteps_ > 0 && (lastSaveSize_ >= kWriteWhileSerialisingFrom || itemsCount() >= kItemsToSaveInStepsFrom)) {
    askedInSteps_ = std::make_shared<SaveOutcome>();
    awaited_.emplace_back(changes_, askedInSteps_);
    return;
  }
  // This save writes the newest state: a save in steps under way, of an
  // older one, gives way to it, and what waited for that one hears of this.
  dropPendingSave();
  const std::uint64_t upTo = changes_;
  try {
    saveNow();
  } catch (...) {
    settleAwaited(upTo, std::current_exception());
    throw;
  }
  settleAwaited(upTo, nullptr);
}

void Vault::saveNow() {
  // A sweep of the folder waits for the new file and the deletions after it.
  const VaultFolderLock lock(path_);
  std::optional<std::size_t> saved;
  const std::size_t hint = textSizeHint();
  if (hint >= kWriteWhileSerialisingFrom) saved = saveWhileSerialising(data, hint, blobPath(), masterKey_);
  if (!saved) saved = saveOnceSerialised(data, hint, blobPath(), masterKey_);
  lastSaveSize_ = *saved;
  lastSaveItems_ = itemsCount();
  fileStamp_ = utils::fileStamp(blobPath());
  settleHandedOutNames();
  deleteQueuedFiles();
}

constexpr int kTextRestartsBeforeOneGo = 3;

// The text is made a share per call on the vault's thread; the writer's
// helpers seal and write each finished piece meanwhile. Given up half-way,
// the text being made goes first (it waits for the helpers to let go of its
// pages), then the writer, which holds a finished text.
struct Vault::PendingSave {
  std::uint64_t change = 0;  // of the document the text is of
  std::size_t textSize = 0;  // once made and handed to the writer
  std::optional<VaultFileWriter> writer;
  std::optional<SteppedDocumentText> making;
  // What the text's document referenced, and the deletions it settles.
  std::unordered_set<std::string> referenced;
  std::vector<std::string> deletions;
  std::size_t items = 0;
};

// The text grows with the items: a text that outgrows its pages while the
// writer's helpers read them waits for them to finish (on one core, for as
// long as the save so far took).
std::size_t Vault::textSizeHint() const noexcept {
  if (lastSaveItems_ == 0 || itemsCount() <= lastSaveItems_) return lastSaveSize_;
  return lastSaveSize_ / lastSaveItems_ * itemsCount();
}

Vault::SaveInSteps::SaveInSteps(Vault& vault) noexcept : vault_(vault) {
  ++vault_.savesInSteps_;
  vault_.askedInSteps_.reset();
}

Vault::SaveInSteps::~SaveInSteps() { --vault_.savesInSteps_; }

std::shared_ptr<const Vault::SaveOutcome> Vault::SaveInSteps::outcome() const {
  if (vault_.askedInSteps_) return vault_.askedInSteps_;
  auto done = std::make_shared<SaveOutcome>();
  done->settled = true;
  return done;
}

void Vault::settleAwaited(std::uint64_t upTo, const std::exception_ptr& error) noexcept {
  std::erase_if(awaited_, [&](const std::pair<std::uint64_t, std::shared_ptr<SaveOutcome>>& waiting) {
    if (waiting.first > upTo) return false;
    waiting.second->settled = true;
    waiting.second->error = error;
    return true;
  });
}

bool Vault::continueSave(std::chrono::steady_clock::time_point deadline) noexcept {
  if (awaited_.empty()) {
    pending_.reset();
    return true;
  }
  try {
    return stepSave(deadline);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    pending_.reset();
    // Every change not stored is dropped with the read: all who wait hear of it.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<SaveOutcome>>> waiting = std::move(awaited_);
    awaited_.clear();
    try {
      reload();
    } catch (const std::exception& e) {
      log::warn("vault", std::string("the vault file could not be read back after a failed save: ") + e.what());
    }
    for (auto& [change, outcome] : waiting) {
      outcome->settled = true;
      outcome->error = error;
    }
    return true;
  }
}

bool Vault::stepSave(std::chrono::steady_clock::time_point deadline) {
  // A change since the text began makes it no state of the document.
  if (pending_ && pending_->making && pending_->change != changes_) {
    pending_.reset();
    ++textRestarts_;
  }
  // A document that changes at every turn is written in one go.
  if (textRestarts_ >= kTextRestartsBeforeOneGo) deadline = std::chrono::steady_clock::time_point::max();
  if (!pending_) {
    assertSavable();
    auto started = std::make_unique<PendingSave>();
    started->change = changes_;
    started->writer.emplace(blobPath(), masterKey_, kEnvelopeHead);
    started->making.emplace(textSizeHint(), kEnvelopeHead, kAesGcmTagSize, &*started->writer);
    pending_ = std::move(started);
  }
  PendingSave& save = *pending_;
  if (save.making) {
    const SteppedDocumentText::Progress progress = save.making->advance(data, deadline);
    if (progress == SteppedDocumentText::Progress::lost) {
      pending_.reset();
      ++textRestarts_;
      return false;
    }
    if (progress == SteppedDocumentText::Progress::more) return false;
    // The writer takes the text at once: its helpers may be reading the pages.
    SaveText text = std::move(*save.making).release();
    save.textSize = text.size;
    save.writer->handOver(std::move(text));
    save.items = itemsCount();
    save.making.reset();
    // What the file will hold, taken while the document is that state.
    if (!handedOut_.empty() || !filesToDeleteAfterSave_.empty()) save.referenced = referencedAttachmentNames();
    save.deletions = std::move(filesToDeleteAfterSave_);
    filesToDeleteAfterSave_.clear();
    std::erase_if(save.deletions, [&](const std::string& name) { return save.referenced.contains(name); });
    return false;
  }
  if (!save.writer->writtenOut() && deadline != std::chrono::steady_clock::time_point::max()) return false;
  {
    const VaultFolderLock lock(path_);
    if (!save.writer->commit()) {
      // Bytes that are not UTF-8 slipped in: the plain save replaces them.
      const std::uint64_t upTo = changes_;
      dropPendingSave();
      saveNow();
      settleAwaited(upTo, nullptr);
      return awaited_.empty();
    }
    lastSaveSize_ = save.textSize;
    lastSaveItems_ = save.items;
    fileStamp_ = utils::fileStamp(blobPath());
    settleHandedOutNames(save.referenced);
    deleteUnreferencedFiles(save.deletions);
  }
  const std::uint64_t upTo = save.change;
  pending_.reset();
  textRestarts_ = 0;
  settleAwaited(upTo, nullptr);
  return awaited_.empty();
}

void Vault::dropPendingSave() noexcept {
  // The deletions it took wait for the next save, which checks them again.
  if (pending_)
    for (std::string& name : pending_->deletions) filesToDeleteAfterSave_.push_back(std::move(name));
  pending_.reset();
}

void Vault::finishSave() noexcept {
  // A pass is two calls (the text, then the file); nothing changes the
  // document meanwhile, so a few calls always do.
  for (int call = 0; call < 8 && !awaited_.empty(); ++call) continueSave(std::chrono::steady_clock::time_point::max());
  if (!awaited_.empty()) settleAwaited(changes_, std::make_exception_ptr(Error("the vault could not be saved")));
}

void Vault::saveOrReadBack() {
  try {
    save();
  } catch (const VaultRefusedError&) {
    throw;  // refused before writing: the file is untouched
  } catch (...) {
    try {
      reload();
    } catch (const std::exception& e) {
      log::warn("vault", std::string("the vault file could not be read back after a failed save: ") + e.what());
    }
    throw;
  }
}

void Vault::reload() {
  finishSave();
  ReadDocument read = readDocument(path_, masterKey_);
  adoptDocument(read);
}

void Vault::reindex() {
  noteChange();
  reindexTree();
  searchIndex_.clear();
}

void Vault::reindexTree() {
  noteChange();
  clearIndexes();
  // Root lists first, so nothing below moves while pointers are taken.
  json::object& deleted = utils::getOrCreateMap(data, "deleted_items");
  json::array& items = utils::getOrCreateList(data, "items");
  indexItems(items, std::nullopt);
  for (const auto& entry : itemsById) deleted.erase(std::to_string(entry.first));
}

void Vault::insertItemsIntoTree(std::vector<json::object> items, std::optional<std::int64_t> parentId) {
  noteChange();
  if (items.empty()) return;
  const std::optional<std::int64_t> parent = parentId && storedItem(*parentId) ? parentId : std::nullopt;
  json::array& list = childrenOf(parent);
  // An id met twice keeps its last place in the whole tree: only the full walk knows it.
  if (std::any_of(items.begin(), items.end(), [&](const json::object& item) { return holdsIndexedId(*this, item); })) {
    list.reserve(list.size() + items.size());
    for (json::object& item : items) list.emplace_back(std::move(item));
    reindex();
    return;
  }
  // The appends move the list's items only when it grows its storage (by
  // half at least): those indexed at their place are then pointed to again.
  // Walking the list for every batch made an import placed in shares cost
  // the whole list at each share.
  std::vector<std::size_t> indexed;
  if (list.capacity() < list.size() + items.size()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_object()) continue;
      const auto found = itemsById.find(idOrZero(list[i].get_object()));
      if (found != itemsById.end() && found->second == &list[i].get_object()) indexed.push_back(i);
    }
  }
  const std::size_t first = list.size();
  list.reserve(first + items.size());
  for (json::object& item : items) list.emplace_back(std::move(item));
  for (const std::size_t i : indexed) itemsById[idOrZero(list[i].get_object())] = &list[i].get_object();
  json::value* deleted = findMember(data, "deleted_items");
  const auto settle = [&](const auto& self, const json::object& added) -> void {
    const std::int64_t id = idOrZero(added);
    // New live ids lose their tombstones, as in the full walk; indexes kept
    // beside the vault learn that the items changed.
    if (deleted && deleted->is_object()) deleted->get_object().erase(std::to_string(id));
    searchIndex_.forget(id);
    if (const json::value* children = findMember(added, "items"); children && children->is_array())
      for (const json::value& child : children->get_array())
        if (child.is_object()) self(self, child.get_object());
  };
  for (std::size_t i = first; i < list.size(); ++i) {
    if (!list[i].is_object()) continue;
    json::object& appended = list[i].get_object();
    indexItem(appended, parent);
    settle(settle, appended);
  }
}

json::object& Vault::appendIndexed(json::array& list, json::object item, std::optional<std::int64_t> parentId) {
  noteChange();
  // An id met twice keeps its last place in the whole tree: only the full walk knows it.
  if (holdsIndexedId(*this, item)) {
    list.emplace_back(std::move(item));
    reindexTree();
    return list.back().as_object();
  }
  // An append to a full list moves its items: those indexed at their place are pointed to again.
  std::vector<std::size_t> indexed;
  for (std::size_t i = 0; list.size() == list.capacity() && i < list.size(); ++i) {
    if (!list[i].is_object()) continue;
    const auto found = itemsById.find(idOrZero(list[i].get_object()));
    if (found != itemsById.end() && found->second == &list[i].get_object()) indexed.push_back(i);
  }
  list.emplace_back(std::move(item));
  for (const std::size_t i : indexed) itemsById[idOrZero(list[i].get_object())] = &list[i].get_object();
  json::object& appended = list.back().as_object();
  indexItem(appended, parentId);
  // New live ids lose their tombstones, as in the full walk. (The map is
  // only looked up: making it here could move the list under the caller.)
  if (json::value* deleted = findMember(data, "deleted_items"); deleted && deleted->is_object()) {
    const auto eraseTombstones = [&](const auto& self, const json::object& added) -> void {
      deleted->get_object().erase(std::to_string(idOrZero(added)));
      if (const json::value* children = findMember(added, "items"); children && children->is_array())
        for (const json::value& child : children->get_array())
          if (child.is_object()) self(self, child.get_object());
    };
    eraseTombstones(eraseTombstones, appended);
  }
  return appended;
}

std::optional<Vault::DetachedItem> Vault::detachIndexed(std::int64_t id, bool removing) {
  const auto holder = parentsById.find(id);
  const std::optional<std::int64_t> parentId =
      holder == parentsById.end() ? std::nullopt : std::optional<std::int64_t>(holder->second);
  json::object* item = storedItem(id);
  json::object* parent = parentId ? storedItem(*parentId) : nullptr;
  json::array* list = nullptr;
  if (item && (!parentId || parent)) {
    json::value* children = findMember(parentId ? *parent : data, doc::kItems);
    list = children ? children->if_array() : nullptr;
  }
  const std::ptrdiff_t pos = list ? utils::findObjPosInListByAttribute(*list, id) : -1;
  // With an id met twice, or a list that does not hold the indexed item,
  // only the full walk knows what the tree holds after the change.
  if (idSeenTwice_ || pos < 0 || &(*list)[static_cast<std::size_t>(pos)].get_object() != item) {
    std::optional<json::object> detached = detachItem(id);
    if (!detached) return std::nullopt;
    return DetachedItem{std::move(*detached), false};
  }
  if (removing) unindexItem(*item);
  const auto at = list->begin() + pos;
  json::object detached = std::move(at->get_object());
  list->erase(at);
  // The later siblings moved up a place (what they hold stays where it is).
  for (auto sibling = list->begin() + pos; sibling != list->end(); ++sibling)
    if (json::object* moved = sibling->if_object())
      if (const auto indexed = itemsById.find(idOrZero(*moved)); indexed != itemsById.end()) indexed->second = moved;
  return DetachedItem{std::move(detached), true};
}

json::object* Vault::moveIndexed(std::int64_t id, std::optional<std::int64_t> newParentId) {
  const std::optional<std::int64_t> parentId = newParentId && storedItem(*newParentId) ? newParentId : std::nullopt;
  std::optional<DetachedItem> detached = detachIndexed(id, false);
  if (!detached) return nullptr;
  if (!detached->inStep) {
    reindexTree();
    json::array& list = childrenOf(parentId);
    list.emplace_back(std::move(detached->item));
    json::object& moved = list.back().as_object();
    reindexTree();
    return &moved;
  }
  json::array& list = childrenOf(parentId);
  const bool full = list.size() == list.capacity();
  list.emplace_back(std::move(detached->item));
  // A full list moved its items to take one more.
  if (full)
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
      if (json::object* moved = list[i].if_object())
        if (const auto indexed = itemsById.find(idOrZero(*moved)); indexed != itemsById.end()) indexed->second = moved;
  json::object& moved = list.back().as_object();
  repointItem(moved);
  if (parentId)
    parentsById[id] = *parentId;
  else
    parentsById.erase(id);
  return &moved;
}

void Vault::close() {
  finishSave();
  // The key goes now, not when the object dies: a closed vault may live on
  // in a list or a pending callback. The id stays for those who still ask.
  masterKey_.wipe();
  path_.clear();
  replaceData(json::object(makeDocumentStorage(0, &arena_)));
  searchIndex_.clear();
  clearIndexes();
  filesToDeleteAfterSave_.clear();
  fileStamp_.reset();
}

void Vault::deleteVault() {
  finishSave();
  deleteVaultFolder(path_);
}

void deleteVaultFolder(const fs::path& folder) {
  // The name goes first, so a kill half-way leaves no vault that lists and
  // cannot open; what remains under the dot-name is swept later.
  const fs::path doomed = vaultWorkFolderFor(folder, kVaultDeletingMarker);
  const InFlightFile inFlight(doomed);
  if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, doomed.c_str(), RENAME_NOREPLACE) != 0)
    throw IoError("Cannot delete " + folder.string() + ": " +
                  std::error_code(errno, std::generic_category()).message());
  utils::fsyncDirectory(doomed.parent_path());
  try {
    secureDeleteDirectory(doomed);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("The deleted vault's files are removed later: ") + e.what());
  }
}

bool Vault::renameVault(std::string_view newName) {
  finishSave();
  const std::string trimmed = utils::trimText(newName);
  if (trimmed.empty()) return false;
  const fs::path target = vaultPathForValidName(path_.parent_path(), trimmed);
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) throw VaultNameError(VaultNameError::Reason::taken, "Vault with this name already exists");
    throw IoError("Cannot rename " + path_.string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  path_ = target;
  if (context_.renamed) context_.renamed();
  return true;
}

void Vault::changeVaultPassword(std::string_view oldPassword, std::string_view newPassword) {
  finishSave();
  changePassword(path_, oldPassword, newPassword);
}

const std::string& Vault::id() {
  if (!idCache_) {
    const Bytes bytes = utils::readFile(path_ / std::string(kVaultIdFileName));
    idCache_ = std::string(bytes.begin(), bytes.end());
  }
  return *idCache_;
}

std::int64_t Vault::idHash() {
  if (!idHashCache_) idHashCache_ = computeIdHash(id());
  return *idHashCache_;
}

std::string Vault::name() const {
  if (path_.empty()) return {};
  return path_.filename().stem().string();
}

std::optional<std::string> Vault::defaultLogin() const {
  const json::value* metadata = findMember(data, "metadata");
  if (!metadata || !metadata->is_object()) return std::nullopt;
  const json::value* login = findMember(metadata->get_object(), "defaultLogin");
  if (!login || !login->is_string() || login->get_string().empty()) return std::nullopt;
  return std::string(login->get_string());
}

void Vault::setDefaultLogin(std::optional<std::string_view> login) {
  noteChange();
  if (login && !login->empty()) {
    utils::getOrCreateMap(data, "metadata")["defaultLogin"] = utils::toValidUtf8(*login);
  } else if (json::value* metadata = findMember(data, "metadata"); metadata && metadata->is_object()) {
    metadata->get_object().erase("defaultLogin");
  }
}

}  // namespace ostrel

#pragma once

// One vault held in memory: its folder, master key, decoded document and the
// indexes over its item tree. Every change to the document is made in memory
// and reaches the disk only through save(), which rewrites the whole file.
//
// itemsById holds pointers into `data`. Any insertion into or removal from a
// list or map of the document can move its elements, so the indexes are only
// valid until the next change: every operation that changes the tree must
// reindex() before anyone reads them again.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/utils/clock.h"
#include "core/utils/files.h"
#include "core/utils/json_access.h"
#include "core/utils/text.h"
#include "core/vault/history/history_timeline.h"
#include "core/vault/item_search_index.h"
#include "core/vault/vault_paths.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

inline constexpr std::string_view kVaultBusyMessage = "The vault is being synchronised. Try again in a moment.";
inline constexpr std::string_view kVaultReadOnlyMessage = "The vault is read-only: its folder cannot be written.";

class DocumentArena;

// Deletes a vault folder that need not be open: moves it out of its name, then
// securely removes it. IoError when the folder cannot be moved; what cannot be
// removed afterwards stays under its work name and is swept later.
void deleteVaultFolder(const std::filesystem::path& folder);

// What a vault takes from the program around it. The defaults (the system
// clock, the machine's host name, no rescan) serve tools and tests; the App
// passes its own.
struct VaultContext {
  // Must outlive the vault.
  const Clock* clock = &Clock::system();
  // The device name written into history entries.
  std::function<std::string()> deviceName;
  // Called after renameVault moved the folder (the list of vaults on disk rescans).
  std::function<void()> renamed;
};

class Vault {
 public:
  explicit Vault(VaultContext context = {});
  // A save still being made in steps is finished first.
  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // Exactly one of masterKey / password. "Folder <path> does not exist",
  // WrongPasswordError, IoError for a file that cannot be read, the format and
  // authentication errors of a damaged vault file. A folder that cannot be
  // written opens read-only (isReadOnly), also when a password change caught
  // half-way cannot be rolled back: the old password then opens it through
  // the key file the change had set aside.
  void open(const std::filesystem::path& folder, std::optional<ByteView> masterKey,
            std::optional<std::string_view> password = std::nullopt);
  // "Folder <path> already exists" when the folder is there. The folder
  // appears at its name only when complete; a creation that fails half-way
  // leaves nothing behind.
  void create(const std::filesystem::path& folder, std::string_view password);

  // Seals the document without its transient "_" keys and replaces the vault
  // file atomically; the document in memory keeps them. Then deletes the
  // attachment files that removals and updates took off items, unless the
  // document references them again: a file goes only once a saved document
  // no longer needs it.
  void save();
  // What save() refuses with, before anything is changed: every change that
  // saves asks first, so a refused save leaves memory as the file is.
  void assertSavable() const;

  // ---- Saves made in steps (for the window's thread) ----
  // Turning a vault of tens of thousands of items into text holds a thread
  // for a tenth of a second and more. While a SaveInSteps lives, save() on a
  // vault that large (also the saves the item methods make) only asks for a
  // save in steps and returns; assertSavable's refusals still come at once.
  // The save is then made by continueSave(), a share per call, the document
  // read again each time: a change in between starts the text again, so the
  // file always holds one state of the document. It settles the outcome of
  // every request it holds, and when it fails, the document is read back
  // from the file first (memory never shows what was not stored).
  struct SaveOutcome {
    bool settled = false;
    std::exception_ptr error;
  };
  class SaveInSteps {
   public:
    explicit SaveInSteps(Vault& vault) noexcept;
    ~SaveInSteps();
    SaveInSteps(const SaveInSteps&) = delete;
    SaveInSteps& operator=(const SaveInSteps&) = delete;
    // The last save asked for meanwhile; settled at once when none was, or
    // when the vault was small enough to save at once.
    std::shared_ptr<const SaveOutcome> outcome() const;

   private:
    Vault& vault_;
    std::shared_ptr<const SaveOutcome> outcome_;
  };
  // Goes on with the save asked for until `deadline` (at least a share of
  // it). True when no save is left to make.
  bool continueSave(std::chrono::steady_clock::time_point deadline) noexcept;
  bool hasSaveInSteps() const noexcept { return !awaited_.empty(); }
  // Makes at once what is left of a save in steps; before anything reads
  // the vault's file or replaces the document.
  void finishSave() noexcept;
  // Counts every change this object knows of to the document (its own
  // methods, reindex()): a save in steps starts again when it moves.
  std::uint64_t changeCount() const noexcept { return changes_; }
  // Makes the search texts of every item at once, for a vault that will be
  // searched: the first search is then as quick as the next. Without it each
  // item's texts are made when first searched; a process that opens a vault
  // only to change it skips the cost.
  void buildSearchIndex();
  // Reads the vault file again with the current master key (after a worker
  // or a restore wrote it); builds the search index.
  void reload();
  // The heavy part of reload() done apart from the vault, on any thread: the
  // file of `folder` read, decrypted and parsed, and its search index built.
  // Holds the decrypted document until adopted or dropped.
  struct ReadDocument {
    json::object document;
    const DocumentArena* arena = nullptr;
    std::size_t textBytes = 0;
    std::optional<utils::FileStamp> stamp;
    std::unique_ptr<ItemSearchIndex> searchIndex;
  };
  static ReadDocument readDocument(const std::filesystem::path& folder, ByteView masterKey);
  // The rest of reload(), on the vault's thread: the read document replaces
  // the one in memory and the indexes are made over it. The old document and
  // search index go back in `read`: freeing them (every value, then wiping
  // the arena) costs about as much as the read, so the caller may drop them
  // on a worker once nothing points into them.
  void adoptDocument(ReadDocument& read);
  // Another number whenever `data` is replaced (opened, read again, closed),
  // unique in the process: work kept on the document between two turns of
  // the event loop tells by it that the document is still the one it began on.
  std::uint64_t documentSerial() const noexcept { return documentSerial_; }
  // While a worker merges a received copy into this vault's folder, a save
  // from here would overwrite the merge or be overwritten by it: save()
  // refuses until the merge is over and the vault has reloaded.
  void setBusy(bool busy) noexcept {
    if (busy) finishSave();
    busy_ = busy;
  }
  bool isBusy() const noexcept { return busy_; }
  // Opened from a folder that could not be written: save() refuses with
  // kVaultReadOnlyMessage, and no sweep runs.
  bool isReadOnly() const noexcept { return readOnly_; }
  // After a change made to `data` other than through the item methods below:
  // rebuilds the indexes and drops the search texts.
  void reindex();
  // Wipes the master key and drops the document; the id stays readable.
  void close();
  // Moves the folder out of its name, then securely removes it.
  void deleteVault();
  // Securely removes what interrupted operations left in the folder: write
  // temporaries, deletion names, and attachment files (generated names only)
  // that the vault file on disk does not name, read under the folder's lock
  // (vault_folder_lock.h) when it is no longer the file this object read or
  // wrote. Names this process handed out and has not settled are kept, an
  // unsaved editor may hold them, and so is every file this process is
  // writing. Skipped while a save or a merge holds the folder. Also restores
  // the folder's and files' private modes. Only for the UI's opening of a
  // vault (OpenVaultList), never a worker's, never after a save. Never throws.
  void sweepLeftovers() noexcept;
  // False for a blank name; VaultNameError ("Invalid vault name", "Vault with
  // this name already exists") when it cannot take the name.
  bool renameVault(std::string_view newName);
  void changeVaultPassword(std::string_view oldPassword, std::string_view newPassword);

  const std::string& id();
  std::int64_t idHash();
  std::string name() const;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path blobPath() const { return path_ / kVaultFileName; }

  std::optional<std::string> defaultLogin() const;
  void setDefaultLogin(std::optional<std::string_view> login);
  std::size_t itemsCount() const { return itemsById.size(); }

  const SecureBytes& masterKey() const { return masterKey_; }
  // The arena `data` lives in (its counters show what reading costs).
  const DocumentArena* documentArena() const noexcept { return arena_; }
  json::object data;
  std::set<std::string> tagSet;
  std::set<std::string> itemTypeSet;
  std::unordered_map<std::int64_t, json::object*> itemsById;
  std::unordered_map<std::int64_t, std::int64_t> parentsById;
  // The items holding a non-empty "linkedItemIds" list: the only ones a link
  // clean-up has to look at. Kept by the same walks as the maps above.
  const std::unordered_set<std::int64_t>& itemsWithLinks() const noexcept { return itemsWithLinks_; }

  // ---- Items (vault_items.cpp) ----
  // A parent id that is none or not live means the top level. Every change
  // leaves the indexes as a full walk would make them, mostly by changing
  // only the entries of what it touched; pointers and views into `data`
  // taken before a change are stale after it.

  // The live item, or nullptr, its history unpacked. For reading: a change
  // made through it must be followed by reindex().
  json::object* findItem(std::int64_t id) const;
  // A deep copy with "_vault_id" set to idHash(); none for an unknown id.
  std::optional<json::object> getItem(std::int64_t id);
  // The live item with "_vault_id" set on it (the save leaves it out). The
  // caller may change it: search reads it in place until the next reindex().
  json::object* getLiveItem(std::int64_t id);
  // A view over a copy (toClone) or over the live item.
  std::optional<ItemWrapper> getItemWrapper(std::int64_t id, bool toClone = true);
  // A copy of the parent; none at the top level or for an unknown id.
  std::optional<json::object> getItemParent(std::int64_t id);
  std::optional<ItemWrapper> getItemParentWrapper(std::int64_t id);
  // Ancestors nearest first, appended to `parents`.
  std::vector<std::int64_t> getItemParents(std::int64_t id, std::vector<std::int64_t> parents = {}) const;
  std::vector<std::string> getItemParentsTitles(std::int64_t id, std::vector<std::string> parents = {}) const;
  // a == b, or b is an ancestor of a.
  bool isChildOf(std::int64_t a, std::int64_t b) const;
  bool isItemInTrash(std::int64_t id) const;
  // "Top/Middle — Item"; the title alone at the top level; "" when unknown.
  std::string formatItemPathLabel(std::int64_t id) const;
  // Whether the live item's searchable texts hold `upperText` (the search
  // text through utils::toUpperText; not empty, no NUL), from the search
  // index; none when the index cannot tell (an item that is not the one
  // stored under its id in a damaged document, or a live view handed out):
  // search the item itself.
  std::optional<bool> searchTextContains(const json::object& item, std::string_view upperText);

  // Changes whenever an item's search texts are dropped: indexes kept
  // beside the vault (the browser bridge's hosts) make themselves again. An
  // item handed out live (getLiveItem) may change unseen meanwhile.
  std::uint64_t searchRevision() const noexcept { return searchIndex_.revision(); }
  bool hasLiveItemsOut() const noexcept { return searchIndex_.hasBypassed(); }

  // A random id below 2^32, never 0, not live and not a tombstone.
  std::int64_t generateNewItemId() const;
  // Appends the item (given a new id when it has none) under the parent;
  // reindexes; no history, no save. Returns the live item. Bytes that are
  // not UTF-8 become U+FFFD (so does every text updateItem takes in);
  // Error(kItemsNestedTooDeepMessage) when the item's tree would reach past
  // kMaxItemNestingLevels (item_nesting.h), for every way of placing items.
  json::object& insertItemIntoTree(json::object item, std::optional<std::int64_t> parentId);
  // Appends the items, in order, under the parent (top level for none or
  // not live) and indexes only them: a batch of a large import costs its own
  // size, not the vault's. No history, no save; the nesting limit is the
  // caller's to check, and so is UTF-8 (the import's maps are made valid:
  // another pass over every text here cost the UI thread a tenth of it). The indexes then read as after reindex(), but
  // for the search texts of the items already there, which are kept.
  void insertItemsIntoTree(std::vector<json::object> items, std::optional<std::int64_t> parentId);
  // insertItemIntoTree after recording the creation in the item's history and
  // setting "metadata"/"created" (when addInHistory); saves.
  json::object& addItem(json::object item, std::optional<std::int64_t> parentId = std::nullopt,
                        bool addInHistory = true);
  // Replaces the stored item's content by the edited copy's (keeping its id,
  // history, children and metadata but "updated"), moves it to newParentId
  // when updateParent (none = top level), records history, saves, then the
  // files queued in the copy's "_files_to_delete" are deleted. Error when the
  // item is not live, the new parent is not live, or the item would go under
  // itself or too deep; FormatError("invalid vault attachment name") for a bad queued
  // name. On any of these nothing is changed.
  bool updateItem(const json::object& edited, std::optional<std::int64_t> newParentId = std::nullopt,
                  bool saveHistory = true, bool updateParent = true);
  // To the end of the new parent's list (top level for none or unknown).
  // Refused (logged, nothing changed) under the item itself or a descendant;
  // Error(kItemsNestedTooDeepMessage) when it would nest too deep.
  void moveItem(std::int64_t id, std::optional<std::int64_t> newParentId, bool addInHistory = true,
                bool saveAfter = true);
  // Removes the item with its descendants for good: tombstones with one time,
  // links to it dropped, attachment files deleted after the next save.
  bool removeItem(std::int64_t id, bool saveAfter = true);
  void moveItemToTrash(std::int64_t id);
  // Takes an item of the Bin out again, with everything below it: back under
  // the parent its history says it was binned from while that parent is
  // live and outside the Bin, else to the top level. Records the move and
  // saves. False (nothing changed) when the item does not lie in the Bin.
  bool restoreItemFromTrash(std::int64_t id);
  void cleanTrash();
  void purgeLinkedItemIdFromAllItems(std::int64_t id);
  // Removes every item (but the vault root) outside the keep set, without
  // leaving tombstones for them; saves once.
  void pruneItemsExcept(const std::set<std::int64_t>& keep);
  // Strips each of these items to its skeleton (id, title, children and its
  // created and updated times): no blocks, files, history, tags, links or
  // icon; its own attachment files are deleted. Saves once. For a sync copy
  // whose peer may see only the path to an item below.
  void reduceItemsToSkeletons(const std::set<std::int64_t>& ids);
  // Appends {"timestamp", "device", "changes"} to item's history when the
  // old and new versions or their parents' ids differ. Saves nothing.
  void addHistory(json::object& item, const json::object* oldItem, const json::object* newItem,
                  const json::object* oldParent, const json::object* newParent);
  // Masks one recorded value of the item's history (see history_timeline.h)
  // and saves; false, with nothing changed, when the item, the entry (at that
  // index with that timestamp) or the value is not there. A save that fails
  // puts the value back before the error leaves, so memory matches disk.
  bool maskHistoryValue(std::int64_t itemId, const HistoryValueRef& value);

  // The device name written into history entries and the clock of every
  // recorded time (see VaultContext).
  void setDeviceNameSource(std::function<std::string()> source) { context_.deviceName = std::move(source); }
  void setClock(const Clock& clock) { context_.clock = &clock; }
  // Candidates for new item ids (0 .. 2^32-1); generateNewItemId still skips taken ones.
  void setItemIdSource(std::function<std::int64_t()> source) { idSource_ = std::move(source); }
  std::int64_t now() const { return context_.clock->nowMs(); }
  const VaultContext& context() const { return context_; }

  // ---- Attached files and copies (vault_files.cpp) ----
  // Stored names pass the rule of attachment_leaf_name.h before any path is
  // built from them.

  // Seals the bytes as a new attachment under a new leaf name; none when no
  // name could be drawn. The document is not changed. The name stays this
  // process's (never swept as an orphan) until a save references it or a
  // discard removes it.
  std::optional<std::string> addFileBytes(ByteView bytes);
  std::optional<std::string> addFile(const std::filesystem::path& file);
  // addFileBytes in two halves, so that sealing and writing a large file can
  // run away from the vault's thread: sealAttachmentIn touches no vault (the
  // folder and the master key are the caller's copies) and leaves the new
  // file marked in flight; the vault then takes the name as addFileBytes
  // hands it out (adoptSealedAttachment), or dropSealedAttachments deletes
  // what no vault took (the vault closed meanwhile).
  static std::optional<std::string> sealAttachmentIn(const std::filesystem::path& folder, ByteView masterKey,
                                                     ByteView bytes);
  void adoptSealedAttachment(std::string leafName);
  static void dropSealedAttachments(const std::filesystem::path& folder,
                                    const std::vector<std::string>& leafNames) noexcept;
  // Deletes now the attachment files of a discarded edit that the document
  // does not reference; names outside the generated form are skipped.
  void discardAttachments(const std::vector<std::string>& leafNames) noexcept;
  // The plain bytes of an attachment (either envelope version).
  SecureBytes readVaultFile(std::string_view leafName) const;
  // Copies the item with its children (new ids, same attachment names, files
  // sealed under this vault's key) under parentId, recording each creation.
  // The files are written first and the items added last; on any error the
  // files this call created are removed, no item is added, and the error is
  // raised. None when the item is not live in the source; the nesting limit
  // is checked before anything is written.
  std::optional<std::int64_t> copyItemFromAnotherVault(Vault& source, std::int64_t id,
                                                       std::optional<std::int64_t> parentId);
  // The copy above, then the item is removed for good from the source.
  std::optional<std::int64_t> moveItemFromAnotherVault(Vault& source, std::int64_t id,
                                                       std::optional<std::int64_t> parentId);
  // A new folder with this vault's id, its document and the attachments the
  // document references, under a new master key with one password key file.
  // Key files, side files and stray files are not carried over.
  // "Folder <target> already exists".
  void cloneVault(const std::filesystem::path& target, std::string_view password);
  // The same under the 32-byte transfer key, without any key file.
  void cloneVaultForSync(const std::filesystem::path& target, ByteView transferKey);

  static std::vector<std::string> fieldTypes() { return {"text", "list", "totp"}; }
  // One-at-a-time hash of the id's UTF-16 code units, low 30 bits, never 0.
  static std::int64_t computeIdHash(std::string_view vaultId);
  // Compact JSON text of the document without transient keys: what save() seals.
  static std::string serializeForSave(const json::object& document, std::size_t sizeHint = 0);

 private:
  // The live item as stored, its history perhaps still packed: for the
  // walks that never read histories.
  json::object* storedItem(std::int64_t id) const;
  void reset(const std::filesystem::path& folder);
  // The indexes over the tree, after a change whose changed items were told
  // to the search index.
  void reindexTree();
  // save(); when it fails half-way (the disk, not a refusal), the document
  // is read back from the file, so memory never shows what was not stored.
  void saveOrReadBack();
  // Appends the item to the list, which holds the children of the live
  // parent (none: the top level), and indexes it without walking the rest
  // of the tree; the indexes then read as after reindexTree().
  json::object& appendIndexed(json::array& list, json::object item, std::optional<std::int64_t> parentId);
  // The item and every item below it changed.
  void forgetSearchTexts(const json::object& item) noexcept;
  // The walks behind the indexes (vault.cpp). indexItem indexes the item
  // and everything below it; countItem counts only its own tags, block
  // types and links in or out, and returns its list of children;
  // unindexItem forgets the item and everything below it; repointItem
  // points the index again at the item and everything below it, after
  // they moved.
  void indexItems(json::array& items, std::optional<std::int64_t> parent);
  void indexItem(json::object& item, std::optional<std::int64_t> parent);
  json::array* countItem(json::object& item, bool in);
  void unindexItem(json::object& item);
  void repointItem(json::object& item);
  void clearIndexes() noexcept;
  // Takes the live item out of the list that holds it. inStep: the indexes
  // over the rest of the tree were kept (a removal also forgot the item's
  // own); else the caller walks the tree again once it is whole (an id met
  // twice, a list that does not hold the indexed item). None when the item
  // or its parent is not found.
  struct DetachedItem {
    json::object item;
    bool inStep = true;
  };
  std::optional<DetachedItem> detachIndexed(std::int64_t id, bool removing);
  // Moves the live item, with everything below it, to the end of the list of
  // the parent (top level for none or not live) and leaves the indexes in
  // step; the moved item, or nullptr when it could not be detached.
  json::object* moveIndexed(std::int64_t id, std::optional<std::int64_t> newParentId);
  void replaceData(json::object&& document) noexcept;
  // Where the parsed document goes: a fresh arena when none is given.
  struct DocumentStorage {
    boost::json::storage_ptr storage;
    const DocumentArena* arena = nullptr;
  };
  void loadBlob(bool rewriteOldFormat, DocumentStorage prepared);
  json::array& childrenOf(std::optional<std::int64_t> parentId);
  // The level of a live parent (a top-level item is at 1); 0 for none.
  std::size_t levelOf(std::optional<std::int64_t> parentId) const;
  // Takes the item out of the list that holds it; none when not found.
  std::optional<json::object> detachItem(std::int64_t id);
  void queueFileDeletion(std::string leafName) { filesToDeleteAfterSave_.push_back(std::move(leafName)); }
  void deleteQueuedFiles() noexcept;
  // Attachment names referenced anywhere in the document.
  std::unordered_set<std::string> referencedAttachmentNames() const;
  // What the sweep keeps: the names the vault file on disk holds, those of
  // the document and those whose deletion waits for a save. Under the folder's lock.
  std::unordered_set<std::string> attachmentNamesToKeep() const;
  // Releases the handed-out names that the saved document now references.
  void settleHandedOutNames() noexcept;
  void settleHandedOutName(const std::string& leafName) noexcept;
  // Names already checked by the leaf-name rule.
  void deleteUnreferencedFiles(const std::vector<std::string>& names) noexcept;

  struct PendingSave;
  // The save in steps under way, if any, and the outcomes waiting for a save
  // that holds the change count they were asked at.
  std::unique_ptr<PendingSave> pending_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<SaveOutcome>>> awaited_;
  std::shared_ptr<SaveOutcome> askedInSteps_;
  std::uint64_t changes_ = 0;
  int savesInSteps_ = 0;
  int textRestarts_ = 0;
  void noteChange() noexcept { ++changes_; }
  // The save itself: text, seal, write, deletions after it.
  void saveNow();
  // Gives up the save in steps under way, if any.
  void dropPendingSave() noexcept;
  // Settles the outcomes asked up to `upTo`, with `error` when not null.
  void settleAwaited(std::uint64_t upTo, const std::exception_ptr& error) noexcept;
  // One share of the save in steps; throws what the save failed with.
  bool stepSave(std::chrono::steady_clock::time_point deadline);
  void settleHandedOutNames(const std::unordered_set<std::string>& referenced) noexcept;

  SecureBytes masterKey_;
  bool busy_ = false;
  bool readOnly_ = false;
  // The vault file this object last read or wrote, when known.
  std::optional<utils::FileStamp> fileStamp_;
  std::optional<std::string> idCache_;
  std::optional<std::int64_t> idHashCache_;
  std::filesystem::path path_;
  const DocumentArena* arena_ = nullptr;
  ItemSearchIndex searchIndex_;
  // How many walked items hold each tag and each block type, so that a
  // removal knows when one leaves tagSet or itemTypeSet.
  std::map<std::string, std::size_t, std::less<>> tagCounts_;
  std::map<std::string, std::size_t, std::less<>> typeCounts_;
  std::unordered_set<std::int64_t> itemsWithLinks_;
  // A walk since the last full one met an id twice: only a full walk then
  // tells which copy the indexes hold.
  bool idSeenTwice_ = false;
  std::size_t lastSaveItems_ = 0;  // the items it held; 0 when not known
  std::size_t textSizeHint() const noexcept;
  std::size_t lastSaveSize_ = 0;  // of the last text read or written: the next save reserves it
  std::uint64_t documentSerial_ = 0;
  std::vector<std::string> filesToDeleteAfterSave_;  // leaf names, checked by the name rule
  std::vector<std::string> handedOut_;               // addFile names no save or discard settled yet
  std::string deviceName() const;

  VaultContext context_;
  std::function<std::int64_t()> idSource_ = [] { return utils::randomInt(); };
};

}  // namespace ostrel

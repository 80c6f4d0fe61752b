/*
 * Answers an extension's requests from the open vaults. handle() checks the outer shape of a
 * request, then sends it by "op" to the method that builds the answer. search and fill share
 * blockMatches() and the same order of modes, so the block whose username search shows is the one
 * fill reads, as long as the vault has not changed. indexes_ and limiter_ carry over from one
 * request to the next. Searches, completed fills, unlock requests and refusals for the origin or a
 * protected password are handed to context_.record.
 */
#include "core/bridge/extension_request_handler.h"

#include <exception>

#include "core/bridge/extension_origin_match.h"
#include "core/errors.h"
#include "core/vault/document_arena.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_list.h"

namespace ostrel::bridge {
namespace {

constexpr std::size_t kRateLimiterPruneAt = 1024;

enum class MatchMode { host, registrableDomain };

bool blockMatches(const IndexedBlock& block, const std::string& pageHost, const std::string& origin, MatchMode mode) {
  if (!block.host || !schemeAllows(origin, block.info.url)) return false;
  if (mode == MatchMode::host) return hostMatches(pageHost, *block.host);
  const std::optional<std::string> page = registrableDomainForHost(pageHost);
  // Both domains must be present: two hosts without one, such as two IPv4 addresses, would
  // otherwise compare as equal.
  return page && block.registrableDomain && *page == *block.registrableDomain;
}

// The text under the key, the empty text when absent; FormatError for another kind.
std::string textOrEmpty(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value) return {};
  if (!value->is_string()) throw FormatError("\"" + std::string(key) + "\" is not a text");
  return std::string(value->get_string());
}

}  // namespace

// With a fill at 10000, a call at 11999 is refused and one at 12000 is allowed. A refusal leaves
// the stored time alone, so repeated tries do not push the wait further out.
bool FillRateLimiter::allow(std::string_view pairingId, const ParsedEntryId& entry, std::int64_t nowMs) {
  std::string key = std::string(pairingId) + "|" + encodeEntryId(entry.vaultIdHash, entry.itemId);
  const auto found = lastFill_.find(key);
  if (found != lastFill_.end() && nowMs - found->second < kFillIntervalMs) return false;
  // Slots older than the interval limit nothing: they go, so the map stays small.
  if (lastFill_.size() >= kRateLimiterPruneAt)
    std::erase_if(lastFill_, [nowMs](const auto& slot) { return nowMs - slot.second >= kFillIntervalMs; });
  lastFill_[std::move(key)] = nowMs;
  return true;
}

bool ExtensionRequestHandler::asksToUnlock(const json::object& request) noexcept {
  const json::value* op = request.if_contains("op");
  return op && op->is_string() && op->get_string() == "unlock_request";
}

ExtensionResponse ExtensionRequestHandler::handle(const PairedExtension& pairing, const json::object& request,
                                                  bool unlockPrompted) {
  // Tells an absent op from an empty one in the answer: "Unknown op: null" against "Unknown op: ".
  const bool hasOp = request.contains("op");
  const std::string op = textOrEmpty(request, "op");
  const std::string origin = textOrEmpty(request, "origin");
  static const json::object kNoArgs;
  const json::object* args = &kNoArgs;
  if (const json::value* value = request.if_contains("args")) {
    if (!value->is_object()) throw FormatError("\"args\" is not an object");
    args = &value->get_object();
  }
  // Begins after the checks above, whose FormatError must reach the caller. One thrown inside, as
  // for an "entryId" that is not a text, becomes the "internal" answer.
  try {
    if (op == "ping") return ExtensionResponse::ok({{"ts", context_.clock->nowMs()}});
    if (op == "status") return status();
    if (op == "search") return search(pairing, origin);
    if (op == "fill") return fill(pairing, origin, *args);
    if (op == "unlock_request") return unlockRequest(pairing, origin, unlockPrompted);
    return ExtensionResponse::failure("unsupported", "Unknown op: " + (hasOp ? op : std::string("null")));
  } catch (const std::exception& e) {
    return ExtensionResponse::failure("internal", std::string("Internal error: ") + e.what());
  }
}

bool ExtensionRequestHandler::locked() const { return context_.appLocked && context_.appLocked(); }

void ExtensionRequestHandler::record(const PairedExtension& pairing, ExtensionActivityKind kind,
                                     std::optional<std::string> origin, std::optional<std::string> entryTitle,
                                     std::optional<std::string> detail) {
  if (!context_.record) return;
  context_.record({context_.clock->nowMs(), kind, pairing.pairingId, pairing.label, std::move(origin),
                   std::move(entryTitle), std::move(detail)});
}

ExtensionResponse ExtensionRequestHandler::status() {
  json::array vaults;
  if (!locked()) {
    for (Vault* vault : context_.vaults->vaults())
      vaults.push_back(json::object{{"id", std::to_string(vault->idHash())}, {"name", vault->name()}});
  }
  // Taken before the array is moved into the answer. "locked" is thus true both under the app lock
  // and with no vault open; this answer does not tell the two apart.
  const bool none = vaults.empty();
  return ExtensionResponse::ok({{"locked", none}, {"vaults", std::move(vaults)}});
}

ExtensionResponse ExtensionRequestHandler::search(const PairedExtension& pairing, const std::string& origin) {
  if (locked()) return ExtensionResponse::failure("locked", "The app is locked.");
  if (context_.vaults->isEmpty()) return ExtensionResponse::failure("locked", "No vaults are open.");
  indexes_.keepOnly(context_.vaults->idHashes());
  json::array matches;
  // An origin without a usable host gives an empty list, not an error.
  if (const std::optional<std::string> pageHost = extractHost(origin)) {
    for (MatchMode mode : {MatchMode::host, MatchMode::registrableDomain}) {
      for (Vault* vault : context_.vaults->vaults()) {
        for (const IndexedItem& item : indexes_.itemsOf(*vault)) {
          for (const IndexedBlock& block : item.blocks) {
            if (!blockMatches(block, *pageHost, origin, mode)) continue;
            matches.push_back(json::object{{"entryId", encodeEntryId(vault->idHash(), item.itemId)},
                                           {"title", item.title},
                                           {"username", block.info.username},
                                           {"url", block.info.url},
                                           {"vaultName", vault->name()}});
            // One match per item, though several of its blocks may fit: the first in index order
            // lends the username and URL.
            break;
          }
        }
      }
      // Registrable-domain matches only when no host matched anywhere.
      if (!matches.empty()) break;
    }
  }
  record(pairing, ExtensionActivityKind::search, origin, std::nullopt, std::to_string(matches.size()) + " match(es)");
  return ExtensionResponse::ok({{"matches", std::move(matches)}});
}

ExtensionResponse ExtensionRequestHandler::fill(const PairedExtension& pairing, const std::string& origin,
                                                const json::object& args) {
  if (locked()) return ExtensionResponse::failure("locked", "The app is locked.");
  const std::string entryIdText = textOrEmpty(args, "entryId");
  std::vector<std::string> requested;
  if (const json::value* fields = args.if_contains("fields")) {
    if (!fields->is_array()) throw FormatError("\"fields\" is not a list");
    for (const json::value& name : fields->get_array())
      if (name.is_string()) requested.emplace_back(name.get_string());
  }
  const std::optional<ParsedEntryId> entry = parseEntryId(entryIdText);
  if (!entry) return ExtensionResponse::failure("entry_not_found", "Bad entryId");
  // Counted before the vault lookup and the origin check, so a try that is then denied uses up the
  // slot as well: a second one within two seconds gets "rate_limited". The monotonic clock keeps a
  // change of the system time from stretching or shortening the wait.
  if (!limiter_.allow(pairing.pairingId, *entry, context_.clock->monotonicMs()))
    return ExtensionResponse::failure("rate_limited", "Too many fills on this entry.");
  Vault* vault = context_.vaults->byIdHash(entry->vaultIdHash);
  if (!vault) return ExtensionResponse::failure("locked", "Vault is not open.");
  indexes_.keepOnly(context_.vaults->idHashes());
  const IndexedItem* item = indexes_.find(*vault, entry->itemId);
  const json::object* live = item ? vault->findItem(entry->itemId) : nullptr;
  if (!item || !live) return ExtensionResponse::failure("entry_not_found", "Entry not found.");

  // The block search would offer: host matches first, then registrable domain.
  const IndexedBlock* chosen = nullptr;
  if (const std::optional<std::string> pageHost = extractHost(origin)) {
    for (MatchMode mode : {MatchMode::host, MatchMode::registrableDomain}) {
      for (const IndexedBlock& block : item->blocks)
        if (!chosen && blockMatches(block, *pageHost, origin, mode)) chosen = &block;
      if (chosen) break;
    }
  }
  // The entry id comes from the request itself, so knowing an id is not enough: the origin has to
  // fit the item again here, whatever an earlier search returned.
  if (!chosen) {
    record(pairing, ExtensionActivityKind::deny, origin, item->title, "origin_mismatch");
    return ExtensionResponse::failure("origin_mismatch", "Origin does not match this entry.");
  }

  bool wantUsername = false;
  bool wantPassword = false;
  std::string detail;
  // detail lists the names as asked, unknown ones too: for "username" and "notes" it reads
  // "username,notes" while the answer holds the username alone.
  for (const std::string& name : requested) {
    wantUsername = wantUsername || name == "username";
    wantPassword = wantPassword || name == "password";
    detail += (detail.empty() ? "" : ",") + name;
  }
  // The password leaves in this answer: its storage is wiped when released,
  // and the message made from it for sending shares that storage.
  json::object fields(makeDocumentStorage());
  if (wantUsername) fields["username"] = chosen->info.username;
  if (wantPassword) {
    std::string password;
    // Three cases: a protected password comes only from what the user revealed, a plain one from
    // the live document, and a block without a password field yields the empty text.
    if (chosen->info.passwordProtected && chosen->info.passwordFieldId) {
      std::optional<SecureBytes> revealed;
      if (context_.revealedPassword)
        revealed = context_.revealedPassword(entry->vaultIdHash, entry->itemId, *chosen->info.passwordFieldId);
      // The whole answer fails, a requested username included. Without the callback nothing counts
      // as revealed.
      if (!revealed || revealed->empty()) {
        record(pairing, ExtensionActivityKind::deny, origin, item->title, "password_field_protected");
        return ExtensionResponse::failure("decryption_failed",
                                          "Password field is locked; reveal it once in the app first.");
      }
      password.assign(reinterpret_cast<const char*>(revealed->data()), revealed->size());
    } else if (chosen->info.passwordFieldId) {
      const json::value* blocks = live->if_contains(doc::kFieldsBlocks);
      const json::value& block = blocks->get_array().at(chosen->blockIndex);
      for (const json::value& field : block.get_object().at(doc::kFields).get_array()) {
        if (!field.is_object()) continue;
        const json::value* id = field.get_object().if_contains(doc::kId);
        // An id that is not an integer converts to none and cannot equal passwordFieldId, which is
        // set in this branch.
        if (!id || jsonToInt64(*id) != chosen->info.passwordFieldId) continue;
        const json::value* value = field.get_object().if_contains(doc::kValue);
        if (value && value->is_string()) password = std::string(value->get_string());
        break;
      }
    }
    fields["password"] = password;
    secureWipe(password.data(), password.size());
  }
  record(pairing, ExtensionActivityKind::fill, origin, item->title, detail);
  // Built on the storage of fields, because a move between objects on different storage copies the
  // content, which would leave the password in ordinary memory.
  json::object result(fields.storage());
  result["fields"] = std::move(fields);
  return ExtensionResponse::ok(std::move(result));
}

// Changes no lock state: the caller has tried to show the lock screen beforehand, and its outcome
// is passed on.
ExtensionResponse ExtensionRequestHandler::unlockRequest(const PairedExtension& pairing, const std::string& origin,
                                                         bool prompted) {
  record(pairing, ExtensionActivityKind::unlockRequest, origin, std::nullopt, std::nullopt);
  return ExtensionResponse::ok({{"prompted", prompted}});
}

}  // namespace ostrel::bridge

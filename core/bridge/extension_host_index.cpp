/*
 * Flattens a vault's item tree into a list of items that have a website block, and answers lookups
 * by item id from it. walk goes down the tree, indexItem reads one item, and extractWebsiteFields
 * recognises the fields of a block by their labels. VaultHostIndex keeps the result with the vault
 * revision it was built from, and BridgeHostIndexes holds one such index per vault. The references
 * and pointers handed out lead into these stored lists, so a later rebuild or keepOnly can
 * invalidate them.
 */
#include "core/bridge/extension_host_index.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/bridge/extension_origin_match.h"
#include "core/crypto/field_password_crypto.h"
#include "core/errors.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel::bridge {
namespace {

// Labels are compared exactly after normalisedLabel, so entries in these three tables must be
// written in lower case and without outer blanks, or they can never match.
constexpr std::array<std::string_view, 11> kUrlLabels = {"url",
                                                         "web url",
                                                         "web site",
                                                         "website",
                                                         "site",
                                                         "web site address",
                                                         "site web",
                                                         "adresse du site web",
                                                         "url du webmail",
                                                         "адрес сайта",
                                                         "веб-адрес"};
// The French label appears with both the straight and the typographic apostrophe, because
// normalising does not make them equal.
constexpr std::array<std::string_view, 11> kUsernameLabels = {
    "login", "user name",        "username", "email",    "identifiant", "nom d'utilisateur", "nom d\u2019utilisateur",
    "логин", "имя пользователя", "e-mail",   "эл. почта"};
constexpr std::array<std::string_view, 3> kPasswordLabels = {"password", "mot de passe", "пароль"};

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& set, std::string_view label) {
  return std::find(set.begin(), set.end(), label) != set.end();
}

// Trimmed, with ASCII and the Cyrillic capitals of the labels above lower-cased.
std::string normalisedLabel(std::string_view label) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!label.empty() && blank(label.front())) label.remove_prefix(1);
  while (!label.empty() && blank(label.back())) label.remove_suffix(1);
  // Works on UTF-8 bytes and needs no locale. "Р" (D0 A0) becomes D1 80, while "П" (D0 9F) becomes
  // D0 BF, because the lower-case letters straddle two lead bytes.
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    const auto c = static_cast<unsigned char>(label[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (c == 0xD0 && i + 1 < label.size()) {
      // U+0410..U+042F: U+0410..U+041F lower to D0 B0..BF, U+0420..U+042F to D1 80..8F.
      const auto next = static_cast<unsigned char>(label[i + 1]);
      if (next >= 0x90 && next <= 0x9F) {
        out += static_cast<char>(0xD0);
        out += static_cast<char>(next + 0x20);
      } else if (next >= 0xA0 && next <= 0xAF) {
        out += static_cast<char>(0xD1);
        out += static_cast<char>(next - 0x20);
      } else {
        // Other D0 pairs, such as letters already in lower case, are copied unchanged.
        out += static_cast<char>(c);
        out += static_cast<char>(next);
      }
      // The second byte of the pair was handled above, so it is skipped here.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The view points into the JSON object and lasts only as long as that value is unchanged. A
// missing key, another type and an empty text all look the same to the caller.
std::string_view textOf(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

const json::array* listOf(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value && value->is_array() ? &value->get_array() : nullptr;
}

std::optional<std::int64_t> itemIdOf(const json::object& item) {
  const json::value* id = item.if_contains(doc::kId);
  return id ? jsonToInt64(*id) : std::nullopt;
}

IndexedItem indexItem(const json::object& item) {
  IndexedItem indexed;
  // An item without a usable id is still listed, under id 0.
  indexed.itemId = itemIdOf(item).value_or(0);
  const json::value* title = item.if_contains(doc::kTitle);
  // A missing or null title reads as empty; another type throws, and walk then leaves the item
  // out.
  if (title && !title->is_null() && !title->is_string()) throw FormatError("item title is not a text");
  indexed.title = std::string(textOf(item, doc::kTitle));
  if (const json::array* blocks = listOf(item, doc::kFieldsBlocks)) {
    for (std::size_t i = 0; i < blocks->size(); ++i) {
      if (!(*blocks)[i].is_object()) continue;
      std::optional<WebsiteBlockInfo> info = extractWebsiteFields((*blocks)[i].get_object());
      // A block whose URL field is present but empty is dropped here.
      if (!info || info->url.empty()) continue;
      // i is the position in the raw array, skipped blocks included: if only the third block has a
      // website, blockIndex is 2.
      IndexedBlock block{i, std::move(*info), std::nullopt, std::nullopt};
      block.host = extractHost(block.info.url);
      // When no host can be read from the URL, the block stays in the list with both optionals
      // empty. The domain also stays empty if the public suffix rules were not loaded when the
      // index was built.
      if (block.host) block.registrableDomain = registrableDomainForHost(*block.host);
      indexed.blocks.push_back(std::move(block));
    }
  }
  return indexed;
}

void walk(const json::array& list, std::vector<IndexedItem>& into) {
  for (const json::value& element : list) {
    if (!element.is_object()) continue;
    // The Bin is skipped together with everything below it, since the continue comes before the
    // descent into children.
    const json::object& item = element.get_object();
    // Items in the Bin were thrown away: never offered to a page.
    if (itemIdOf(item) == doc::kBinItemId) continue;
    try {
      IndexedItem indexed = indexItem(item);
      if (!indexed.blocks.empty()) into.push_back(std::move(indexed));
    } catch (const std::exception&) {
      // An item whose fields cannot be read is not offered.
    }
    // Outside the try block, so the children of an unreadable or website-less item are still
    // visited.
    if (const json::array* children = listOf(item, doc::kItems)) walk(*children, into);
  }
}

}  // namespace

std::optional<WebsiteBlockInfo> extractWebsiteFields(const json::object& block) {
  const json::array* fields = listOf(block, doc::kFields);
  if (!fields) return std::nullopt;
  std::optional<std::string> url;
  std::string username;
  std::optional<std::int64_t> passwordFieldId;
  bool passwordProtected = false;
  for (const json::value& element : *fields) {
    if (!element.is_object()) continue;
    const json::object& field = element.get_object();
    const std::string label = normalisedLabel(textOf(field, doc::kLabel));
    const std::string_view value = textOf(field, doc::kValue);
    // The first URL label wins even if its value is empty, because url is then set. The username
    // differs: an empty one is passed over, and a later username field may still fill it.
    if (!url && isOneOf(kUrlLabels, label)) {
      url = std::string(value);
    } else if (username.empty() && isOneOf(kUsernameLabels, label)) {
      username = std::string(value);
    } else if (!passwordFieldId && isOneOf(kPasswordLabels, label)) {
      // A password field with a missing or null id is ignored, so a later one can take its place.
      // Only the id and the protected mark are kept; the password itself is not copied into the
      // index.
      if (const json::value* id = field.if_contains(doc::kId); id && !id->is_null()) {
        passwordFieldId = jsonToInt64(*id);
        if (!passwordFieldId) throw FormatError("password field id is not an integer");
        passwordProtected = value.starts_with(kFieldProtectedPrefix);
      }
    }
  }
  if (!url) return std::nullopt;
  return WebsiteBlockInfo{std::move(*url), std::move(username), passwordFieldId, passwordProtected};
}

const std::vector<IndexedItem>& VaultHostIndex::items(Vault& vault) {
  // An item handed out live may have changed without a word: read afresh.
  if (revision_ == vault.searchRevision() && !vault.hasLiveItemsOut()) return items_;
  items_.clear();
  positions_.clear();
  if (const json::array* top = listOf(vault.data, doc::kItems)) walk(*top, items_);
  // emplace keeps the first entry for an id, so of two items sharing one, find returns the earlier
  // in tree order.
  for (std::size_t i = 0; i < items_.size(); ++i) positions_.emplace(items_[i].itemId, i);
  // revision_ starts empty, which equals no revision, so the first call always builds the list.
  revision_ = vault.searchRevision();
  return items_;
}

const IndexedItem* VaultHostIndex::find(Vault& vault, std::int64_t itemId) {
  // Refreshes the list first, since positions_ holds indexes into items_ and both must come from
  // the same build.
  items(vault);
  const auto found = positions_.find(itemId);
  return found == positions_.end() ? nullptr : &items_[found->second];
}

const std::vector<IndexedItem>& BridgeHostIndexes::itemsOf(Vault& vault) {
  // The first request for a vault creates an empty index under its id hash, which items then
  // fills.
  return byVault_[vault.idHash()].items(vault);
}

const IndexedItem* BridgeHostIndexes::find(Vault& vault, std::int64_t itemId) {
  return byVault_[vault.idHash()].find(vault, itemId);
}

void BridgeHostIndexes::keepOnly(const std::vector<std::int64_t>& openIdHashes) {
  const std::unordered_set<std::int64_t> open(openIdHashes.begin(), openIdHashes.end());
  // Closed vaults' indexes are freed with the titles, URLs and usernames they hold.
  std::erase_if(byVault_, [&](const auto& entry) { return !open.contains(entry.first); });
}

}  // namespace ostrel::bridge

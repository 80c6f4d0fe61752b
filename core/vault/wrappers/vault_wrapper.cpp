/*
 * Gives typed access to the root of a vault document: its items, its removal times and its
 * metadata. items(), deletedItems() and setDefaultLogin() may add a missing container to the root,
 * which can invalidate references taken earlier, while created() and defaultLogin() leave the
 * document as it is.
 */
#include "core/vault/wrappers/vault_wrapper.h"

#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/vault/vault_document.h"

namespace ostrel {

json::array& VaultWrapper::items() const { return utils::getOrCreateList(object(), doc::kItems); }

json::object& VaultWrapper::deletedItems() const {
  auto& tombstones = utils::getOrCreateMap(object(), doc::kDeletedItems);
  for (auto& member : tombstones) {
    auto& v = member.value();
    // Values already int64 are left alone, so a repeated call rewrites nothing.
    if (v.is_int64()) continue;
    const auto ms = jsonToInt64(v);
    if (!ms)
      throw FormatError("\"deleted_items\" value for \"" + std::string(member.key()) + "\" must be an integer, found " +
                        jsonKindName(v));
    // Replaces the value in place without adding or removing a key, so the loop's iterators stay
    // valid.
    v = *ms;
  }
  return tombstones;
}

std::optional<std::int64_t> VaultWrapper::created() const {
  const auto* metadata = findMember(object(), doc::kMetadata);
  if (!metadata) return std::nullopt;
  // Metadata goes through requireObject() here, whereas defaultLogin() reads metadata of another
  // kind as none.
  return optInt64(requireObject(*metadata, doc::kMetadata), doc::kCreated);
}

std::string VaultWrapper::getCreated(const DateConverter& dates) const {
  const auto t = created();
  return t ? dates.timestampToDatetime(*t) : std::string();
}

std::optional<std::string> VaultWrapper::defaultLogin() const {
  const auto* metadata = findMember(object(), doc::kMetadata);
  if (!metadata || !metadata->is_object()) return std::nullopt;
  const auto* v = metadata->get_object().if_contains(doc::kDefaultLogin);
  // Anything but a non-empty text reads as no default login.
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string().data(), v->get_string().size());
}

void VaultWrapper::setDefaultLogin(std::optional<std::string_view> login) const {
  auto& metadata = utils::getOrCreateMap(object(), doc::kMetadata);
  // An empty login takes the erase branch, the same as none.
  if (login && !login->empty())
    metadata[doc::kDefaultLogin] = *login;
  else
    eraseKey(metadata, doc::kDefaultLogin);
}

}  // namespace ostrel

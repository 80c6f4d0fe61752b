/*
 * Builds, reads and re-finds one attached-file entry of an item. A view either points at an entry
 * inside a document or owns a new one, and both constructors remember the entry's name at that
 * moment. reattach() relies on that remembered name once the old pointer may have gone stale.
 */
#include "core/vault/wrappers/vault_file_wrapper.h"

#include "core/errors.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

namespace {
// Gives none where name() would raise, so a view can still be made over an entry whose name is
// missing or not a text.
std::optional<std::string> lenientName(const json::object& entry) {
  const auto* v = entry.if_contains(doc::kName);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string().data(), v->get_string().size());
}

std::string_view lastPart(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
}  // namespace

VaultFileWrapper::VaultFileWrapper(json::object& entry) : slot_(entry), rememberedName_(lenientName(entry)) {}

// slot_ is declared before rememberedName_ and so is initialised first; the name is read from the
// slot because the argument has already been moved from.
VaultFileWrapper::VaultFileWrapper(json::object&& owned)
    : slot_(std::move(owned)), rememberedName_(lenientName(slot_.get())) {}

VaultFileWrapper VaultFileWrapper::fromParams(std::string_view name, std::string_view title, std::string_view type) {
  json::object entry;
  entry[doc::kName] = name;
  entry[doc::kTitle] = title;
  entry[doc::kType] = type;
  return VaultFileWrapper(std::move(entry));
}

VaultFileWrapper VaultFileWrapper::fromPath(std::string_view sourcePath, std::string_view storedName) {
  // "/tmp/Report.final.PDF" gives title "Report" and type "pdf"; "README" gives "README" and
  // "readme". For ".bashrc" the title is empty, so title() answers "file", and the type is
  // "bashrc".
  const std::string_view base = lastPart(sourcePath);
  const auto firstDot = base.find('.');
  const auto lastDot = base.rfind('.');
  const std::string_view title = firstDot == std::string_view::npos ? base : base.substr(0, firstDot);
  const std::string_view extension = lastDot == std::string_view::npos ? base : base.substr(lastDot + 1);
  // A Linux file name is bytes, not necessarily UTF-8.
  return fromParams(lastPart(storedName), utils::toValidUtf8(title), utils::toLowerText(extension));
}

std::string VaultFileWrapper::name() const {
  const auto v = optString(object(), doc::kName);
  if (!v) throw FormatError("file entry without \"name\"");
  return *v;
}

std::string VaultFileWrapper::title() const {
  auto v = optString(object(), doc::kTitle);
  if (!v || utils::isEmptyStr(std::string_view(*v))) return std::string(kDefaultFileTitle);
  return *v;
}

void VaultFileWrapper::setTitle(std::string_view title) const { object()[doc::kTitle] = title; }

std::string VaultFileWrapper::type() const {
  const auto v = optString(object(), doc::kType);
  if (!v) throw FormatError("file entry without \"type\"");
  return *v;
}

std::string VaultFileWrapper::toString() const {
  return "VaultFileWrapper name: " + name() + ", type: " + type() + ", title: " + title();
}

// The name is the one seen at construction, so a view made over a nameless entry can't be
// reattached. On false the slot keeps its old pointer, which must not be used if the holding array
// has changed.
bool VaultFileWrapper::reattach(const ItemWrapper& item) {
  if (!rememberedName_) return false;
  auto found = item.getFile(*rememberedName_);
  if (!found) return false;
  // Also releases an object the view still owned.
  slot_.rebind(found->object());
  return true;
}

}  // namespace ostrel

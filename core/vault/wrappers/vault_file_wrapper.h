#pragma once

// View over one attached-file entry of an item. See view_lifetime.h.

#include "core/vault/wrappers/view_lifetime.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class ItemWrapper;

inline constexpr std::string_view kDefaultFileTitle = "file";

class VaultFileWrapper {
 public:
  explicit VaultFileWrapper(json::object& entry);

  // Views owning a new entry; put it into "files" with takeObject().
  static VaultFileWrapper fromParams(std::string_view name, std::string_view title, std::string_view type);
  // "name" is the last "/" part of storedName; of the last "/" part of
  // sourcePath, "title" is the text before its first "." and "type" the text
  // after its last ".", lower-cased (the whole part when it has no ".").
  static VaultFileWrapper fromPath(std::string_view sourcePath, std::string_view storedName);

  json::object& object() const noexcept { return slot_.get(); }
  json::object takeObject() { return slot_.take(); }

  std::string name() const;   // stored leaf name; FormatError when absent
  std::string title() const;  // "file" when absent, empty or blank
  void setTitle(std::string_view title) const;
  std::string type() const;  // lower-case extension; FormatError when absent

  // "VaultFileWrapper name: <name>, type: <type>, title: <title>"
  std::string toString() const;

  std::optional<std::string> rememberedName() const { return rememberedName_; }
  bool reattach(const ItemWrapper& item);

 private:
  explicit VaultFileWrapper(json::object&& owned);

  detail::ObjectSlot slot_;
  std::optional<std::string> rememberedName_;
};

}  // namespace ostrel

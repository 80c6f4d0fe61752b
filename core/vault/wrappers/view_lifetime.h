#pragma once

// Lifetime of the document views (ItemWrapper, FieldsBlockWrapper,
// FieldWrapper, VaultFileWrapper, VaultWrapper).
//
// A view holds a pointer to one JSON object where it lies in the document
// (or in an item copy a screen edits) and never copies it: every change made
// through a view is a change of that object, every read sees its current
// state.
//
// Boost.JSON keeps array elements and object members by value, so inserting
// into or removing from a container may move every element of THAT container
// to a new address. Therefore:
//  - A view stays valid while its own object changes (keys added, arrays
//    below it growing), but NOT after the array or object that holds its
//    object changes (an item added to its parent's "items", a block appended
//    to "fields_blocks", a key added to the parent object).
//  - References returned by a view (items(), tags(), fields(), ...) follow
//    the same rule: valid until their holder object gains or loses a key.
//  - Make views for one operation and drop them. State that outlives a
//    change (selections, indexes, screens) keeps ids or VaultItem addresses,
//    never views or pointers, and re-finds the object afterwards:
//    findItemById (core/vault/vault_document.h), the views' get...Wrapper
//    lookups, or the view's reattach(), which re-finds the object by the id
//    or name remembered when the view was made.
//
// Views are plain values; copying a view copies the pointer. Views made by
// create()/fromParams()/fromPath() own a new object until the caller takes
// it with takeObject() and puts it into a document.

#include "core/utils/json_access.h"

#include <memory>

namespace ostrel::detail {

// The pointer a view wraps, optionally owning a new object.
class ObjectSlot {
 public:
  explicit ObjectSlot(json::object& object) noexcept : object_(&object) {}
  explicit ObjectSlot(json::object&& owned)
      : owned_(std::make_shared<json::object>(std::move(owned))), object_(owned_.get()) {}

  json::object& get() const noexcept { return *object_; }
  void rebind(json::object& object) noexcept {
    object_ = &object;
    owned_.reset();
  }
  // Moves a new object out of a view that owns it (the view then wraps an
  // empty object); for a view over a document object, a deep copy.
  json::object take() {
    if (owned_) return std::move(*owned_);
    return json::object(*object_);
  }

 private:
  std::shared_ptr<json::object> owned_;
  json::object* object_;
};

}  // namespace ostrel::detail

#pragma once

#include <QString>

namespace ostrel {

// The item tree's operations that other parts reach through the controller's
// items-tree key while the tree is built.
class ItemsTreeState {
 public:
  virtual ~ItemsTreeState() = default;
  // Nothing for an empty tag; else shows the tag's row in the Tags tab.
  virtual void focusTagInByTagsTab(const QString& tag) = 0;
};

}  // namespace ostrel

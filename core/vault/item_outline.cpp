/*
 * Flattens a document's item tree into rows, using an explicit stack so that a deep tree costs no
 * call depth. itemOutline starts from the top-level items, and a row is written when its item is
 * popped, after the item's children were pushed. Since the last item pushed comes out first, the
 * roots and the sorted children go on in reverse. childrenOf reads a missing or wrongly typed list
 * as empty, so nothing here throws on odd entries.
 */
#include "core/vault/item_outline.h"

#include <algorithm>
#include <utility>

#include "core/utils/text.h"
#include "core/vault/vault_document.h"

namespace ostrel {

namespace {

std::vector<const json::object*> childrenOf(const json::object& item) {
  std::vector<const json::object*> out;
  if (const json::value* items = item.if_contains(doc::kItems); items && items->is_array())
    for (const json::value& child : items->get_array())
      if (child.is_object()) out.push_back(&child.get_object());
  return out;
}

std::string titleOf(const json::object& item) {
  const json::value* title = item.if_contains(doc::kTitle);
  return title && title->is_string() ? std::string(title->get_string()) : std::string();
}

bool isVaultRoot(const json::object& item) {
  const json::value* flag = item.if_contains(doc::kIsVault);
  return flag && flag->is_bool() && flag->get_bool();
}

}  // namespace

std::vector<ItemOutlineRow> itemOutline(const json::object& document) {
  std::vector<std::pair<const json::object*, int>> stack;
  const std::vector<const json::object*> roots = childrenOf(document);
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    if (!isVaultRoot(**it)) stack.emplace_back(*it, 0);
  std::vector<ItemOutlineRow> rows;
  while (!stack.empty()) {
    const auto [item, depth] = stack.back();
    stack.pop_back();
    std::vector<std::pair<std::u16string, const json::object*>> children;
    for (const json::object* child : childrenOf(*item))
      children.emplace_back(utils::lowerCaseSortKey(titleOf(*child)), child);
    // Stable, so that titles differing just in case, such as "Mail" and "mail", keep the
    // document's order.
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(it->second, depth + 1);
    rows.push_back({idOrZero(*item), titleOf(*item), depth, !children.empty()});
  }
  return rows;
}

}  // namespace ostrel

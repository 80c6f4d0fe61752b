/*
 * Runs a toggle attempt through the owner's callbacks, which are copied out of the rule first. The
 * holder's alive is asked after mayToggle and again at the end, and a tap goes on to onHeaderTap
 * only if the outcome is not gone.
 */
#include "app/main_screen/expansion_toggle.h"

namespace ostrel {

ExpansionToggle toggleExpansion(const ExpansionRule& rule, const ExpansionHolder& holder) {
  // Copies: the owner may replace its rule from inside its own callbacks.
  const auto mayToggle = rule.mayToggle;
  const auto onExpansionChanged = rule.onExpansionChanged;
  const bool toggled = !mayToggle || mayToggle(holder.expanded());
  // mayToggle may have taken the holder away; its flag must not be read or set then.
  if (!holder.alive()) return ExpansionToggle::gone;
  if (toggled) holder.setExpanded(!holder.expanded());
  if (onExpansionChanged) onExpansionChanged(holder.expanded());
  if (!holder.alive()) return ExpansionToggle::gone;
  return toggled ? ExpansionToggle::toggled : ExpansionToggle::refused;
}

ExpansionToggle tapExpansionHeader(const ExpansionRule& rule, const ExpansionHolder& holder) {
  // Copied before the attempt, whose callbacks may replace the rule.
  const auto onHeaderTap = rule.onHeaderTap;
  const ExpansionToggle outcome = toggleExpansion(rule, holder);
  if (outcome != ExpansionToggle::gone && onHeaderTap) onHeaderTap();
  return outcome;
}

void expandFromOutside(const ExpansionRule& rule, const ExpansionHolder& holder) {
  if (!holder.expanded()) toggleExpansion(rule, holder);
}

bool treeRowMayToggle(bool expanded, bool selected, bool hasChildRows) {
  if (expanded && !selected) return false;
  return hasChildRows;
}

}  // namespace ostrel

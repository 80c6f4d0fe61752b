#pragma once

#include <functional>

namespace ostrel {

// The toggle rule of every expandable row, the rows of the item tree among
// them: the owner's mayToggle decides each toggle;
// onExpansionChanged hears every attempt, a refused one too, with the flag as
// it then stands; a header tap is the attempt followed by onHeaderTap; an
// expand from outside is an attempt on a collapsed row only.
struct ExpansionRule {
  // Given the current flag; true lets the toggle happen. None: every toggle does.
  std::function<bool(bool expanded)> mayToggle;
  std::function<void(bool expanded)> onExpansionChanged;
  std::function<void()> onHeaderTap;
};

// What the rule acts on. An owner's callback may take the holder away:
// alive tells whether it is still there.
struct ExpansionHolder {
  std::function<bool()> expanded;
  std::function<void(bool expanded)> setExpanded;
  std::function<bool()> alive;
};

enum class ExpansionToggle { toggled, refused, gone };

// One toggle attempt, reported to onExpansionChanged.
ExpansionToggle toggleExpansion(const ExpansionRule& rule, const ExpansionHolder& holder);
// A tap on the header: the attempt, then onHeaderTap while the holder lives.
ExpansionToggle tapExpansionHeader(const ExpansionRule& rule, const ExpansionHolder& holder);
// Opens a collapsed holder through the rule (so mayToggle applies); does
// nothing on an open one.
void expandFromOutside(const ExpansionRule& rule, const ExpansionHolder& holder);

// A tree row's answer to mayToggle: a click on an open row that is not
// selected only selects it; otherwise a row with child rows toggles.
bool treeRowMayToggle(bool expanded, bool selected, bool hasChildRows);

}  // namespace ostrel

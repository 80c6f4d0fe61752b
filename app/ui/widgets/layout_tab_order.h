#pragma once

class QWidget;

namespace ostrel {

// A widget made after its page was built (a field's editor made again after
// a change of type, a moved row) joins the end of its window's Tab chain, and
// a row moved in its layout keeps its old place in it: Tab then leaves the
// visible order. These put a page's chain back in the order its layouts show.

// Orders the Tab chain of the focusable widgets inside `root` as its layouts
// place them (a widget outside any layout after those of its parent's
// layout), right after `root` itself in the window's chain.
void orderTabChainByLayout(QWidget* root);

// Marks `root` as a page whose Tab chain follows its layouts, and orders it.
void keepTabChainInLayoutOrder(QWidget* root);

// Called by a part of a page that made some of its widgets again: orders the
// nearest marked page around it, if any, once the events already waiting are
// handled.
void partRebuilt(QWidget* part);

}  // namespace ostrel

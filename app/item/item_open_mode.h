#pragma once

namespace ostrel {

// How the item screen, the item page, its block cards and field rows show an
// item.
enum class ItemOpenMode { view, edit, history };

}  // namespace ostrel

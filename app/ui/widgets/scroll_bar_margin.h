#pragma once

class QScrollArea;

namespace ostrel {

// While the page's vertical bar shows, its content's layout gives the bar the
// bar's width of its right margin: the bar stands in the margin and the
// content keeps the width it has without the bar, lined up with what stands
// above the page. The layout's right margin at the call is its margin
// without the bar. Call once the page holds its content.
void barStandsInRightMargin(QScrollArea* scroll);

}  // namespace ostrel

#pragma once

// The in-item find: matching, the controller, the host around the page's
// scroll area, the searchable texts and the find bar.
#include "app/item/search/item_searchable_text.h"
#include "app/item/search/item_text_match.h"
#include "app/item/search/item_text_search_bar.h"
#include "app/item/search/item_text_search_controller.h"
#include "app/item/search/item_text_search_host.h"

// The drawing half of sortable headers (UI library only). A table calls, each
// frame: state at the start, sort_ui::apply on its rows, header for each
// sortable column, store at the end, so a click reorders from the next frame.
#pragma once

#include "kit/sort_ui.h"

#include <imgui.h>

namespace sort_ui {

// The choice kept in the current window's temporary storage under the table's
// fixed id (independent of the ID stack), or none.
Sort state(const char* table_id);
void store(const char* table_id, const Sort& s);

// Draws the header cell at the cursor: the label with its arrow as a clickable
// text, the hand pointer and the hint while hovered; a primary click advances
// the choice. An empty label draws nothing and takes no click.
void header(const char* label, std::size_t column, Sort& choice);

// The width `header` takes for the label with the wider of its two arrows,
// in pixels at the current zoom: what a column needs so its header is never
// cut, whichever way it is sorted. Without `arrow`: the label alone, what an
// unsorted column needs.
float header_width(const char* label, bool arrow = true);

} // namespace sort_ui

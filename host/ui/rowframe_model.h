// The headless Rowframe control's state beside its properties: the rows and
// definition of a data store (with its view: first row on the page, horizontal
// scrolling), the pointer's position, the repaint switch and the
// find-and-replace target over its cells.
//
// Its pending edit is validated by AcceptText (and Update) with two events of
// the control: itemerror(row, column, text) when the text does not read as the
// column's type (the edit stays pending, AcceptText answers -1), else
// itemchanged(row, column, text), whose answer 1 rejects the edit (it stays
// pending, -1) and 2 drops it (1); any other answer lets it into the row.
//
// Keys of a control's description (ui_tree.h), applied in this order:
// "dataobject" (a definition's name) or "definition" (a definition as JSON),
// "filter" and "sort" (set and applied), "currentrow", "currentcolumn" (a name
// or a number), "firstrowonpage", "pointerx", "hscrollsplit", "hscrollposition",
// "hscrollposition2".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/data/store/data_objects.h"
#include "host/ui/rowframe_search.h"
#include "host/ui/ui_object.h"

namespace qmrt {

struct RowframeState : UiObject, data::DataStoreCarrier {
  explicit RowframeState(Object& o) : UiObject(o) {}

  data::DataStoreState& data_store_state() override { return data; }
  int accept_text(Script& s) override;

  data::DataStoreState data;
  int32_t pointer_x = 0;  // the pointer's x within the control
  CellSearch search;
  bool redraw = true;
  int32_t redraw_changes = 0;
};

// The state of a Rowframe control; nullptr for any other object.
RowframeState* rowframe_of(const Object* o);

// Whether a description key is one of the control's own (above).
bool is_rowframe_key(std::string_view key);
// Applies the control's own keys of a description.
bool fill_rowframe(Runtime& rt, Object* o, const nlohmann::json& desc, std::string* error);

}  // namespace qmrt

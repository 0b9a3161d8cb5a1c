// What the files of the list-view data source share: its state as the bodies
// read it, the item key, and the bodies that live outside the class's table
// file (items from rows and report columns; editing, deleting and inserting).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/runtime/script.h"

namespace qel::lvds {

using qmrt::Script;
using qmrt::Value;

inline constexpr std::string_view kCacheId = "qel listview";
inline constexpr std::string_view kKeyword = "qel_lvi_key";

// Null, empty or only blanks (code 32).
bool blank(const Value& text);
// The requestor holds a living list view.
bool has_requestor(Script& s);
Value requestor(Script& s);
Value attrib(Script& s);
// The registered source store (inv_attrib.ids_source), valid or not.
Value source(Script& s);

// The row id a key names: the digits after the keyword and "=", wherever the
// keyword starts the text or follows something that cannot be part of a word
// (so a key written under an earlier delimiter still reads). Nothing when the
// text names no row id.
std::optional<int32_t> row_id_of(std::string_view key, std::string_view delimiter);
// An item's data value as text; null data counts as "".
std::string data_text(const Value& data);
// The row of the source store that an item's key names; 0 when none.
int32_t row_of_item(Script& s, const Value& source_store, const Value& item);

// Items from rows.
void of_setitemattributes(Script& s);
void qel_refresh(Script& s);
void qel_refreshitem(Script& s);
void of_formatdata(Script& s);
void set_picture_setting(Script& s, std::string_view field, bool number_allowed);

// Report columns.
void of_registerreportcolumn_source(Script& s);
void of_registerreportcolumn_all(Script& s);
void of_registerreportcolumn_name(Script& s);
void of_registerreportcolumn_label(Script& s);
void of_registerreportcolumn_alignment(Script& s);
void of_registerreportcolumn_width(Script& s);
void of_unregisterreportcolumn_all(Script& s);
void of_unregisterreportcolumn_one(Script& s);
void of_getcolumninfo(Script& s);

// Editing, deleting, inserting and undo.
void qel_endlabeledit(Script& s);
void qel_undodelete(Script& s);
void qel_undoinsert(Script& s);
void qel_undoedit(Script& s);
void qel_undo(Script& s);
void of_converttorow(Script& s);
void of_confirmdelete(Script& s);
void of_deleteitem_index(Script& s);
void of_deleteitem_selected(Script& s);
void of_insertitem(Script& s);

}  // namespace qel::lvds

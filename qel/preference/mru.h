// The recent-file service's parts beyond its list: keeping the lists in the
// user INI file or under the user registry key, and showing an id's items in a
// window's menu. The class table and the list itself are in mru.cpp.
#pragma once

#include <string>
#include <string_view>

#include "host/runtime/script.h"

namespace qel::preference {

// An id as the service keeps it: lower case, blanks (only blanks) removed at
// both ends.
std::string normalised_id(std::string_view id);
// The row-store condition "column='text'", the text's quotes and tildes
// escaped, so that a name holding an apostrophe stays one text.
std::string equals_text(std::string_view column, std::string_view text);
// The order the row store keeps: the most recent item first.
inline constexpr const char* kRecency = "n_identity D";
// Every row in view again, in that order.
void show_all(qmrt::Script& s);

inline int64_t number(const qmrt::Value& v) { return v.is_null() ? 0 : v.to_int64(); }
inline bool null_or_empty(const qmrt::Value& v) { return v.is_null() || v.str().empty(); }
inline std::string text_of(const qmrt::Value& v) { return v.is_null() ? std::string() : std::string(v.str()); }

// One column of a row of the service's row store, and the store itself.
qmrt::Value store_of(qmrt::Script& s);
qmrt::Value item_of(qmrt::Script& s, const qmrt::Value& store, int64_t row, const char* column);

// Persistence (bodies of the class's slots).
void qel_open(qmrt::Script& s);    // event qel_open(string as_commandline)
void qel_encode(qmrt::Script& s);  // event integer qel_encode(integer ai_rowindex, ref string as_itemkey)
void qel_decode(qmrt::Script& s);  // event integer qel_decode(string as_itemkey, ref n_cst_mruattrib anv_mruattrib)
void qel_close(qmrt::Script& s);   // event qel_close()
void of_writekeys(qmrt::Script& s);
void of_readkeys(qmrt::Script& s);
void of_load(qmrt::Script& s);
void of_save(qmrt::Script& s);
void of_write(qmrt::Script& s);
void of_read(qmrt::Script& s);

// Menu items.
void of_addmenubarline(qmrt::Script& s);
void of_restore(qmrt::Script& s);
void of_updatevisuals(qmrt::Script& s);

}  // namespace qel::preference

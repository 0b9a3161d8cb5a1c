// The list-view sort service's comparison of two items by their column's type,
// shared by qel_sort (one pair at a time) and the header click's direct sort.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/runtime/script.h"

namespace qel::lvsort {

// How a column's texts turn into values, by the first five letters of its type
// (lower case).
enum class Conversion { kNone, kText, kDate, kDateTime, kDecimal, kReal, kTime };

Conversion conversion_of(std::string_view key);
qmrt::Value convert(qmrt::Script& s, Conversion c, const qmrt::Value& text);

// The header click's user-defined sort of `column` without the pairwise calls:
// where nothing but the library's own bodies would answer them (the list view's
// sort and its sort event, the forwarding to this service, qel_sort, GetItem,
// the column record from the data source), each item's text is read and
// converted once, the items are ordered as the list view's sort orders them
// with qel_sort's answers, and moved into that order. `modifier` is qel_sort's
// direction factor. False, with nothing done, when a call would reach another
// body: the caller then asks the list view to sort.
bool sort_directly(qmrt::Script& s, const qmrt::Value& requestor, const qmrt::Value& column, Conversion c,
                   int32_t modifier);

}  // namespace qel::lvsort

// The functions of the runtime's data store, which the Rowframe control declares
// too, over the rows it carries (datastore_class.cpp, datastore_query_class.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/data/store/data_objects.h"
#include "host/runtime/host_class.h"

namespace qmrt::data {

// Declares every data-store function from `slot` on, advancing it past them.
void add_data_functions(HostClassBuilder& b, uint16_t& slot);
// Filter, sort, find, group breaks, Describe, Modify, row copies and moves.
void add_query_functions(HostClassBuilder& b, uint16_t& slot);

// The data store of the running object (a data store or a Rowframe control).
DataStoreState& data_state(Script& s);
// AcceptText of the running object: 1, or -1 with the edit still pending.
int accept_edit(Script& s);

// GetItem... of a computed field: its value in a row as the getter's type (a
// null of that type when the row is not there or the value is of another
// kind); nullopt when `name` is no computed field.
std::optional<Value> compute_item(DataStore& ds, std::string_view name, int64_t row, Buffer b, uint16_t type);

}  // namespace qmrt::data

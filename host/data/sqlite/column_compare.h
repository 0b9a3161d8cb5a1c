// How an update on SQLite finds its rows by their compared columns'
// retrieved values (ColumnCompare).
#pragma once

#include <memory>

#include "host/data/connection.h"

namespace qmrt::data {

std::unique_ptr<ColumnCompare> sqlite_column_compare(const UpdateTable& t);

}  // namespace qmrt::data

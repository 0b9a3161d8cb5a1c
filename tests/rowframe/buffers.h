// The buffers of a data store by the short names the tests use in their tables.
#pragma once

#include "host/data/store/data_store.h"

namespace qmrt::data {

inline constexpr Buffer kP = Buffer::kPrimary;
inline constexpr Buffer kD = Buffer::kDelete;
inline constexpr Buffer kF = Buffer::kFilter;

}  // namespace qmrt::data

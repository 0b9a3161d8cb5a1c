// Reads arbitrary bytes as a Rowframe definition text. A text that is refused
// must say why; one that parses must write a text that parses again to the same
// text, and a store must take the definition with its stored rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto d = qmrt::data::parse_definition(input, &error);
  if (!d) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::string text = qmrt::data::definition_text(*d);
  auto again = qmrt::data::parse_definition(text, &error);
  if (!again || qmrt::data::definition_text(*again) != text) std::abort();
  if (qmrt::data::definition_text(*again, 2) != qmrt::data::definition_text(*d, 2)) std::abort();
  qmrt::data::DataStore ds;
  ds.set_definition(again);
  if (ds.row_count() != static_cast<int64_t>(d->data.size())) std::abort();
  if (ds.insert_row(0) < 1) std::abort();
  return 0;
}

// Reads arbitrary bytes as an application's text the way the SQLite
// connection reads it ahead: statement after statement from the first byte,
// each ending past where it began and within the text, and what each may
// write; and whether the text begins with a VACUUM.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/data/sqlite/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at < text.size();) {
    const qmrt::data::sqlite::Ahead a = qmrt::data::sqlite::read_ahead(text, at);
    if (a.next <= at || a.next > text.size()) std::abort();
    if (a.kind != qmrt::data::sqlite::Ahead::kWrites && (!a.schema.empty() || !a.table.empty())) std::abort();
    at = a.next;
  }
  qmrt::data::sqlite::is_vacuum(text.c_str());
  return 0;
}

// Reads arbitrary bytes as the text of a number, as integer(), long(), double()
// and isnumber() read it. A text that is no number converts to 0 everywhere; a
// number that fits 16 bits converts to the same whole number in 32 bits; and the
// text written for the double read back gives that double again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/runtime/operations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool number = qmrt::is_number_text(input);
  int16_t i = qmrt::text_to_integer(input);
  int32_t l = qmrt::text_to_long(input);
  double d = qmrt::text_to_double(input);
  if (!number && (i != 0 || l != 0 || d != 0 || qmrt::text_to_real(input) != 0)) std::abort();
  if (i != 0 && l != i) std::abort();
  if (std::isfinite(d) && qmrt::text_to_double(qmrt::double_text(d)) != d) std::abort();

  // Any bit pattern as a double: its text reads back as the same value.
  if (size >= 8) {
    double bits;
    std::memcpy(&bits, data, 8);
    if (std::isfinite(bits)) {
      double back = qmrt::text_to_double(qmrt::double_text(bits));
      if (back != bits) std::abort();
    }
  }
  return 0;
}

// The name a body calls a function or event by. A body's literal keeps its
// address and text for as long as the program runs, so a call site named by a
// literal is known by that address alone: its binding is checked on every call
// without reading the text. Any other name (built, read, passed along) may sit
// in a buffer that later holds another name, so its text is compared as well.
//
// A char array that is not a constant (a local buffer) is neither: it does not
// compile; pass std::string_view(buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/runtime/declaration.h"

namespace qmrt {

class CallName {
 public:
  template <size_t N>
  consteval CallName(const char (&literal)[N]) : text_(literal, N - 1), literal_(true) {}
  template <class S>
    requires(std::is_convertible_v<S, std::string_view> && !std::is_array_v<std::remove_reference_t<S>>)
  CallName(S&& name) : text_(std::forward<S>(name)), literal_(false) {}

  std::string_view text() const { return text_; }
  bool literal() const { return literal_; }

 private:
  std::string_view text_;
  bool literal_;
};

// One call by name as the runtime keys it: the name's address, and its length,
// the argument count (-1 for a variable's name), the kind and whether a literal
// named it in one word. Built where the call is written, so for a literal all of
// it is a constant; two words travel in two registers.
class CallSite {
 public:
  CallSite(CallName name, int argc, ScriptKind kind)
      : data_(name.text().data()),
        shape_(length_of(name.text().size()) | uint64_t{static_cast<uint16_t>(argc)} << 32 |
               uint64_t{static_cast<uint8_t>(kind)} << 48 | uint64_t{name.literal()} << 63) {}

  const char* address() const { return data_; }
  std::string_view name() const { return {data_, static_cast<size_t>(shape_ & 0xFFFFFFFFu)}; }
  int argc() const { return static_cast<int16_t>(shape_ >> 32); }
  ScriptKind kind() const { return static_cast<ScriptKind>(shape_ >> 48 & 0xFF); }
  bool literal() const { return shape_ >> 63 != 0; }
  // Equal for two calls that a site's binding may answer: same length, count,
  // kind and literal mark.
  uint64_t shape() const { return shape_; }

 private:
  // No name comes near 4 GiB; one that did would keep a shorter length here and
  // simply never find a bound row.
  static uint64_t length_of(size_t n) { return n < 0xFFFFFFFFu ? n : 0xFFFFFFFFu; }
  const char* data_;
  uint64_t shape_;
};

}  // namespace qmrt

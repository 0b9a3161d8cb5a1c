// System functions on text: length, search, pieces, replacement, blanks and
// fills, case, trimming, character codes. Text is single-byte; positions are
// 1-based. A null argument gives a null of the result type.
#include <algorithm>
#include <string>

#include "host/runtime/sys_support.h"
#include "host/runtime/text.h"

namespace qmrt {
namespace {

using sys::answer;
using sys::answer_null;
using sys::text_arg;
using sys::whole_arg;

// Runs `f` on the text of argument 1 and answers its result as a string.
template <class F>
bool string_op(SysCall& c, F&& f) {
  char one = 0;
  auto s = text_arg(c.arg(1), one);
  if (!s) return false;
  if (c.arg(1).is_null()) return answer_null(c, kTypeString);
  return answer(c, String(f(*s)));
}

// `n` copies of `piece`, cut to n characters in all. A count below 1 gives "";
// one past the limit fails.
bool made_text(SysCall& c, std::string_view piece, int64_t n) {
  if (n > sys::kMaxMadeText) return false;
  if (n <= 0 || piece.empty()) return answer(c, String(""));
  auto size = static_cast<size_t>(n);
  std::string r;
  r.reserve(size);
  r.append(piece.substr(0, size));
  while (r.size() < size) r.append(r, 0, std::min(r.size(), size - r.size()));  // doubling
  return answer(c, String(r));
}

}  // namespace

// len(text) -> long: characters of a string; bytes of a blob.
QMRT_SYSTEM_FUNCTION(len, 1, 1) {
  const Value& v = c.arg(1);
  bool sized =
      sys::is_plain(v) && (v.type() == kTypeString || v.type() == kTypeBlob || v.type() == kTypeChar);
  if (!sized && !sys::is_empty_any(v)) return false;
  if (v.is_null()) return answer_null(c, kTypeLong);
  size_t n = v.type() == kTypeString ? v.str().size() : v.type() == kTypeBlob ? v.blob().size() : 1;
  return answer(c, Long(wrap32(static_cast<int64_t>(n))));
}

// pos(text, sought[, start]) -> long: where sought first begins at or after
// start; 0 when absent, when sought is empty or when start lies past the end.
QMRT_SYSTEM_FUNCTION(pos, 2, 3) {
  char a = 0;
  char b = 0;
  auto s = text_arg(c.arg(1), a);
  auto sought = text_arg(c.arg(2), b);
  std::optional<int64_t> start = 1;
  if (c.argc() == 3) start = whole_arg(c.arg(3));
  if (!s || !sought || !start) return false;
  if (c.any_null()) return answer_null(c, kTypeLong);
  return answer(c, Long(wrap32(text::pos(*s, *sought, *start))));
}

// mid(text, start[, count]) -> string: count characters from start (all the
// rest without count); "" when start lies past the end or count is 0 or less.
QMRT_SYSTEM_FUNCTION(mid, 2, 3) {
  char one = 0;
  auto s = text_arg(c.arg(1), one);
  auto start = whole_arg(c.arg(2));
  std::optional<int64_t> count = -1;
  if (c.argc() == 3) count = whole_arg(c.arg(3));
  if (!s || !start || !count) return false;
  if (c.any_null()) return answer_null(c, kTypeString);
  if (c.argc() == 3 && *count < 0) return answer(c, String(""));
  return answer(c, String(text::mid(*s, *start, *count)));
}

// left(text, n), right(text, n) -> string: the first or last n characters.
QMRT_SYSTEM_FUNCTION(left, 2, 2) {
  char one = 0;
  auto s = text_arg(c.arg(1), one);
  auto n = whole_arg(c.arg(2));
  if (!s || !n) return false;
  if (c.any_null()) return answer_null(c, kTypeString);
  return answer(c, String(text::left(*s, *n)));
}

QMRT_SYSTEM_FUNCTION(right, 2, 2) {
  char one = 0;
  auto s = text_arg(c.arg(1), one);
  auto n = whole_arg(c.arg(2));
  if (!s || !n) return false;
  if (c.any_null()) return answer_null(c, kTypeString);
  return answer(c, String(text::right(*s, *n)));
}

// replace(text, start, n, new) -> string: n characters from start replaced by
// new; n of 0 inserts; a start past the end appends.
QMRT_SYSTEM_FUNCTION(replace, 4, 4) {
  char a = 0;
  char b = 0;
  auto s = text_arg(c.arg(1), a);
  auto start = whole_arg(c.arg(2));
  auto n = whole_arg(c.arg(3));
  auto repl = text_arg(c.arg(4), b);
  if (!s || !start || !n || !repl) return false;
  if (c.any_null()) return answer_null(c, kTypeString);
  return answer(c, String(text::replace(*s, *start, *n, *repl)));
}

// space(n) -> string of n blanks.
QMRT_SYSTEM_FUNCTION(space, 1, 1) {
  auto n = whole_arg(c.arg(1));
  if (!n) return false;
  if (c.any_null()) return answer_null(c, kTypeString);
  return made_text(c, " ", *n);
}

// fill(chars, n) -> string: chars repeated to n characters.
QMRT_SYSTEM_FUNCTION(fill, 2, 2) {
  char one = 0;
  auto piece = text_arg(c.arg(1), one);
  auto n = whole_arg(c.arg(2));
  if (!piece || !n) return false;
  if (c.any_null()) return answer_null(c, kTypeString);
  return made_text(c, *piece, *n);
}

// Letters A-Z and a-z only: bytes 128-255 stay as they are.
QMRT_SYSTEM_FUNCTION(upper, 1, 1) {
  return string_op(c, [](std::string_view s) { return text::upper(s); });
}
QMRT_SYSTEM_FUNCTION(lower, 1, 1) {
  return string_op(c, [](std::string_view s) { return text::lower(s); });
}
// Blanks (code 32) only.
QMRT_SYSTEM_FUNCTION(trim, 1, 1) {
  return string_op(c, [](std::string_view s) { return text::trim(s); });
}
QMRT_SYSTEM_FUNCTION(lefttrim, 1, 1) {
  return string_op(c, [](std::string_view s) { return text::left_trim(s); });
}
QMRT_SYSTEM_FUNCTION(righttrim, 1, 1) {
  return string_op(c, [](std::string_view s) { return text::right_trim(s); });
}
QMRT_SYSTEM_FUNCTION(wordcap, 1, 1) {
  return string_op(c, [](std::string_view s) { return text::word_cap(s); });
}

// asc(text) -> integer: code (0-255) of the first character; 0 for "".
QMRT_SYSTEM_FUNCTION(asc, 1, 1) {
  char one = 0;
  auto s = text_arg(c.arg(1), one);
  if (!s) return false;
  if (c.any_null()) return answer_null(c, kTypeInteger);
  return answer(c, Integer(s->empty() ? 0 : static_cast<unsigned char>(s->front())));
}

// char(n) -> char: the character of code n (its low 8 bits); char(text) the
// text's first character (code 0 for "").
QMRT_SYSTEM_FUNCTION(char, 1, 1) {
  const Value& v = c.arg(1);
  char one = 0;
  auto s = text_arg(v, one);
  auto n = whole_arg(v);
  if (!s && !n) return false;
  if (v.is_null()) return answer_null(c, kTypeChar);
  if (s) return answer(c, Char(s->empty() ? 0 : static_cast<unsigned char>(s->front())));
  return answer(c, Char(static_cast<unsigned char>(static_cast<uint64_t>(*n) & 0xFF)));
}

}  // namespace qmrt

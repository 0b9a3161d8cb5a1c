// Bits of long values by arithmetic: only zero and positive longs are bit
// patterns here (a negative long has no set bits and no binary text), bits are
// numbered 1 to 32 from the least significant, and bit 32 is never reported set.
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(qel_n_cst_numerical, 85, "n_base", trigger_form, self_instantiating,
          QEL_FUNCTION(22, of_getbit, "public function boolean of_getbit(long al_decimal, uint ai_bit)"),
          QEL_FUNCTION(23, of_binary, "public function string of_binary(long al_decimal)"),
          QEL_FUNCTION(24, of_decimal, "public function long of_decimal(string as_binary)"),
          QEL_FUNCTION(25, of_bitwiseand,
                       "public function long of_bitwiseand(long al_value1, long al_value2)"),
          QEL_FUNCTION(26, of_bitwiseor, "public function long of_bitwiseor(long al_value1, long al_value2)"),
          QEL_FUNCTION(27, of_bitwisexor,
                       "public function long of_bitwisexor(long al_value1, long al_value2)"),
          QEL_FUNCTION(28, of_bitwisenot, "public function long of_bitwisenot(long al_value)"))

namespace {

enum class Combine { kAnd, kOr, kXor };

// The bit as the arithmetic gives it: q = value / 2^(bit-1) in double precision,
// r = q truncated-mod 2.0, set when r >= 1. For a value of zero or more, q is
// exact and r >= 1 exactly when the whole part of q is odd, which is the binary
// digit; a negative value gives q <= 0, and bit 32 gives q < 1: no bit either way.
// A bit number of 0 or above 32 would divide by a zero divisor (2^(bit-1) as an
// unsigned 32-bit value): no bit.
bool bit_of(int32_t value, uint32_t bit) {
  if (bit < 1 || bit > 31 || value < 0) return false;
  return ((static_cast<uint32_t>(value) >> (bit - 1)) & 1u) != 0;
}

void combine(Script& s, Combine how) {
  const Value& a = s.arg(1);
  const Value& b = s.arg(2);
  if (s.any_null()) return s.answer_null();
  int32_t v1 = a.as_int32(), v2 = b.as_int32();
  // With this class's own of_getbit answering, a combination uses the same
  // arithmetic without 64 calls through the slots.
  if (s.own_body_answers(qel::slot::qel_n_cst_numerical::of_getbit)) {
    // The bits of_getbit reports are those of the value's low 31 bits, none for a
    // negative value: combine them directly, with the same result.
    uint32_t b1 = v1 < 0 ? 0 : static_cast<uint32_t>(v1), b2 = v2 < 0 ? 0 : static_cast<uint32_t>(v2);
    uint32_t v = how == Combine::kAnd ? (b1 & b2) : how == Combine::kOr ? (b1 | b2) : (b1 ^ b2);
    return s.answer(Long(static_cast<int32_t>(v)));
  }
  bool bits1[33], bits2[33];
  for (uint32_t bit = 1; bit <= 32; ++bit) {
    bits1[bit] = s.call(s.this_ref(), "of_getbit", Long(v1), UInt(static_cast<uint16_t>(bit))).as_bool();
    bits2[bit] = s.call(s.this_ref(), "of_getbit", Long(v2), UInt(static_cast<uint16_t>(bit))).as_bool();
  }
  int64_t v = 0;
  for (uint32_t bit = 1; bit <= 32; ++bit) {
    bool on = how == Combine::kAnd  ? bits1[bit] && bits2[bit]
              : how == Combine::kOr ? bits1[bit] || bits2[bit]
                                    : bits1[bit] != bits2[bit];
    if (on) v += int64_t{1} << (bit - 1);
  }
  s.answer(Long(wrap32(v)));
}

}  // namespace

static void of_getbit(Script& s) {
  const Value& al_decimal = s.arg(1);
  const Value& ai_bit = s.arg(2);
  if (s.any_null()) return s.answer_null();
  s.answer(Boolean(bit_of(al_decimal.as_int32(), ai_bit.as_uint16())));
}

static void of_binary(Script& s) {
  const Value& al_decimal = s.arg(1);
  if (al_decimal.is_null() || al_decimal.as_int32() < 0) return s.answer_null();
  int32_t x = al_decimal.as_int32();
  if (x == 0) return s.answer(String("0"));
  std::string t;
  while (x != 0) {
    t.insert(t.begin(), static_cast<char>('0' + x % 2));
    x /= 2;
  }
  s.answer(String(t));
}

static void of_decimal(Script& s) {
  const Value& as_binary = s.arg(1);
  if (as_binary.is_null() || as_binary.str().empty()) return s.answer_null();
  std::string_view text = as_binary.str();
  size_t n = text.size();
  // More than 32 significant digits cannot be a 32-bit pattern: answer -1 rather
  // than let the weights wrap into a wrong value.
  size_t first_one = text.find('1');
  if (text.find_first_not_of("01") != std::string_view::npos) return s.answer(Long(-1));
  if (first_one != std::string_view::npos && n - first_one > 32) return s.answer(Long(-1));
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '1') continue;
    size_t k = n - 1 - i;  // the weight's exponent
    v += k <= 30 ? (uint32_t{1} << k) : 0x80000000u;
  }
  s.answer(Long(static_cast<int32_t>(v)));
}

static void of_bitwiseand(Script& s) { combine(s, Combine::kAnd); }
static void of_bitwiseor(Script& s) { combine(s, Combine::kOr); }
static void of_bitwisexor(Script& s) { combine(s, Combine::kXor); }

static void of_bitwisenot(Script& s) {
  const Value& al_value = s.arg(1);
  if (s.any_null()) return s.answer_null();
  Value t = s.call(s.this_ref(), "of_binary", al_value);
  std::string flipped;
  for (char c : t.str()) flipped += c == '0' ? '1' : '0';
  s.answer(s.call(s.this_ref(), "of_decimal", String(flipped)));
}

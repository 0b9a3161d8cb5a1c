// The runtime's exact decimal number.
//
// A value record carries a decimal as a pointer to these 16 bytes, so the layout is fixed and the
// type stays trivially copyable: scripts copy decimals byte for byte.
//
// A decimal stands for (-1)^negative * magnitude / 10^scale with a 96-bit magnitude and a scale of
// 0..28, which gives 28 to 29 significant digits. It keeps its scale: 1.5 and 1.50 are equal
// values that print differently. Zero is never negative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qmrt {

inline constexpr int kDecimalMaxScale = 28;

struct Decimal {
  uint32_t lo = 0;        // magnitude bits 0..31
  uint32_t mid = 0;       // magnitude bits 32..63
  uint32_t hi = 0;        // magnitude bits 64..95
  uint8_t scale = 0;      // digits after the decimal point, 0..28
  uint8_t negative = 0;   // 1 below zero
  uint16_t reserved = 0;  // always 0
};
static_assert(sizeof(Decimal) == 16);
static_assert(std::is_trivially_copyable_v<Decimal>);

// Bytes that did not come from these functions are read leniently: a scale above 28 counts as 28
// and a negative zero as zero, so no input makes any of them misbehave.

Decimal decimal_from_int(int64_t v);
// The shortest decimal text that reads back as the same double (at most 17 significant digits,
// so 0.1 gives 0.1), rounded to 28 places; nullopt for NaN, infinities and magnitudes that do
// not fit.
std::optional<Decimal> decimal_from_double(double v);
// Accepts blanks (space, tab) at both ends, an optional sign, digits with an optional point
// ("5.", ".5"), and an optional exponent ("1e3", "1.2E-2"). Digits past what fits are rounded
// half away from zero; nullopt for any other text, the empty text, or an integer part too large.
std::optional<Decimal> decimal_from_text(std::string_view s);
// Keeps the scale ("-12.50"), never uses an exponent, never prints "-0".
std::string decimal_to_text(const Decimal& d);
// The double nearest to the exact value.
double decimal_to_double(const Decimal& d);
// Drops the fraction toward zero; nullopt when the integer part is outside int64_t.
std::optional<int64_t> decimal_to_int64(const Decimal& d);
// -1, 0 or 1 by value, whatever the scales (1.0 == 1.00).
int decimal_compare(const Decimal& a, const Decimal& b);
bool decimal_is_zero(const Decimal& d);
Decimal decimal_negate(const Decimal& d);

// Sums, differences and products are exact while they fit; otherwise fractional digits are
// dropped with rounding half away from zero. nullopt only when the integer part does not fit.
std::optional<Decimal> decimal_add(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_sub(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_mul(const Decimal& a, const Decimal& b);
// The quotient to as many digits as fit (scale at most 28), rounded half away from zero, with
// trailing fractional zeros removed (1.50 / 1 gives 1.5). nullopt when b is zero or the quotient
// does not fit.
std::optional<Decimal> decimal_div(const Decimal& a, const Decimal& b);

// Rounds half away from zero to `places` digits after the point. Negative places round to tens,
// hundreds and so on (scale 0); places at or above the scale leave the value as it is. nullopt
// only when rounding up to a power of ten does not fit.
std::optional<Decimal> decimal_round(const Decimal& d, int places);
// As decimal_round, but drops the digits toward zero; it cannot overflow.
Decimal decimal_truncate(const Decimal& d, int places);

}  // namespace qmrt

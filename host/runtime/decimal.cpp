#include "host/runtime/decimal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace qmrt {
namespace {

using U128 = unsigned __int128;

constexpr int kMaxScale = kDecimalMaxScale;
constexpr U128 kMaxMagnitude = (U128(1) << 96) - 1;  // 79228162514264337593543950335
// Digits the text reader keeps below the point: one past the last scale, to round on.
constexpr int64_t kLowestKeptPosition = -(kMaxScale + 1);
// Any number of 10^29 or more is out of range, whatever its digits.
constexpr int64_t kFirstTooLargePosition = 29;

// The value spread out for arithmetic.
struct Parts {
  U128 mag;
  int scale;
  bool negative;
};

Parts unpack(const Decimal& d) {
  U128 mag = (U128(d.hi) << 64) | (U128(d.mid) << 32) | U128(d.lo);
  int scale = d.scale > kMaxScale ? kMaxScale : d.scale;
  return {mag, scale, d.negative != 0 && mag != 0};
}

// mag <= kMaxMagnitude and 0 <= scale <= 28.
Decimal pack(U128 mag, int scale, bool negative) {
  Decimal d;
  d.lo = static_cast<uint32_t>(mag);
  d.mid = static_cast<uint32_t>(mag >> 32);
  d.hi = static_cast<uint32_t>(mag >> 64);
  d.scale = static_cast<uint8_t>(scale);
  d.negative = (negative && mag != 0) ? 1 : 0;
  return d;
}

// An unsigned integer of 256 bits, little-endian 32-bit limbs. The widest value it ever holds is
// a product of two 96-bit magnitudes (192 bits) or the 58 digits the text reader keeps (193 bits),
// so no operation here can carry out of the top limb.
struct Wide {
  std::array<uint32_t, 8> limb{};

  static Wide from(U128 v) {
    Wide w;
    for (int i = 0; i < 4; ++i) w.limb[i] = static_cast<uint32_t>(v >> (32 * i));
    return w;
  }
  bool fits96() const {
    for (size_t i = 3; i < limb.size(); ++i)
      if (limb[i] != 0) return false;
    return true;
  }
  U128 low96() const { return (U128(limb[2]) << 64) | (U128(limb[1]) << 32) | U128(limb[0]); }

  // *this = *this * m + add
  void mul_add(uint32_t m, uint32_t add) {
    uint64_t carry = add;
    for (uint32_t& l : limb) {
      uint64_t t = uint64_t(l) * m + carry;
      l = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  void mul_pow10(int n) {
    for (; n >= 9; n -= 9) mul_add(1000000000u, 0);
    uint32_t p = 1;
    for (; n > 0; --n) p *= 10;
    mul_add(p, 0);
  }
  // Divides in place and answers the remainder.
  uint32_t divmod(uint32_t d) {
    uint64_t rem = 0;
    for (size_t i = limb.size(); i-- > 0;) {
      uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint32_t>(rem);
  }
};

int compare(const Wide& a, const Wide& b) {
  for (size_t i = a.limb.size(); i-- > 0;)
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  return 0;
}

Wide add(const Wide& a, const Wide& b) {
  Wide r;
  uint64_t carry = 0;
  for (size_t i = 0; i < r.limb.size(); ++i) {
    uint64_t t = uint64_t(a.limb[i]) + b.limb[i] + carry;
    r.limb[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  return r;
}

// a >= b.
Wide subtract(const Wide& a, const Wide& b) {
  Wide r;
  uint64_t borrow = 0;
  for (size_t i = 0; i < r.limb.size(); ++i) {
    uint64_t t = uint64_t(a.limb[i]) - b.limb[i] - borrow;
    r.limb[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
  return r;
}

// Both below 2^96.
Wide multiply(U128 a, U128 b) {
  uint32_t x[3] = {static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a >> 64)};
  uint32_t y[3] = {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b >> 64)};
  Wide r;
  for (int i = 0; i < 3; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 3; ++j) {
      uint64_t t = uint64_t(x[i]) * y[j] + r.limb[i + j] + carry;
      r.limb[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    r.limb[i + 3] = static_cast<uint32_t>(carry);
  }
  return r;
}

// Turns the exact value mag / 10^scale into a decimal, dropping fractional digits until the scale
// is at most 28 and the magnitude fits, rounding half away from zero on the last digit dropped
// (the most significant one). nullopt when the integer part alone does not fit.
std::optional<Decimal> fit(Wide mag, int scale, bool negative) {
  uint32_t dropped = 0;
  while (scale > kMaxScale || !mag.fits96()) {
    if (scale == 0) return std::nullopt;
    dropped = mag.divmod(10);
    --scale;
  }
  U128 m = mag.low96();
  if (dropped >= 5) {
    ++m;
    if (m > kMaxMagnitude) {
      // m is 2^96 now: one more digit must go, and that digit (6) rounds up again.
      if (scale == 0) return std::nullopt;
      U128 digit = m % 10;
      m /= 10;
      --scale;
      if (digit >= 5) ++m;
    }
  }
  return pack(m, scale, negative);
}

// Both magnitudes brought to the larger of the two scales.
struct Aligned {
  Wide a;
  Wide b;
  int scale;
};

Aligned align(const Parts& a, const Parts& b) {
  Aligned r{Wide::from(a.mag), Wide::from(b.mag), a.scale > b.scale ? a.scale : b.scale};
  r.a.mul_pow10(r.scale - a.scale);
  r.b.mul_pow10(r.scale - b.scale);
  return r;
}

std::optional<Decimal> add_parts(const Parts& a, const Parts& b) {
  Aligned w = align(a, b);
  if (a.negative == b.negative) return fit(add(w.a, w.b), w.scale, a.negative);
  if (compare(w.a, w.b) >= 0) return fit(subtract(w.a, w.b), w.scale, a.negative);
  return fit(subtract(w.b, w.a), w.scale, b.negative);
}

// Drops the last `count` digits of m (count may be huge). *first_dropped receives the most
// significant digit dropped, which decides rounding half away from zero.
U128 drop_digits(U128 m, int64_t count, uint32_t* first_dropped) {
  *first_dropped = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (m == 0) {
      *first_dropped = 0;
      break;
    }
    *first_dropped = static_cast<uint32_t>(m % 10);
    m /= 10;
  }
  return m;
}

// m * 10^count, or nullopt past the largest magnitude.
std::optional<U128> raise(U128 m, int64_t count) {
  for (int64_t i = 0; i < count && m != 0; ++i) {
    m *= 10;  // m <= 2^96 before, so no wrap
    if (m > kMaxMagnitude) return std::nullopt;
  }
  return m;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Decimal decimal_from_int(int64_t v) {
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return pack(mag, 0, v < 0);
}

std::optional<Decimal> decimal_from_double(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  // The shortest text that reads back as v: what a reader of the double means by it.
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  if (r.ec != std::errc()) return std::nullopt;
  return decimal_from_text(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

std::optional<Decimal> decimal_from_text(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  size_t n = s.size();
  size_t i = 0;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  size_t int_begin = i;
  while (i < n && is_digit(s[i])) ++i;
  std::string_view int_digits = s.substr(int_begin, i - int_begin);
  std::string_view frac_digits;
  if (i < n && s[i] == '.') {
    size_t frac_begin = ++i;
    while (i < n && is_digit(s[i])) ++i;
    frac_digits = s.substr(frac_begin, i - frac_begin);
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    size_t exp_begin = i;
    for (; i < n && is_digit(s[i]); ++i) {
      // Saturates far beyond any position that matters, so long exponents cannot wrap.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == exp_begin) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // Digit k of int_digits followed by frac_digits has weight 10^(top_of_first - k).
  const int64_t count = static_cast<int64_t>(int_digits.size() + frac_digits.size());
  const int64_t top_of_first = static_cast<int64_t>(int_digits.size()) - 1 + exponent;
  auto digit_at = [&](int64_t k) -> uint32_t {
    if (k < 0 || k >= count) return 0;
    size_t u = static_cast<size_t>(k);
    char c = u < int_digits.size() ? int_digits[u] : frac_digits[u - int_digits.size()];
    return static_cast<uint32_t>(c - '0');
  };
  int64_t first_nonzero = 0;
  while (first_nonzero < count && digit_at(first_nonzero) == 0) ++first_nonzero;
  const int64_t last_position = top_of_first - (count - 1);
  if (first_nonzero == count) {
    // Zero keeps the scale its text gives it.
    int64_t scale = -last_position;
    scale = scale < 0 ? 0 : (scale > kMaxScale ? kMaxScale : scale);
    return pack(0, static_cast<int>(scale), false);
  }
  const int64_t top = top_of_first - first_nonzero;
  if (top >= kFirstTooLargePosition) return std::nullopt;
  int64_t low = last_position < kLowestKeptPosition ? kLowestKeptPosition : last_position;
  if (low > 0) low = 0;
  if (top < low) return pack(0, kMaxScale, false);  // rounds to zero at 28 places
  Wide mag;
  for (int64_t p = top; p >= low; --p) mag.mul_add(10, digit_at(top_of_first - p));
  return fit(mag, static_cast<int>(-low), negative);
}

std::string decimal_to_text(const Decimal& d) {
  Parts p = unpack(d);
  char digits[40];  // least significant first; 29 digits at most, padded to scale + 1
  int count = 0;
  U128 m = p.mag;
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  while (count <= p.scale) digits[count++] = '0';
  std::string out;
  out.reserve(static_cast<size_t>(count) + 2);
  if (p.negative) out += '-';
  for (int i = count - 1; i >= 0; --i) {
    out += digits[i];
    if (i == p.scale && i > 0) out += '.';
  }
  return out;
}

double decimal_to_double(const Decimal& d) {
  // Reading the exact digits back rounds once, to the nearest double.
  std::string text = decimal_to_text(d);
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::optional<int64_t> decimal_to_int64(const Decimal& d) {
  Parts p = unpack(d);
  uint32_t ignored;
  U128 whole = drop_digits(p.mag, p.scale, &ignored);
  constexpr U128 kLimit = U128(1) << 63;
  if (p.negative) {
    if (whole > kLimit) return std::nullopt;
    return static_cast<int64_t>(0 - static_cast<uint64_t>(whole));  // -2^63 included
  }
  if (whole >= kLimit) return std::nullopt;
  return static_cast<int64_t>(whole);
}

int decimal_compare(const Decimal& a, const Decimal& b) {
  Parts x = unpack(a);
  Parts y = unpack(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int c;
  if (x.scale == y.scale) {
    c = x.mag == y.mag ? 0 : (x.mag < y.mag ? -1 : 1);
  } else {
    Aligned w = align(x, y);
    c = compare(w.a, w.b);
  }
  return x.negative ? -c : c;
}

bool decimal_is_zero(const Decimal& d) { return unpack(d).mag == 0; }

Decimal decimal_negate(const Decimal& d) {
  Parts p = unpack(d);
  return pack(p.mag, p.scale, !p.negative);
}

std::optional<Decimal> decimal_add(const Decimal& a, const Decimal& b) {
  return add_parts(unpack(a), unpack(b));
}

std::optional<Decimal> decimal_sub(const Decimal& a, const Decimal& b) {
  Parts y = unpack(b);
  y.negative = !y.negative && y.mag != 0;
  return add_parts(unpack(a), y);
}

std::optional<Decimal> decimal_mul(const Decimal& a, const Decimal& b) {
  Parts x = unpack(a);
  Parts y = unpack(b);
  return fit(multiply(x.mag, y.mag), x.scale + y.scale, x.negative != y.negative);
}

std::optional<Decimal> decimal_div(const Decimal& a, const Decimal& b) {
  Parts x = unpack(a);
  Parts y = unpack(b);
  if (y.mag == 0) return std::nullopt;
  const U128 divisor = y.mag;
  U128 q = x.mag / divisor;
  U128 r = x.mag % divisor;  // r < divisor < 2^96, so r * 10 and r * 2 cannot wrap
  int scale = x.scale - y.scale;
  // Digits down to the units belong to the integer part and must fit.
  for (; scale < 0; ++scale) {
    q = q * 10 + r * 10 / divisor;
    r = r * 10 % divisor;
    if (q > kMaxMagnitude) return std::nullopt;
  }
  // Then as many fractional digits as fit.
  for (; r != 0 && scale < kMaxScale; ++scale) {
    U128 next = q * 10 + r * 10 / divisor;
    if (next > kMaxMagnitude) break;
    q = next;
    r = r * 10 % divisor;
  }
  if (r != 0 && r * 2 >= divisor) {
    ++q;
    if (q > kMaxMagnitude) {
      // q is 2^96: drop a digit (a 6, so it rounds up again).
      if (scale == 0) return std::nullopt;
      U128 digit = q % 10;
      q /= 10;
      --scale;
      if (digit >= 5) ++q;
    }
  }
  while (scale > 0 && q % 10 == 0) {
    q /= 10;
    --scale;
  }
  return pack(q, scale, x.negative != y.negative);
}

std::optional<Decimal> decimal_round(const Decimal& d, int places) {
  Parts p = unpack(d);
  if (places >= p.scale) return pack(p.mag, p.scale, p.negative);
  uint32_t first_dropped;
  U128 m = drop_digits(p.mag, int64_t{p.scale} - places, &first_dropped);
  if (first_dropped >= 5) ++m;  // cannot pass 2^96: at least one digit was dropped
  if (places >= 0) return pack(m, places, p.negative);
  std::optional<U128> raised = raise(m, -int64_t{places});
  if (!raised) return std::nullopt;
  return pack(*raised, 0, p.negative);
}

Decimal decimal_truncate(const Decimal& d, int places) {
  Parts p = unpack(d);
  if (places >= p.scale) return pack(p.mag, p.scale, p.negative);
  uint32_t ignored;
  U128 m = drop_digits(p.mag, int64_t{p.scale} - places, &ignored);
  if (places >= 0) return pack(m, places, p.negative);
  // Never above the original integer part, so it fits.
  return pack(raise(m, -int64_t{places}).value_or(0), 0, p.negative);
}

}  // namespace qmrt

/*
 * Builds decimal and text cells, and deep-copies, compares and frees cells whose values live on
 * the heap. Copies go through copy_from and set_value_from, which allocate a new text buffer or
 * Decimal, so no two cells share heap memory. Copy assignment builds a temporary and moves it in,
 * so the old value is released only once the copy has succeeded.
 */
#include "host/data/store/cell.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace qmrt::data {

// Layout: bytes 0..7 hold the whole number, the double or the heap pointer; bytes
// 8..11 the length of a heap text; bytes 0..13 an inline text; byte 14 the kind
// (kInlineBase + length for an inline text); byte 15 the flags.

Cell& Cell::operator=(const Cell& other) {
  if (this != &other) {
    Cell tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

Cell Cell::decimal(const Decimal& v) {
  Cell c;
  c.store(new Decimal(v));
  c.set_tag(kDecimal);
  return c;
}

Cell Cell::text(std::string_view v) {
  Cell c;
  // A text of up to 14 bytes stays in place, with its length in the tag: "hello" (5 bytes) gets
  // tag 16 + 5 = 21.
  if (v.size() <= kInlineText) {
    if (!v.empty()) std::memcpy(c.raw_, v.data(), v.size());
    c.set_tag(static_cast<unsigned char>(kInlineBase + v.size()));
    return c;
  }
  auto* p = static_cast<char*>(std::malloc(v.size()));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, v.data(), v.size());
  c.store(p);
  // A heap text's tag does not carry its length, so the length goes in bytes 8..11.
  uint32_t n = static_cast<uint32_t>(v.size());
  std::memcpy(c.raw_ + 8, &n, sizeof n);
  c.set_tag(kHeapText);
  return c;
}

Decimal Cell::as_decimal() const {
  if (tag() == kDecimal) return *load<Decimal*>();
  if (tag() == kWhole) return decimal_from_int(load<int64_t>());
  return Decimal{};
}

void Cell::assign_value(const Cell& other) {
  if (this == &other) return;
  // Only the modified flag is kept; the inexact flag is cleared, since the cell now holds a given
  // value rather than a reading.
  const unsigned char flags = raw_[15] & kModifiedFlag;
  Cell tmp(other);
  *this = std::move(tmp);
  raw_[15] = flags;
}

bool Cell::same_value(const Cell& other) const {
  if (is_text() && other.is_text()) return as_text() == other.as_text();
  if (tag() != other.tag()) return false;
  switch (tag()) {
    case kNull:
      return true;
    case kWhole:
      return load<int64_t>() == other.load<int64_t>();
    case kReal: {
      double a = load<double>(), b = other.load<double>();
      // Compares the bits, so 0.0 and -0.0 differ.
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case kDecimal: {
      const Decimal& a = *load<Decimal*>();
      const Decimal& b = *other.load<Decimal*>();
      // Equal values at different scales, such as 1.0 and 1.00, count as different.
      return decimal_compare(a, b) == 0 && a.scale == b.scale;
    }
    default:
      return false;
  }
}

size_t Cell::heap_bytes() const {
  if (tag() == kDecimal) return sizeof(Decimal);
  if (tag() == kHeapText) return as_text().size();
  return 0;
}

void Cell::release() noexcept {
  if (tag() == kHeapText)
    std::free(load<char*>());
  else if (tag() == kDecimal)
    delete load<Decimal*>();
  set_tag(kNull);
}

void Cell::copy_from(const Cell& other) {
  clear_bytes();
  set_value_from(other);
  raw_[15] = other.raw_[15];
}

void Cell::set_value_from(const Cell& other) {
  switch (other.tag()) {
    case kHeapText: {
      Cell t = text(other.as_text());
      // Takes the value and tag bytes but not the flag byte, then zeroes `t` so its destructor
      // does not free the buffer this cell now owns.
      std::memcpy(raw_, t.raw_, 15);
      t.clear_bytes();
      break;
    }
    case kDecimal: {
      store(new Decimal(*other.load<Decimal*>()));
      set_tag(kDecimal);
      break;
    }
    default:
      std::memcpy(raw_, other.raw_, 15);
      break;
  }
}

}  // namespace qmrt::data

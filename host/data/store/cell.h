// One item of a data store: a value of its column's type in 16 bytes. Whole
// numbers, dates, times and date-times are held as a 64-bit number, floating
// numbers as a double, texts of up to 14 bytes in place and longer ones on the
// heap, decimals on the heap. The column's type tells how to read the number
// (see store/cell_values.h); the cell itself only knows how its bytes are held, so it
// copies and frees itself correctly whatever the column.
//
// Besides its value a cell carries two flags: the column of that row was
// modified since the row was last retrieved, saved or reset; and the cell holds
// the nearest value its column holds to what the database gave, not that value
// (a retrieve reads a column so where no save is to find or compare its row by
// it, store/data_store_retrieve.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/runtime/decimal.h"

namespace qmrt::data {

class alignas(8) Cell {
 public:
  static constexpr size_t kInlineText = 14;

  Cell() noexcept { clear_bytes(); }
  ~Cell() {
    if (on_heap()) release();
  }
  Cell(const Cell& other) { copy_from(other); }
  Cell& operator=(const Cell& other);
  // Moves are inline: a retrieve moves every cell it reads into its row.
  Cell(Cell&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.clear_bytes();
  }
  Cell& operator=(Cell&& other) noexcept {
    if (this != &other) {
      if (on_heap()) release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      other.clear_bytes();
    }
    return *this;
  }

  static Cell whole(int64_t v) {
    Cell c;
    c.store(v);
    c.set_tag(kWhole);
    return c;
  }
  static Cell real(double v) {
    Cell c;
    c.store(v);
    c.set_tag(kReal);
    return c;
  }
  static Cell decimal(const Decimal& v);
  static Cell text(std::string_view v);
  // This cell made Cell::whole(v) or Cell::real(v) in place: a retrieve reads
  // most values so.
  void set_whole(int64_t v) {
    become(kWhole);
    store(v);
  }
  void set_real(double v) {
    become(kReal);
    store(v);
  }

  bool is_null() const { return tag() == kNull; }
  bool is_whole() const { return tag() == kWhole; }
  bool is_real() const { return tag() == kReal; }
  bool is_decimal() const { return tag() == kDecimal; }
  bool is_text() const { return tag() == kHeapText || tag() >= kInlineBase; }

  // The readers are inline: a filter or a find reads a cell or two per row.
  int64_t as_whole() const {
    if (tag() == kWhole) return load<int64_t>();
    if (tag() == kReal) return static_cast<int64_t>(load<double>());
    return 0;
  }
  double as_real() const {
    if (tag() == kReal) return load<double>();
    if (tag() == kWhole) return static_cast<double>(load<int64_t>());
    if (tag() == kDecimal) return decimal_to_double(*load<Decimal*>());
    return 0;
  }
  Decimal as_decimal() const;
  std::string_view as_text() const {
    const unsigned char t = tag();
    if (t >= kInlineBase) return {reinterpret_cast<const char*>(raw_), static_cast<size_t>(t - kInlineBase)};
    if (t == kHeapText) {
      uint32_t n;
      std::memcpy(&n, raw_ + 8, sizeof n);
      return {load<const char*>(), n};
    }
    return {};
  }

  // The value alone, keeping this cell's modified flag; the cell is then the
  // value given, not a reading of the database's.
  void assign_value(const Cell& other);
  // Same kind and same bytes of value (a text compares by content).
  bool same_value(const Cell& other) const;

  bool modified() const { return (raw_[15] & kModifiedFlag) != 0; }
  void set_modified(bool on) { set_flag(kModifiedFlag, on); }
  bool inexact() const { return (raw_[15] & kInexactFlag) != 0; }
  void set_inexact(bool on) { set_flag(kInexactFlag, on); }

  // Bytes this cell holds on the heap (for the store's memory figure).
  size_t heap_bytes() const;

 private:
  enum : unsigned char { kNull = 0, kWhole = 1, kReal = 2, kDecimal = 3, kHeapText = 4, kInlineBase = 16 };
  static constexpr unsigned char kModifiedFlag = 1;
  static constexpr unsigned char kInexactFlag = 2;

  void set_flag(unsigned char flag, bool on) {
    raw_[15] = static_cast<unsigned char>(on ? raw_[15] | flag : raw_[15] & ~flag);
  }

  unsigned char tag() const { return raw_[14]; }
  bool on_heap() const { return tag() == kHeapText || tag() == kDecimal; }
  void set_tag(unsigned char t) { raw_[14] = t; }
  void clear_bytes() { std::memset(raw_, 0, sizeof raw_); }
  void become(unsigned char t) {
    if (on_heap()) release();
    clear_bytes();
    set_tag(t);
  }
  template <class T>
  T load() const {
    T v;
    std::memcpy(&v, raw_, sizeof v);
    return v;
  }
  template <class T>
  void store(const T& v) {
    std::memcpy(raw_, &v, sizeof v);
  }
  void release() noexcept;
  void copy_from(const Cell& other);
  void set_value_from(const Cell& other);  // deep copy of the value; tag set, flag untouched

  unsigned char raw_[16];
};
static_assert(sizeof(Cell) == 16);

}  // namespace qmrt::data

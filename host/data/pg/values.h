// Values as a PostgreSQL server sends and takes them. A result read in binary
// form answers what the same result read as text would: numbers come back as
// the very texts the server prints for them, so whoever reads a column as text,
// as a whole number or as a double gets the same answer either way. Binary
// values are big-endian; their length is the one the server gave.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qmrt::data::pg {

// The oids of the built-in types the engine tells apart.
enum TypeOid : uint32_t {
  kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
  kTimestamp = 1114, kTimestamptz = 1184, kInterval = 1186, kTimetz = 1266, kNumeric = 1700, kUuid = 2950
};

inline uint16_t load_u16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap16(v);
}
inline uint32_t load_u32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}
inline uint64_t load_u64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// A signed integer of 2, 4 or 8 bytes (smallint, integer, bigint); 0 for
// another length.
inline int64_t signed_integer(std::string_view b) {
  switch (b.size()) {
    case 2: return static_cast<int16_t>(load_u16(b.data()));
    case 4: return static_cast<int32_t>(load_u32(b.data()));
    case 8: return static_cast<int64_t>(load_u64(b.data()));
    default: return 0;
  }
}

// A double precision value; 0 when the value is not 8 bytes. Every NaN is the
// one NaN, as the text "NaN" reads.
double float8_value(std::string_view b);

// The text the server prints for a double precision value at its default
// precision: the shortest digits that read back exactly, fixed from 1e-4 up to
// 1e15 and with an exponent outside ("1e+15", "1.5e-05"), "NaN", "Infinity".
void float8_text(double d, std::string* text);

// The text the server prints for a numeric given in binary form: every digit
// of its scale, no exponent ("-12.50", "0.0001", "NaN", "-Infinity"). False,
// with `text` empty, when the bytes are no numeric.
bool numeric_text(std::string_view b, std::string* text);

// A double as a parameter text that every numeric column type reads: a whole
// value as an integer ("100000", where the shortest form "1e+05" is refused by
// integer and bigint), any other in plain notation that reads back as the same
// double ("0.0000001"); "NaN", "Infinity", "-Infinity".
void number_text(double d, std::string* text);

// A bytea array as the server prints it under either bytea_output
// ("{\"\\\\001\",NULL}"), as it prints it under bytea_output hex (`hex`:
// "{\"\\\\x01\",NULL}") or escape. False, `text` untouched, where the text is
// not well formed or in that form already.
bool bytea_array_text(std::string_view printed, bool hex, std::string* text);

// A timestamp with time zone as the server prints it, in the session's zone
// ("2031-01-02 10:00:00+05:30", "1890-01-01 00:00:00+00:53:28"), without its
// offset: the date and time the session sees. Any other text comes back as it is.
std::string_view local_datetime(std::string_view text);

// What local_datetime() leaves out of a time stamp with time zone's text: its
// offset ("+05:30"); "" for a text without one.
inline std::string_view offset(std::string_view text) { return text.substr(local_datetime(text).size()); }

}  // namespace qmrt::data::pg

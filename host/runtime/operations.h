// Value operations the runtime performs for scripts: concatenation, the
// comparisons of texts, dates, times, date-times and decimals, equality and
// order of two values held in anys, numbers to text and back, and the type name
// of a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/runtime/datetime.h"
#include "host/runtime/decimal.h"
#include "host/runtime/value.h"

namespace qmrt {

// ---- Text ----------------------------------------------------------------------

// a followed by b, as a new string. A null operand gives a null string. Each
// operand is a string or a char (one character); any other operand is a fault
// of the script and makes it fail (throws ScriptFailed, caught at the entry).
Value concat(const Value& a, const Value& b);

// ---- Comparisons ---------------------------------------------------------------
// Each answers 0 for equal values, else -1 or 1 by their order. The forms over
// values answer nullopt when either operand is null (a comparison with null is
// not satisfied) or is not of the type compared.

// Unsigned bytes, capital and small letters distinct; a char counts as a
// one-character text.
std::optional<int> compare_strings(const Value& a, const Value& b);
int compare(const Date& a, const Date& b);
int compare(const Time& a, const Time& b);  // microseconds included
int compare(const DateTime& a, const DateTime& b);
std::optional<int> compare_dates(const Value& a, const Value& b);
std::optional<int> compare_times(const Value& a, const Value& b);
std::optional<int> compare_datetimes(const Value& a, const Value& b);
std::optional<int> compare_decimals(const Value& a, const Value& b);  // by value: 1.5 = 1.50

// Equality and less-than of two values held in anys (a script's = and <).
//   true / false  the answer; a null operand gives false
//   nullopt       the two values cannot be compared: the script's call fails
// What compares: any two numbers by value (integer 5 equals long 5; decimals
// exactly against whole numbers and other decimals, otherwise as doubles);
// strings and chars as texts; a date, time or date-time with one of the same
// type; two values of the same enumeration by code; two blobs by their bytes.
// Booleans and object references answer equality (objects by identity) but
// have no order: less-than on them is nullopt. Every other pairing (a string
// and a number, a date and a date-time, arrays) is nullopt for both.
std::optional<bool> any_equal(const Value& a, const Value& b);
std::optional<bool> any_less(const Value& a, const Value& b);

// ---- Numbers to text -------------------------------------------------------------

// The text of a number as a script's conversion writes it:
//   whole numbers      plain decimal: "0", "-32768", "4294967295"
//   doubles and reals  the shortest digits that read back as the same value, in
//                      plain notation while the decimal exponent lies in -5..15
//                      ("1.5", "0.1", "0.00001", "1000000000000000") and in
//                      exponent notation outside it ("1e+16", "1.5e-07");
//                      "nan", "inf", "-inf" for the values that are no numbers
//   decimals           with their scale, never an exponent ("12.50")
// A null or a value that is not a number gives "".
std::string number_text(const Value& v);
std::string double_text(double d);
std::string real_text(float f);

// ---- Text to numbers ---------------------------------------------------------------
// The text is a number in the usual syntax: blanks (spaces, tabs) around it, an
// optional sign, digits with an optional point and fraction (at least one digit
// in all), and an optional exponent ("1e3", "2.5E-2"). Like the platform's
// conversion functions, a text that is empty, blank or no number gives 0, and so
// does a number outside the type's range ("40000" as an integer). The
// whole-number forms drop a fraction toward zero ("-12.9" gives -12); the real
// and double forms round to the nearest value of the type, so a text that rounds
// to the largest value gives it ("3.40282347E+38" as a real) and only one past
// that gives 0.
bool is_number_text(std::string_view s);
int16_t text_to_integer(std::string_view s);
int32_t text_to_long(std::string_view s);
float text_to_real(std::string_view s);
double text_to_double(std::string_view s);
Decimal text_to_decimal(std::string_view s);

// ---- Type names ----------------------------------------------------------------------

// The script language's name of the type of the value a record holds, one name
// per type: "integer", "long", "real", "double", "decimal", "string", "boolean",
// "char", "date", "time", "datetime", "blob", "unsignedinteger", "unsignedlong",
// "longlong"; an enumeration's name ("icon"); for an object the class of the
// object it refers to (lower case), else the class its type names; an array is
// its element type's name followed by "[]". An any that holds nothing is "any".
std::string type_name_of(const Value& v);

// A number as a decimal: whole numbers exactly, reals and doubles by their
// shortest text; nullopt for NaN, infinities and magnitudes beyond the decimal.
std::optional<Decimal> number_as_decimal(const Value& v);

}  // namespace qmrt

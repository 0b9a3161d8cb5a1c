// How a column's type reads and writes its cells: as the runtime's typed values,
// as text that converts back losslessly, and as the values of the GetItem...
// getters.
//
// A date is held as its day number, a time as microseconds since midnight, a
// date-time (and a timestamp) as microseconds since 0000-01-01 00:00:00; a long
// column keeps a 32-bit value, an ulong column an unsigned 32-bit one, a real
// column a single-precision one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/data/store/cell.h"
#include "host/data/store/column_type.h"
#include "host/runtime/value.h"

namespace qmrt::data {

// The typed value of a cell: a null of the column's value type for a null cell.
Value cell_value(const Cell& c, const ColumnType& t);
// A value stored into a column, converted the way an assignment converts (a
// number into a number column, a text into a char column, a date-time into a
// date column...); nullopt when it does not convert. A null gives a null cell.
std::optional<Cell> cell_from_value(const Value& v, const ColumnType& t);

// -1, 0 or 1 for two cells of one column, by value (1.5 and 1.50 are equal);
// nulls first.
int compare_cells(const Cell& a, const Cell& b, ColumnKind kind);
// Whether two cells of one column hold the same value, as compare_cells
// answers 0, except that a NaN is the same as a NaN alone.
bool same_cells(const Cell& a, const Cell& b, ColumnKind kind);

// Text that cell_from_text reads back to the same value: numbers in their
// shortest exact form, dates "yyyy-mm-dd", times "hh:mm:ss[.ffffff]", date-times
// "yyyy-mm-dd hh:mm:ss[.ffffff]". A null cell gives nullopt.
std::optional<std::string> cell_text(const Cell& c, const ColumnType& t);
// A cell from text as imports, edits and stored definitions give it. Blanks around
// a number, date or time are ignored; nullopt when the text does not read as a
// value of the type. A char column takes the text as it is.
std::optional<Cell> cell_from_text(std::string_view text, const ColumnType& t);

// The getters: GetItemString (any column as text), GetItemNumber (a double from a
// number column, or from a char column holding a number), GetItemDecimal,
// GetItemDate, GetItemTime and GetItemDateTime. Each answers a null of its type
// when the cell is null or does not read as that type.
Value get_as_string(const Cell& c, const ColumnType& t);
Value get_as_number(const Cell& c, const ColumnType& t);
Value get_as_decimal(const Cell& c, const ColumnType& t);
Value get_as_date(const Cell& c, const ColumnType& t);
Value get_as_time(const Cell& c, const ColumnType& t);
Value get_as_datetime(const Cell& c, const ColumnType& t);

// Encodings of dates and times in a cell's whole number.
int64_t encode_date(const Date& d);
Date decode_date(int64_t n);
int64_t encode_time(const Time& t);
Time decode_time(int64_t n);
int64_t encode_datetime(const DateTime& dt);
DateTime decode_datetime(int64_t n);

// Shortest text that reads back as the same double ("0.1", "1e+300").
std::string double_text(double d);

}  // namespace qmrt::data

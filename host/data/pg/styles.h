// How a PostgreSQL session prints dates, time stamps and intervals, and their
// texts in the one form the engine reads them in. The application sets the
// styles as it likes (DateStyle, IntervalStyle, by SET, SET LOCAL, its role or
// its database); the server reports them as they change, so knowing them costs
// no statement, and the connection never changes them. Whatever they are, a
// date or time stamp reads in the ISO form ("2031-01-02 10:30:00", an era
// after it: "0044-03-15 BC") and an interval in the form the "postgres" style
// prints, whose text the server reads back as the same interval under every
// style (the SQL standard's "-1 2:00:00" reads as another in any other).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmrt::data::pg {

struct PrintStyles {
  enum class Dates : uint8_t { kIso, kSql, kGerman, kPostgres };
  enum class Intervals : uint8_t { kPostgres, kVerbose, kSqlStandard, kIso8601 };
  Dates dates = Dates::kIso;
  bool day_first = false;  // the order of a date's fields is day, month ("DMY")
  Intervals intervals = Intervals::kPostgres;

  // From the settings as the server reports them ("German, DMY",
  // "sql_standard"); what is not known counts as the engine's own form.
  static PrintStyles of(const char* datestyle, const char* intervalstyle);
  // From the settings as Statement::printed_by gives them ("SQL, DMY|postgres|UTC");
  // nullopt for a text that names none.
  static std::optional<PrintStyles> printed_by(std::string_view settings);
  // Texts already in the engine's form.
  bool engines() const { return dates == Dates::kIso && intervals == Intervals::kPostgres; }
};

// A date, time stamp or time stamp with time zone as `styles` print it
// ("02.01.2031 15:30:00 IST"), in the ISO form without its zone
// ("2031-01-02 15:30:00"); "infinity" and "-infinity" as they are. False,
// `iso` untouched, for a text of no such form, or one already in the ISO form.
bool iso_datetime(std::string_view printed, const PrintStyles& styles, std::string* iso);

// An interval as the style `style` prints it ("P1DT2H", "@ 1 day 2 hours ago",
// "-1 2:00:00") as the "postgres" style prints it ("1 day 02:00:00"). False,
// `text` untouched, for a text of no such form.
bool postgres_interval(std::string_view printed, PrintStyles::Intervals style, std::string* text);

// What an array, a range or a multirange is made of, each part of which
// engine_parts reads.
enum class Parts : uint8_t { kDatetimes, kIntervals };

// What a value of the server's type `oid` is made of, where it is an array,
// a range or a multirange engine_parts reads (of dates or time stamps
// without a time zone, or an array of intervals).
std::optional<Parts> parts_of(uint32_t oid);

// An array, a range or a multirange of dates or time stamps without a time
// zone (kDatetimes), or an array of intervals, as `styles` print it
// ("{02-01-2031,NULL}"), with each part in the form iso_datetime or
// postgres_interval gives it ("{2031-01-02,NULL}"): a value reads in one form
// whatever the style, alone or inside one of them. False, `text` untouched,
// where the styles print that form already, or the text is not well formed.
bool engine_parts(std::string_view printed, Parts parts, const PrintStyles& styles, std::string* text);

}  // namespace qmrt::data::pg

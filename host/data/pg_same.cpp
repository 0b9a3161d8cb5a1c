#include "host/data/pg_same.h"

#include "host/data/column_read.h"

namespace qmrt::data {
namespace {

// The reading goes in steps, each a subquery of the one before that the
// planner keeps apart (OFFSET 0), so each step's value is worked out once. Every
// cast is reached only through a test that the text takes it: a value the
// server would refuse to convert reads as no value, never as an error.

// Step q1: the value's text as the statement's result gives it to the store
// (the type's output, CHAR without its trailing blanks, a time stamp with a
// time zone without the offset, a bytea's bytes), in "C" order so that
// patterns and equality go by bytes; its type, a domain's base type. For the
// number types, a boolean reads as 1 or 0.
std::string text_step(std::string_view column, bool number) {
  const std::string v = "q0.v";
  const std::string shown = "format('%s', " + v + ")";
  return "(SELECT coalesce(" + std::string(column) +
         ", NULL) AS v OFFSET 0) q0, LATERAL (SELECT pg_typeof(q0.v) AS ty, (CASE pg_typeof(" + v +
         ") WHEN 'character'::regtype THEN " + v +
         "::text WHEN 'timestamp with time zone'::regtype THEN coalesce(substring(" + shown +
         " FROM '^(.*:.*[0-9])[-+][0-9]{2}(:[0-9]{2}){0,2}$'), " + shown +
         ") WHEN 'bytea'::regtype THEN CASE WHEN position(decode('00', 'hex') IN " + v +
         "::text::bytea) = 0 THEN convert_from(" + v + "::text::bytea, 'LATIN1') END " +
         (number ? "WHEN 'boolean'::regtype THEN CASE " + v +
                       "::text WHEN 'true' THEN '1' WHEN 'false' THEN '0' END "
                 : "") +
         "ELSE " + shown + " END) COLLATE \"C\" AS t OFFSET 0) q1";
}

// Step q2: without the blanks (space, tab) around it.
constexpr const char* kTrimmed = ", LATERAL (SELECT btrim(q1.t, ' ' || chr(9)) AS s OFFSET 0) q2";

// A number's text: digits with a point and an exponent. One with an exponent
// of more than four digits is zero or out of any range; one of more than 6,000
// characters (but a numeric's own) is taken as out of range, so that the
// server's numeric type always holds what it converts.
constexpr const char* kNumberText = "'^-?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$'";
constexpr const char* kDecimalText = "'^[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$'";
// The least magnitude a double cannot hold: a text from there on is out of
// range, as is one that comes nearer zero than half the least double.
constexpr const char* kBeyondDouble = "2::numeric ^ 1024 - 2::numeric ^ 970";
std::string bounded(const std::string& text) {
  return "length(ltrim(substring(" + text + " FROM '[eE][-+]?([0-9]+)$'), '0')) > 4 OR (length(" + text +
         ") > 6000 AND q1.ty <> 'numeric'::regtype)";
}

// Steps q3 and q4 of the number types: the text without a plus (unless a minus
// follows), then `w`, its whole number where it is one of 64 bits, and `d`, its
// double: the nearest, with "inf", "infinity" and "nan" in any case, and no
// value past the double's range either way.
std::string number_steps() {
  const std::string p = "q3.p";
  const std::string whole = "CASE WHEN " + p + " ~ '^-?[0-9]+$' AND length(ltrim(ltrim(" + p +
                            ", '-'), '0')) <= 19 THEN CASE WHEN " + p +
                            "::numeric BETWEEN -9223372036854775808 AND 9223372036854775807 THEN " + p +
                            "::numeric END END";
  const std::string near = "(SELECT CASE WHEN abs(n) < " + std::string(kBeyondDouble) +
                           " AND abs(n) * 2::numeric ^ 1075 > 1 THEN n::float8 END FROM (SELECT " + p +
                           "::numeric AS n) x)";
  const std::string real = "CASE WHEN " + p + " ~* '^-?inf(inity)?$' THEN CASE WHEN " + p +
                           " LIKE '-%' THEN '-Infinity'::float8 ELSE 'Infinity'::float8 END WHEN " + p +
                           " ~* '^-?nan([(][0-9a-z_]*[)])?$' THEN 'NaN'::float8 WHEN " + p + " !~ " +
                           kNumberText + " THEN NULL WHEN " + p +
                           " ~ '^-?[0.]*([eE]|$)' THEN 0::float8 WHEN " + bounded(p) + " THEN NULL ELSE " +
                           near + " END";
  return std::string(kTrimmed) +
         ", LATERAL (SELECT CASE WHEN q2.s ~ '^[+][^-]' THEN substr(q2.s, 2) ELSE q2.s END AS p "
         "OFFSET 0) q3, LATERAL (SELECT " +
         whole + " AS w, " + real + " AS d OFFSET 0) q4";
}

// Steps q2 and q3 of a decimal: its exact value `n`; none for a text that is
// no decimal, zero for one whose exponent of more than four digits takes it
// below any place.
std::string decimal_steps() {
  const std::string s = "q2.s";
  return std::string(kTrimmed) + ", LATERAL (SELECT CASE WHEN " + s + " !~ " + kDecimalText +
         " THEN NULL WHEN " + s + " ~ '^[-+]?[0.]*([eE]|$)' THEN 0::numeric WHEN length(ltrim(substring(" +
         s + " FROM '[eE][-+]?([0-9]+)$'), '0')) > 4 THEN CASE WHEN " + s +
         " ~ '[eE]-' THEN 0::numeric END WHEN length(" + s +
         ") > 6000 AND q1.ty <> 'numeric'::regtype THEN NULL ELSE " + s + "::numeric END AS n OFFSET 0) q3";
}

// The numeric `n` as a decimal holds it: 28 places at most, and 96 bits of
// digits, rounded half away from zero; none from 2^96 on (nor NaN and the
// infinities). Where it does not fit as it is, the places its integer part
// leaves (`s1`), those that fit (`sc`), and the value rounded to them, one
// place fewer where rounding up reached 2^96.
std::string decimal_of(const std::string& n) {
  const std::string fits = " < 79228162514264337593543950336";
  return "CASE WHEN abs(" + n + ") >= 1e29 THEN NULL WHEN scale(" + n + ") <= 28 AND abs(" + n +
         ") * 10::numeric ^ scale(" + n + ")" + fits + " THEN " + n +
         " ELSE (SELECT CASE WHEN sc < 0 THEN NULL WHEN abs(round(" + n + ", sc)) * 10::numeric ^ sc" + fits +
         " THEN round(" + n + ", sc) WHEN sc > 0 THEN round(" + n +
         ", sc - 1) END FROM (SELECT CASE WHEN trunc(abs(" + n + "), s1) * 10::numeric ^ s1" + fits +
         " THEN s1 ELSE s1 - 1 END AS sc FROM (SELECT CASE WHEN abs(" + n +
         ") < 1 THEN 28 ELSE 29 - length(trunc(abs(" + n + "))::text) END AS s1) x) y) END";
}

// A time of day as microseconds since midnight: h:m, h:m:s, h:m:s.ffffff or
// h:m:s:mmm, then am or pm (12-hour clock) after blanks or none.
std::string time_of(const std::string& text) {
  const std::string hour = "m[1]::int";
  return "(SELECT CASE WHEN (CASE WHEN m[6] IS NULL THEN " + hour + " < 24 ELSE " + hour +
         " BETWEEN 1 AND 12 END) AND m[2]::int < 60 AND coalesce(m[3]::int, 0) < 60 THEN "
         "(((CASE WHEN m[6] IS NULL THEN " +
         hour + " ELSE " + hour +
         " % 12 + CASE WHEN lower(m[6]) = 'pm' THEN 12 ELSE 0 END END) * 60 + m[2]::int) * 60 + "
         "coalesce(m[3]::int, 0))::int8 * 1000000 + coalesce(rpad(m[4], 6, '0')::int, m[5]::int * 1000, "
         "0) END FROM (SELECT regexp_match(" +
         text +
         ", '^([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2})(?:[.]([0-9]{1,6})|:([0-9]{1,3}))?)?"
         "[[:blank:]]*([AaPp][Mm])?$') AS m) x)";
}

// Steps q3 to q6 of the date and time types: the text split at its first blank
// or at the T after a date (`dt`, the time null for a date alone); the date's
// fields, its separator '-' or '/' used twice; year, month and day (y-m-d with
// a four-digit year, m/d/y, d-mon-y with a month's name or its three letters,
// a two-digit year in 1950..2049); `day`, the day number from 0000-01-01, and
// `tm`, the time's microseconds (0 for a date alone).
std::string datetime_steps() {
  const std::string ymd = "q5.ymd", f = "q4.f";
  auto year = [&](const std::string& field) {
    return "CASE WHEN length(" + field + ") = 4 THEN " + field + "::int WHEN " + field +
           "::int < 50 THEN 2000 + " + field + "::int ELSE 1900 + " + field + "::int END";
  };
  auto month_in = [&](const char* names) {
    return "array_position(ARRAY[" + std::string(names) + "], lower(" + f + "[2]))";
  };
  const std::string month_name =
      "coalesce(" +
      month_in(
          "'january', 'february', 'march', 'april', 'may', 'june', 'july', 'august', 'september', "
          "'october', 'november', 'december'") +
      ", " + month_in("'jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'") +
      ")";
  const std::string leap =
      "(" + ymd + "[1] % 4 = 0 AND " + ymd + "[1] % 100 <> 0 OR " + ymd + "[1] % 400 = 0)";
  return std::string(kTrimmed) +
         ", LATERAL (SELECT coalesce(regexp_match(q2.s, '^([^[:blank:]]*)[[:blank:]]+(.*)$'), "
         "regexp_match(q2.s, '^([0-9]+[-/](?:[0-9]+|[A-Za-z]+)[-/][0-9]+)[Tt](.*)$'), ARRAY[q2.s, NULL]) "
         "AS dt OFFSET 0) q3, "
         "LATERAL (SELECT CASE WHEN position('-' IN q3.dt[1]) = 0 OR position('/' IN q3.dt[1]) = 0 THEN "
         "regexp_match(translate(q3.dt[1], '/', '-'), '^([0-9]+)-([0-9]+|[A-Za-z]+)-([0-9]+)$') END "
         "AS f OFFSET 0) q4, "
         "LATERAL (SELECT CASE WHEN " +
         f + "[2] ~ '^[A-Za-z]' THEN CASE WHEN length(" + f + "[1]) <= 2 AND length(" + f +
         "[3]) IN (2, 4) THEN ARRAY[" + year(f + "[3]") + ", " + month_name + ", " + f +
         "[1]::int] END WHEN length(" + f + "[2]) > 2 THEN NULL WHEN length(" + f +
         "[1]) = 4 THEN CASE WHEN length(" + f + "[3]) <= 2 THEN ARRAY[" + f + "[1]::int, " + f +
         "[2]::int, " + f + "[3]::int] END WHEN length(" + f + "[1]) <= 2 AND length(" + f +
         "[3]) IN (2, 4) THEN ARRAY[" + year(f + "[3]") + ", " + f + "[1]::int, " + f +
         "[2]::int] END AS ymd OFFSET 0) q5"
         ", LATERAL (SELECT CASE WHEN " +
         ymd + "[2] BETWEEN 1 AND 12 AND " + ymd + "[3] BETWEEN 1 AND CASE WHEN " + ymd +
         "[2] = 2 THEN CASE WHEN " + leap + " THEN 29 ELSE 28 END WHEN " + ymd +
         "[2] IN (4, 6, 9, 11) THEN 30 ELSE 31 END THEN make_date(" + ymd + "[1] + 400, " + ymd + "[2], " +
         ymd + "[3]) - DATE '0400-01-01' END AS day, CASE WHEN q3.dt[2] IS NULL THEN 0 ELSE " +
         time_of("q3.dt[2]") + " END AS tm OFFSET 0) q6";
}

// What the reading keeps of a double (a number column's cell): all of it.
// Single precision (a real column's): none past its range, zero below its
// least step. A long's or an ulong's: the whole part (none for NaN and the
// infinities, the nearest end past 64 bits), then its low 32 bits.
std::string real_of(const std::string& d) {
  return "CASE WHEN " + d + " IN ('NaN', 'Infinity', '-Infinity') THEN " + d + " WHEN abs(" + d +
         ") > 3.4028234663852886e38 THEN NULL WHEN abs(" + d + ") <= 2::float8 ^ -150 THEN 0 ELSE " + d +
         "::float4::float8 END";
}
std::string whole_of(const std::string& d) {
  return "CASE WHEN " + d + " IN ('NaN', 'Infinity', '-Infinity') THEN NULL WHEN " + d +
         " >= 9223372036854775808::float8 THEN 9223372036854775807 WHEN " + d +
         " <= -9223372036854775808::float8 THEN '-9223372036854775808'::int8 ELSE trunc(" + d + ")::int8 END";
}
std::string low_bits(const std::string& whole, ColumnKind kind) {
  return kind == ColumnKind::kLong ? "(((" + whole + ") & 4294967295) # 2147483648) - 2147483648"
                                   : "(" + whole + ") & 4294967295";
}

// A numeric as the double the store reads from its text, `then` of it where
// it is in the double's range: none beyond it either way but NaN and the
// infinities, which read as `special`.
std::string double_of_numeric(const std::string& v, const std::string& then, const std::string& special) {
  return "CASE WHEN abs(" + v + ") >= " + kBeyondDouble + " THEN CASE WHEN " + v +
         "::text IN ('NaN', 'Infinity', '-Infinity') THEN " + special + " END WHEN " + v + " <> 0 AND abs(" +
         v + ") * 2::numeric ^ 1075 <= 1 THEN NULL ELSE " + then + " END";
}

// The day number from 0000-01-01 of a date, and the microseconds of a time of
// day, within the years 0001 to 9999 that both the server and the store hold.
std::string day_of(const std::string& date) { return "(" + date + " - DATE '0001-01-01' + 366)"; }
std::string micros_of(const std::string& time) {
  return "(extract(epoch FROM " + time + ") * 1000000)::int8";
}
std::string in_years(const std::string& stamp, const std::string& then) {
  return "CASE WHEN " + stamp + " >= '0001-01-01' AND " + stamp + " < '10000-01-01' THEN " + then + " END";
}

// The reading of a column of the server type `db` (format_type's name, with
// its modifiers) where it takes a short expression; "" where the column reads
// through its text.
std::string typed_reading(const std::string& v, ColumnKind kind, std::string_view db) {
  // "timestamp(3) without time zone" is a timestamp without time zone.
  std::string type(db.substr(0, db.find('(')));
  if (size_t close = db.find(')'); close != std::string_view::npos) type += db.substr(close + 1);
  const bool whole = type == "smallint" || type == "integer" || type == "bigint";
  const bool stamp = type == "timestamp without time zone" || type == "timestamp with time zone";
  // A time stamp with a time zone reads as the session's local date and time.
  const std::string local = type == "timestamp with time zone" ? v + "::timestamp" : v;
  switch (kind) {
    case ColumnKind::kChar:
      if (type == "text" || type == "character varying" || type == "character" || type == "name")
        return v + "::text COLLATE \"C\"";
      if (whole || type == "numeric" || type == "real" || type == "double precision" || type == "date" ||
          type == "time without time zone" || type == "timestamp without time zone")
        return v + "::text";
      return "";
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      if (whole) return kind == ColumnKind::kLong && type != "bigint" ? v : low_bits(v + "::int8", kind);
      if (type == "boolean") return v + "::int";
      if (type == "double precision" || type == "real")
        return low_bits(whole_of(type == "real" ? v + "::text::float8" : v), kind);
      if (type == "numeric")
        return low_bits(double_of_numeric(v,
                                          "CASE WHEN scale(" + v + ") = 0 AND abs(" + v +
                                              ") < 9223372036854775808 THEN " + v + "::int8 ELSE " +
                                              whole_of(v + "::float8") + " END",
                                          "NULL::int8"),
                        kind);
      return "";
    case ColumnKind::kReal:
      if (whole) return v + "::float4::float8";
      if (type == "boolean") return v + "::int::float8";
      if (type == "real") return v + "::float8";
      if (type == "double precision") return real_of(v);
      if (type == "numeric")
        return double_of_numeric(v,
                                 "CASE WHEN scale(" + v + ") = 0 AND abs(" + v +
                                     ") < 9223372036854775808 THEN " + v + "::float4::float8 ELSE " +
                                     real_of(v + "::float8") + " END",
                                 v + "::text::float8");
      return "";
    case ColumnKind::kNumber:
      if (whole) return v + "::float8";
      if (type == "boolean") return v + "::int::float8";
      if (type == "double precision") return v;
      if (type == "real") return v + "::text::float8";
      if (type == "numeric") return double_of_numeric(v, v + "::float8", v + "::text::float8");
      return "";
    case ColumnKind::kDecimal: {
      if (whole) return v + "::numeric";
      if (type == "boolean") return v + "::int::numeric";
      if (type == "double precision" || type == "real") {
        // The double's shortest text, to 28 places.
        const std::string exact = v + "::text::numeric";
        return "CASE WHEN " + v + " IN ('NaN', 'Infinity', '-Infinity') OR round(abs(" + exact +
               ")) >= 79228162514264337593543950336 THEN NULL ELSE round(" + exact + ", 28) END";
      }
      if (type == "numeric") return decimal_of(v);
      return "";
    }
    case ColumnKind::kDate:
      if (type == "date")
        return "CASE WHEN " + v + " BETWEEN '0001-01-01' AND '9999-12-31' THEN " + day_of(v) + " END";
      if (stamp) return in_years(local, day_of(local + "::date"));
      return "";
    case ColumnKind::kTime:
      if (type == "time without time zone")
        return "CASE WHEN " + v + " < '24:00' THEN " + micros_of(v) + " END";
      if (stamp) return in_years(local, micros_of(local + "::time"));
      if (type == "date") return "CASE WHEN " + v + " BETWEEN '0001-01-01' AND '9999-12-31' THEN 0 END";
      return "";
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      if (stamp)
        return in_years(local, day_of(local + "::date") + " * 86400000000 + " + micros_of(local + "::time"));
      if (type == "date")
        return "CASE WHEN " + v + " BETWEEN '0001-01-01' AND '9999-12-31' THEN " + day_of(v) +
               " * 86400000000 END";
      return "";
  }
  return "";
}

const char* parameter_type(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kChar:
      return "text";
    case ColumnKind::kReal:
    case ColumnKind::kNumber:
      return "float8";
    case ColumnKind::kDecimal:
      return "numeric";
    default:
      return "int8";
  }
}

}  // namespace

std::string pg_same_value(std::string_view column, std::string_view param, const ColumnType& t,
                          std::string_view db_type) {
  const std::string v(column);
  std::string reading = typed_reading(v, t.kind, db_type);
  if (reading.empty()) {
    // Any other type, a text above all: read through the text, by the
    // store's own rules for it.
    std::string steps = text_step(column, t.is_number());
    switch (t.kind) {
      case ColumnKind::kChar:
        reading = "q1.t";
        break;
      case ColumnKind::kLong:
      case ColumnKind::kUlong:
        steps += number_steps();
        reading =
            low_bits("CASE WHEN q4.w IS NOT NULL THEN q4.w::int8 ELSE " + whole_of("q4.d") + " END", t.kind);
        break;
      case ColumnKind::kReal:
        steps += number_steps();
        reading = "CASE WHEN q4.w IS NOT NULL THEN q4.w::float4::float8 ELSE " + real_of("q4.d") + " END";
        break;
      case ColumnKind::kNumber:
        steps += number_steps();
        reading = "q4.d";
        break;
      case ColumnKind::kDecimal:
        steps += decimal_steps();
        reading = decimal_of("q3.n");
        break;
      case ColumnKind::kDate:
        steps += datetime_steps();
        reading = "CASE WHEN q6.tm IS NOT NULL THEN q6.day END";
        break;
      case ColumnKind::kTime:
        // A time alone first, else a date and time's.
        steps += datetime_steps();
        reading = "coalesce(" + time_of("q2.s") + ", CASE WHEN q6.day IS NOT NULL THEN q6.tm END)";
        break;
      case ColumnKind::kDateTime:
      case ColumnKind::kTimestamp:
        steps += datetime_steps();
        reading = "q6.day * 86400000000 + q6.tm";
        break;
    }
    reading = "(SELECT " + reading + " FROM " + steps + ")";
  }
  const std::string value = std::string(param) + "::" + parameter_type(t.kind);
  return "CASE WHEN " + v + " IS NULL THEN " + value + " IS NULL ELSE coalesce((" + reading + ") = " + value +
         ", false) END";
}

}  // namespace qmrt::data

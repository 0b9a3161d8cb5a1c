// The built-in system functions, called through the runtime's table as a script
// calls them (by name, with argument records over the runtime's context).
#include "host/runtime/system_functions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/display_format.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_hooks.h"
#include "host/runtime/message_processing.h"
#include "host/runtime/operations.h"
#include "host/runtime/sys_support.h"
#include "tests/runtime/value_makers.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// Shorthands that wrap a C++ number as the runtime's integer, long or double value, matching the
// parameter widths shown. They keep the case tables short; I() is used where a row needs an
// integer-typed argument instead of a long.
Value I(int16_t v) { return Integer(v); }
Value L(int32_t v) { return Long(v); }
Value D(double v) { return Double(v); }

// "type:text" of a result, "type:null" for a null: one string to compare.
std::string typed_text(const Value& v) {
  // The type name comes first, so a result with the right text but the wrong type (for example "3"
  // as an integer where a long is wanted) still fails the comparison.
  std::string t = type_name_of(v);
  // Null is checked before display_text is asked, so a null of any type always reads
  // "<type>:null", whatever display_text would make of it.
  if (v.is_null()) return t + ":null";
  // An empty format asks for the default text. Where display_text gives no text, the "?" makes the
  // failure show as "<type>:?".
  return t + ":" + display_text(v, "").value_or("?");
}

// One table row: the system function's name, its arguments in call order, and the typed_text()
// expected of its answer.
struct Case {
  const char* name;
  std::vector<Value> args;
  const char* want;  // typed_text() of the answer
};

// Reaches the system functions through the same by-name table a script uses, and can also run a
// C++ body as a real script so the script-side path is covered.
class SystemFunctionsTest : public RuntimeTest {
 protected:
  // Calls through the table; the status goes to `status` (else it must be 1).
  Value sys(std::string_view name, std::vector<Value> args, int* status = nullptr) {
    // The arguments are read from the vector's own storage. The answer is not this return value:
    // it is left in the context's last_result, and `st` is only the status.
    int st = call_system_function(rt().context(), name, args.data(), static_cast<int>(args.size()));
    // With a status pointer the caller judges the status itself, so failures such as 0 or
    // kStatusNoSuchScript can be tested. Without one, anything but 1 is reported as a test
    // failure.
    if (status)
      *status = st;
    else
      EXPECT_EQ(st, 1) << name;
    // Read straight after the call. After a failed call this is whatever last_result then holds,
    // so tests that expect failure look only at the status.
    return rt().context().last_result;
  }
  // The label is the name followed by each argument's typed text, for example "pos string:abcabc
  // string:c long:4", so a failing row can be found in its table.
  void run_cases(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      std::string label = cases[i].name;
      for (const auto& a : cases[i].args) {
        label += ' ';
        label += typed_text(a);
      }
      // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
      EXPECT_EQ(typed_text(sys(cases[i].name, cases[i].args)), cases[i].want) << label;
    }
  }
  // The answer is thrown away; only the status is handed back.
  int status_of(std::string_view name, std::vector<Value> args) {
    int st = 0;
    sys(name, std::move(args), &st);
    return st;
  }
  // Runs `body` as the one function of a class declared for the test; answers
  // the call's status (0 or more completed, negative failed).
  int run_body(Body body) {
    // The body becomes the script of_run of class n_sysprobe, declared as returning long. The
    // Script helpers the tests use (s.sys, s.call, s.answer) then run inside a real script frame.
    DeclaredClass desc;
    desc.name = "n_sysprobe";
    desc.ancestor = "nonvisualobject";
    desc.scripts.push_back({"function long of_run()", std::move(body)});
    Class* cls = rt().declare_class(desc);
    Object* o = rt().create_object(cls);
    // Called by name with no arguments (a null pointer and a count of 0). The status from
    // call_name is returned as is; the tests read a negative value as failed.
    return rt().call_name(o, ScriptKind::kFunction, "of_run", nullptr, 0);
  }
};

// Positions count from 1, and counts past either end clamp instead of failing the call.
TEST_F(SystemFunctionsTest, TextFunctions) {
  // Worked rows: pos("abcabc","c",4) starts at the fourth character, skips the c at 3 and finds 6.
  // mid("abcdef",3,2) takes characters 3 and 4, giving "cd". replace("abcdef",2,3,"XY") drops
  // "bcd" and inserts XY. Even INT64_MAX as a start or length only clamps.
  const Case kCases[] = {
      {"len", {S("abc")}, "long:3"},
      {"len", {S("")}, "long:0"},
      {"len", {BlobValue(std::string("a\0b", 3))}, "long:3"},
      {"pos", {S("abcabc"), S("c")}, "long:3"},
      {"pos", {S("abcabc"), S("c"), L(4)}, "long:6"},
      {"pos", {S("abcabc"), S("C")}, "long:0"},  // case counts
      {"pos", {S("abc"), S("")}, "long:0"},
      {"pos", {S("abc"), S("c"), L(4)}, "long:0"},  // start past the end
      {"pos", {S("abc"), S("a"), L(0)}, "long:1"},  // start below 1 counts as 1
      {"pos", {S("abc"), S("a"), L(-7)}, "long:1"},
      {"pos", {S("abc"), S("abcd")}, "long:0"},
      {"mid", {S("abcdef"), L(3)}, "string:cdef"},
      {"mid", {S("abcdef"), L(3), L(2)}, "string:cd"},
      {"mid", {S("abcdef"), L(3), L(99)}, "string:cdef"},
      {"mid", {S("abcdef"), L(7)}, "string:"},
      {"mid", {S("abcdef"), L(2), L(0)}, "string:"},
      {"mid", {S("abcdef"), L(2), L(-1)}, "string:"},
      {"mid", {S("abcdef"), L(0), L(2)}, "string:ab"},
      {"left", {S("abc"), L(2)}, "string:ab"},
      {"left", {S("abc"), L(9)}, "string:abc"},
      {"left", {S("abc"), L(-1)}, "string:"},
      {"right", {S("abc"), L(2)}, "string:bc"},
      {"right", {S("abc"), L(0)}, "string:"},
      {"right", {S("abc"), L(9)}, "string:abc"},
      {"replace", {S("abcdef"), L(2), L(3), S("XY")}, "string:aXYef"},
      {"replace", {S("abc"), L(2), L(0), S("XY")}, "string:aXYbc"},  // n = 0 inserts
      {"replace", {S("abc"), L(9), L(1), S("XY")}, "string:abcXY"},  // past the end appends
      {"replace", {S("abc"), L(2), L(99), S("")}, "string:a"},
      {"replace", {S("abc"), L(2), LongLong(INT64_MAX), S("X")}, "string:aX"},
      {"replace", {S("abc"), LongLong(INT64_MAX), LongLong(INT64_MAX), S("X")}, "string:abcX"},
      {"space", {L(3)}, "string:   "},
      {"space", {L(0)}, "string:"},
      {"space", {L(-5)}, "string:"},
      {"fill", {S("ab"), L(5)}, "string:ababa"},
      {"fill", {S(""), L(5)}, "string:"},
      {"fill", {S("*"), L(-1)}, "string:"},
      {"upper", {S("ab\xE9z\xFF")}, "string:AB\xE9Z\xFF"},  // bytes 128-255 left alone
      {"lower", {S("AB\xC9Z\xDE")}, "string:ab\xC9z\xDE"},
      {"trim", {S("  a b \t ")}, "string:a b \t"},  // blanks only, not tabs
      {"lefttrim", {S("  a  ")}, "string:a  "},
      {"righttrim", {S("  a  ")}, "string:  a"},
      {"wordcap", {S("hELLO wORLD-x1y")}, "string:Hello World-X1y"},
      {"asc", {S("A")}, "integer:65"},
      {"asc", {S("\xFF")}, "integer:255"},
      {"asc", {S("")}, "integer:0"},
      {"char", {I(65)}, "char:A"},
      {"char", {L(256 + 66)}, "char:B"},  // low 8 bits
      {"char", {S("xyz")}, "char:x"},
      {"upper", {Char('q')}, "string:Q"},  // a char is a one-character text
  };
  // std::size gives the number of rows in the fixed array.
  run_cases(kCases, std::size(kCases));
}

// A count too large to make fails the call with status 0; no text is answered.
TEST_F(SystemFunctionsTest, HugeCountsFailCleanly) {
  // The largest long as a count fails in the same way.
  EXPECT_EQ(status_of("space", {L(2147483647)}), 0);
  // A double count far beyond any long is caught too.
  EXPECT_EQ(status_of("space", {D(1e300)}), 0);
  // One past sys::kMaxMadeText is the first count that fails; the next line shows that
  // kMaxMadeText itself makes a text of exactly that length.
  EXPECT_EQ(status_of("space", {LongLong(sys::kMaxMadeText + 1)}), 0);
  // fill fails at the same count even though its pattern is only two characters.
  EXPECT_EQ(status_of("fill", {S("ab"), L(2147483647)}), 0);
  // At the limit the text is made.
  EXPECT_EQ(sys("space", {LongLong(sys::kMaxMadeText)}).str().size(), static_cast<size_t>(sys::kMaxMadeText));
}

// A null in any argument makes the answer a null of the function's result type, not of the
// argument's type. For example, len of a null string is long:null, and year of a null date is
// integer:null.
TEST_F(SystemFunctionsTest, NullArgumentsGiveNullOfTheResultType) {
  Value ns = Null(kTypeString);
  Value nl = Null(kTypeLong);
  Value nd = Null(kTypeDate);
  // len, fill, trim and classname accept this typeless value and answer a null of their own result
  // type.
  Value nothing;  // an any that holds nothing
  // One null decides the answer: string(1.5, null format) is string:null although 1.5 alone would
  // format, and max(1, null double) is a null double because double is the wider type.
  const Case kCases[] = {
      {"len", {ns}, "long:null"},
      {"len", {nothing}, "long:null"},
      {"pos", {S("a"), S("a"), nl}, "long:null"},
      {"mid", {S("a"), L(1), nl}, "string:null"},
      {"left", {ns, L(1)}, "string:null"},
      {"right", {S("a"), nl}, "string:null"},
      {"replace", {S("a"), L(1), L(1), ns}, "string:null"},
      {"space", {nl}, "string:null"},
      {"fill", {nothing, L(3)}, "string:null"},
      {"upper", {ns}, "string:null"},
      {"wordcap", {ns}, "string:null"},
      {"trim", {nothing}, "string:null"},
      {"asc", {ns}, "integer:null"},
      {"char", {nl}, "char:null"},
      {"string", {nl}, "string:null"},
      {"string", {D(1.5), ns}, "string:null"},
      {"integer", {ns}, "integer:null"},
      {"long", {ns}, "long:null"},
      {"real", {ns}, "real:null"},
      {"double", {nl}, "double:null"},
      {"dec", {ns}, "decimal:null"},
      {"isnumber", {ns}, "boolean:null"},
      {"isdate", {ns}, "boolean:null"},
      {"date", {L(2024), nl, L(1)}, "date:null"},
      {"date", {ns}, "date:null"},
      {"time", {L(1), L(2), nl}, "time:null"},
      {"time", {ns}, "time:null"},
      {"datetime", {Dt(2024, 1, 1), Null(kTypeTime)}, "datetime:null"},
      {"year", {nd}, "integer:null"},
      {"second", {Null(kTypeTime)}, "integer:null"},
      {"daynumber", {nd}, "integer:null"},
      {"daysafter", {Dt(2024, 1, 1), nd}, "long:null"},
      {"secondsafter", {Null(kTypeTime), Tm(1, 0, 0)}, "long:null"},
      {"relativedate", {Dt(2024, 1, 1), nl}, "date:null"},
      {"relativetime", {Null(kTypeTime), L(1)}, "time:null"},
      {"abs", {Null(kTypeInteger)}, "integer:null"},
      {"sign", {Null(kTypeDouble)}, "integer:null"},
      {"int", {Null(kTypeDecimal)}, "decimal:null"},
      {"truncate", {D(1.5), nl}, "double:null"},
      {"round", {Null(kTypeDecimal), L(1)}, "decimal:null"},
      {"mod", {nl, I(3)}, "long:null"},
      {"max", {I(1), Null(kTypeDouble)}, "double:null"},
      {"classname", {nothing}, "string:null"},
      {"isnull", {nl}, "boolean:true"},  // the one test that never answers null
      {"isnull", {L(0)}, "boolean:false"},
  };
  // Every row here goes through the same table call as the non-null rows, so null handling is
  // checked per function name.
  run_cases(kCases, std::size(kCases));
}

// Default texts for each type, and texts made with format masks.
TEST_F(SystemFunctionsTest, DisplayText) {
  // A mask splits at ';' into positive, negative and zero sections. -5 with "0.00;(0.00)" takes
  // the second section, giving (5.00). 0 with a third section prints its quoted word. With no
  // negative section the sign goes before the whole mask, giving -$5.00. A value too large for the
  // decimal gets the default text.
  const Case kCases[] = {
      {"string", {D(1.5)}, "string:1.5"},
      {"string", {D(1e20)}, "string:1e+20"},
      {"string", {D(0.1)}, "string:0.1"},
      {"string", {I(-32768)}, "string:-32768"},
      {"string", {ULong(4294967295u)}, "string:4294967295"},
      {"string", {Real(0.1f)}, "string:0.1"},
      {"string", {Dec("-12.50")}, "string:-12.50"},
      {"string", {Boolean(true)}, "string:true"},
      {"string", {Char('x')}, "string:x"},
      {"string", {EnumValue(enum_icon(), 1)}, "string:stopsign!"},
      {"string", {D(1234.5), S("#,##0.00")}, "string:1,234.50"},
      {"string", {D(1234567.891), S("#,##0")}, "string:1,234,568"},
      {"string", {L(-5), S("0.00;(0.00)")}, "string:(5.00)"},
      {"string", {L(-5), S("$#,##0.00")}, "string:-$5.00"},
      {"string", {L(0), S("0;-0;\"zero\"")}, "string:zero"},
      {"string", {D(0.256), S("0.0%")}, "string:25.6%"},
      {"string", {D(2.675), S("0.00")}, "string:2.68"},   // the double's shortest text rounds
      {"string", {D(-0.004), S("0.00")}, "string:0.00"},  // no "-0.00"
      {"string", {D(0.5), S("#.##")}, "string:.5"},
      {"string", {D(7), S("000")}, "string:007"},
      {"string", {D(1.5), S("[General]")}, "string:1.5"},
      {"string", {D(1e300), S("#,##0")}, "string:1e+300"},  // beyond the decimal: default text
      {"string", {Dt(0, 2, 29), S("yyyy")}, "string:0000"},
      {"string", {Dt(2031, 12, 24)}, "string:2031-12-24"},
      {"string", {Dt(2031, 3, 7), S("mmmm d, yyyy (ddd)")}, "string:March 7, 2031 (Fri)"},
      {"string", {Tm(9, 5, 7, 30000), S("hh:mm:ss:fff")}, "string:09:05:07:030"},
      {"string", {Tm(9, 5, 7, 250000), S("fff")}, "string:250"},
      {"string", {Tm(18, 30, 0), S("h:mm am/pm")}, "string:6:30 pm"},
      {"string", {DTm(2031, 12, 24, 18, 30, 5), S("yyyy-mm-dd hh:mm:ss")}, "string:2031-12-24 18:30:05"},
      {"string", {S("12345"), S("@@-@@@")}, "string:12-345"},
      {"string", {S("abc"), S("#,##0")}, "string:abc"},
  };
  // The masks used cover numbers, dates, times, datetimes and texts, including a number mask given
  // a text, which is left unchanged.
  run_cases(kCases, std::size(kCases));
}

// A text that does not parse, or does not fit the type, gives 0 instead of failing. A number
// argument wraps as a store does instead: 70000 − 65536 = 4464.
TEST_F(SystemFunctionsTest, NumbersFromText) {
  // Fractions are cut toward zero: "12.9" gives 12 and "-12.9" gives -12. "1e3" is read as 1000.
  // Surrounding blanks are allowed, but any trailing letters make the whole text 0.
  const Case kCases[] = {
      {"integer", {S(" -12 ")}, "integer:-12"},
      {"integer", {S("12.9")}, "integer:12"},
      {"integer", {S("-12.9")}, "integer:-12"},
      {"integer", {S("1e3")}, "integer:1000"},
      {"integer", {S("40000")}, "integer:0"},  // outside 16 bits
      {"integer", {S("12abc")}, "integer:0"},
      {"integer", {S("")}, "integer:0"},
      {"integer", {L(70000)}, "integer:4464"},  // a number wraps as a store does
      {"long", {S("2147483647")}, "long:2147483647"},
      {"long", {S("2147483648")}, "long:0"},
      {"long", {S("1")}, "long:1"},
      {"long", {D(-2.9)}, "long:-2"},
      {"real", {S("1.5")}, "real:1.5"},
      {"real", {S("1e39")}, "real:0"},
      {"double", {S("2.5E-2")}, "double:0.025"},
      {"double", {S("1e400")}, "double:0"},
      {"double", {S("inf")}, "double:0"},
      {"double", {Dec("0.1")}, "double:0.1"},
      {"dec", {S("12.50")}, "decimal:12.50"},
      {"dec", {S("x")}, "decimal:0"},
      {"dec", {D(0.1)}, "decimal:0.1"},
      {"dec", {L(-7)}, "decimal:-7"},
      {"isnumber", {S(" +.5 ")}, "boolean:true"},
      {"isnumber", {S("1e")}, "boolean:false"},
      {"isnumber", {S(".")}, "boolean:false"},
      {"isnumber", {S("")}, "boolean:false"},
      {"isnumber", {S("1,000")}, "boolean:false"},
      {"isnumber", {L(5)}, "boolean:true"},
      {"isdate", {S("2024-02-29")}, "boolean:true"},
      {"isdate", {S("2023-02-29")}, "boolean:false"},
      {"istime", {S("25:00")}, "boolean:false"},
  };
  // The rows cover integer, long, real, double and dec conversions, then isnumber, isdate and
  // istime.
  run_cases(kCases, std::size(kCases));
  // A too-large text gives 0, but a double too large for any decimal fails the call.
  EXPECT_EQ(status_of("dec", {D(1e300)}), 0);  // no decimal holds it
}

// Each conversion rounds a text to the nearest value of its type, so a text just
// past the largest value that still rounds to it gives that value; only past
// the midpoint to the next step is there no value (0). Both signs, both ends.
TEST_F(SystemFunctionsTest, NumbersFromTextAtTheirLimits) {
  // Reals round to the nearest step at both ends: 7.1E-46 rounds up to the smallest real and 7E-46
  // rounds to 0. For integer and long, a fraction below the next whole step is cut off, so 32767.9
  // stays 32767 while 32768 gives 0. Decimals keep 28 places: 5E-29 rounds up to the last place,
  // and 4E-29 gives a zero with all 28 places shown.
  const Case kCases[] = {
      {"real", {S("3.40282347E+38")}, "real:3.4028235e+38"},
      {"real", {S("-3.40282347E+38")}, "real:-3.4028235e+38"},
      {"real", {S("3.4028235677973366E+38")}, "real:3.4028235e+38"},  // just below the midpoint
      {"real", {S("3.4028235677973367E+38")}, "real:0"},               // just past it
      {"real", {S("-3.4028236E+38")}, "real:0"},
      {"real", {S("1.4E-45")}, "real:1e-45"},  // the smallest real
      {"real", {S("7.1E-46")}, "real:1e-45"},
      {"real", {S("7E-46")}, "real:0"},
      {"double", {S("1.7976931348623157E+308")}, "double:1.7976931348623157e+308"},
      {"double", {S("-1.7976931348623158E+308")}, "double:-1.7976931348623157e+308"},
      {"double", {S("1.7976931348623158079E+308")}, "double:1.7976931348623157e+308"},
      {"double", {S("1.797693134862315808E+308")}, "double:0"},
      {"double", {S("-1.797693134862315808E+308")}, "double:0"},
      {"double", {S("2.5E-324")}, "double:5e-324"},
      {"double", {S("2.4E-324")}, "double:0"},
      {"integer", {S("32767")}, "integer:32767"},
      {"integer", {S("32767.9")}, "integer:32767"},
      {"integer", {S("3.2767E4")}, "integer:32767"},
      {"integer", {S("32768")}, "integer:0"},
      {"integer", {S("-32768.9")}, "integer:-32768"},
      {"integer", {S("-32769")}, "integer:0"},
      {"long", {S("2147483647.9")}, "long:2147483647"},
      {"long", {S("2147483648")}, "long:0"},
      {"long", {S("-2147483648.9")}, "long:-2147483648"},
      {"long", {S("-2147483649")}, "long:0"},
      {"dec", {S("79228162514264337593543950335")}, "decimal:79228162514264337593543950335"},
      {"dec", {S("-7.9228162514264337593543950335E+28")}, "decimal:-79228162514264337593543950335"},
      {"dec", {S("79228162514264337593543950335.4")}, "decimal:79228162514264337593543950335"},
      {"dec", {S("79228162514264337593543950335.5")}, "decimal:0"},
      {"dec", {S("79228162514264337593543950336")}, "decimal:0"},
      {"dec", {S("-79228162514264337593543950336")}, "decimal:0"},
      {"dec", {S("0.00000000000000000000000000005")}, "decimal:0.0000000000000000000000000001"},
      {"dec", {S("0.00000000000000000000000000004")}, "decimal:0.0000000000000000000000000000"},
  };
  run_cases(kCases, std::size(kCases));
}

// A bad date or time gives the default value instead of failing: 1900-01-01 for dates, midnight
// for times. relativedate answers null once it leaves years 0 to 9999.
TEST_F(SystemFunctionsTest, DatesAndTimes) {
  // Year 0 is a leap year, so daysafter from 0-01-01 to 4-01-01 is 366+365+365+365 = 1461.
  // secondsafter compares whole seconds: 10:00:00.9 to 10:00:01 gives 1. relativetime clamps at
  // 23:59:59 and 00:00:00 instead of wrapping past midnight.
  const Case kCases[] = {
      {"date", {L(0), L(1), L(1)}, "date:0000-01-01"},
      {"date", {L(0), L(2), L(29)}, "date:0000-02-29"},  // year 0 is a leap year
      {"date", {L(2023), L(2), L(29)}, "date:1900-01-01"},
      {"date", {L(2024), L(4), L(31)}, "date:1900-01-01"},
      {"date", {L(2024), L(13), L(1)}, "date:1900-01-01"},
      {"date", {L(-1), L(12), L(31)}, "date:1900-01-01"},
      {"date", {L(10000), L(1), L(1)}, "date:1900-01-01"},
      {"date", {LongLong(4294967296 + 2024), L(1), L(1)}, "date:1900-01-01"},  // no wrap into range
      {"date", {S("2031-12-24")}, "date:2031-12-24"},
      {"date", {S("3/7/2024")}, "date:2024-03-07"},
      {"date", {S("2031-12-24 18:30:00")}, "date:2031-12-24"},
      {"date", {S("bad")}, "date:1900-01-01"},
      {"date", {S("")}, "date:1900-01-01"},
      {"date", {DTm(2031, 12, 24, 18, 30, 0)}, "date:2031-12-24"},
      {"time", {L(23), L(59), L(59)}, "time:23:59:59"},
      {"time", {L(1), L(2), L(3), L(4000)}, "time:01:02:03.004000"},
      {"time", {L(24), L(0), L(0)}, "time:00:00:00"},
      {"time", {S("06:30 PM")}, "time:18:30:00"},
      {"time", {S("9:5:7:30")}, "time:09:05:07.030000"},
      {"time", {S("x")}, "time:00:00:00"},
      {"time", {DTm(2031, 12, 24, 18, 30, 5)}, "time:18:30:05"},
      {"datetime", {Dt(2031, 12, 24)}, "datetime:2031-12-24 00:00:00"},
      {"datetime", {Dt(2031, 12, 24), Tm(18, 30, 0)}, "datetime:2031-12-24 18:30:00"},
      {"datetime", {DTm(2031, 12, 24, 18, 30, 5)}, "datetime:2031-12-24 18:30:05"},
      {"datetime", {S("2031-12-24 18:30")}, "datetime:2031-12-24 18:30:00"},
      {"datetime", {S("nope")}, "datetime:1900-01-01 00:00:00"},
      {"year", {Dt(0, 2, 29)}, "integer:0"},
      {"month", {Dt(2024, 12, 31)}, "integer:12"},
      {"day", {DTm(2024, 2, 29, 1, 2, 3)}, "integer:29"},
      {"hour", {Tm(23, 4, 5)}, "integer:23"},
      {"minute", {DTm(2024, 2, 29, 1, 2, 3)}, "integer:2"},
      {"second", {Tm(23, 4, 5)}, "integer:5"},
      {"daynumber", {Dt(2023, 1, 1)}, "integer:1"},  // a Sunday
      {"daynumber", {Dt(2022, 12, 31)}, "integer:7"},
      {"daynumber", {Dt(0, 1, 1)}, "integer:7"},
      {"daysafter", {Dt(2024, 2, 28), Dt(2024, 3, 1)}, "long:2"},
      {"daysafter", {Dt(2023, 2, 28), Dt(2023, 3, 1)}, "long:1"},
      {"daysafter", {Dt(2000, 12, 31), Dt(2000, 1, 1)}, "long:-365"},
      {"daysafter", {Dt(0, 1, 1), Dt(4, 1, 1)}, "long:1461"},
      {"daysafter", {Dt(0, 1, 1), Dt(9999, 12, 31)}, "long:3652424"},
      {"secondsafter", {Tm(23, 59, 59), Tm(0, 0, 1)}, "long:-86398"},
      {"secondsafter", {Tm(10, 0, 0, 900000), Tm(10, 0, 1)}, "long:1"},
      {"secondsafter", {DTm(2024, 1, 1, 23, 0, 0), DTm(2024, 1, 2, 1, 0, 0)}, "long:7200"},
      {"relativedate", {Dt(2024, 1, 31), L(29)}, "date:2024-02-29"},
      {"relativedate", {Dt(2024, 3, 1), L(-1)}, "date:2024-02-29"},
      {"relativedate", {Dt(9999, 12, 31), L(1)}, "date:null"},  // leaves the years
      {"relativedate", {Dt(0, 1, 1), L(-1)}, "date:null"},
      {"relativetime", {Tm(23, 59, 50), L(20)}, "time:23:59:59"},
      {"relativetime", {Tm(0, 0, 10), L(-20)}, "time:00:00:00"},
      {"relativetime", {Tm(12, 0, 0), L(3661)}, "time:13:01:01"},
  };
  // A year given as a 64-bit value 2^32 above 2024 is rejected rather than cut to its low 32 bits.
  run_cases(kCases, std::size(kCases));
}

// A clock whose reading is a public field, so today and now answer fixed values and a test can
// move the time between calls.
struct FakeClock : Clock {
  // The microsecond part is 123456; now answers it to the millisecond, 123000.
  DateTime at{{2031, 12, 24}, {18, 30, 5, 123456}};
  DateTime now() override { return at; }
};

TEST_F(SystemFunctionsTest, TodayAndNowReadTheReplaceableClock) {
  FakeClock clock;
  // The runtime reads this clock until it is given another, so it is reset below before the local
  // clock goes out of scope.
  set_clock(&clock);
  // today keeps only the date part of the clock's reading.
  EXPECT_EQ(typed_text(sys("today", {})), "date:2031-12-24");
  EXPECT_EQ(typed_text(sys("now", {})), "time:18:30:05.123000");  // to the millisecond
  // Reset before `clock` is destroyed, so no later call reads a clock that no longer exists.
  set_clock(nullptr);
}

// The result type follows the wider argument: max(integer 3, long 5) is a long, and max(uint
// 65535, integer -1) is a long as well.
TEST_F(SystemFunctionsTest, NumberFunctions) {
  // int rounds down, so -1.5 gives -2, while truncate cuts toward zero. A negative digit count
  // works on tens: truncate(1299,-2) is 1200 and round(1250,-2) is 1300. mod takes the sign of the
  // dividend: -13 mod 12 is -1 and 13 mod -12 is 1. INT64_MIN mod -1 answers 0.
  const Case kCases[] = {
      {"abs", {I(-32768)}, "integer:-32768"},  // wraps as a store would
      {"abs", {L(-5)}, "long:5"},
      {"abs", {D(-1.5)}, "double:1.5"},
      {"abs", {Dec("-2.50")}, "decimal:2.50"},
      {"sign", {D(-0.1)}, "integer:-1"},
      {"sign", {Dec("0.00")}, "integer:0"},
      {"sign", {L(7)}, "integer:1"},
      {"int", {D(-1.5)}, "double:-2"},
      {"int", {Dec("-1.5")}, "decimal:-2"},
      {"int", {Dec("1.5")}, "decimal:1"},
      {"int", {L(-3)}, "long:-3"},
      {"truncate", {D(2.789), L(2)}, "double:2.78"},
      {"truncate", {D(-2.789), L(1)}, "double:-2.7"},
      {"truncate", {Dec("1.239"), L(2)}, "decimal:1.23"},
      {"truncate", {L(1299), L(-2)}, "long:1200"},
      {"round", {D(2.675), L(2)}, "double:2.68"},
      {"round", {D(-2.5), L(0)}, "double:-3"},
      {"round", {L(1250), L(-2)}, "long:1300"},
      {"round", {D(1e300), L(-299)}, "double:1e+300"},
      {"mod", {I(-13), I(12)}, "integer:-1"},
      {"mod", {L(13), I(-12)}, "long:1"},
      {"mod", {D(-7.5), D(2)}, "double:-1.5"},
      {"mod", {Dec("7.5"), I(2)}, "decimal:1.5"},
      {"mod", {LongLong(INT64_MIN), LongLong(-1)}, "longlong:0"},
      {"max", {I(3), L(5)}, "long:5"},
      {"max", {I(3), I(-5)}, "integer:3"},
      {"min", {D(1.5), I(2)}, "double:1.5"},
      {"min", {Dec("1.50"), L(2)}, "decimal:1.50"},
      {"max", {UInt(65535), I(-1)}, "long:65535"},
  };
  // Each row fixes both the value and the type of the answer through typed_text.
  run_cases(kCases, std::size(kCases));
}

// Under the default error policy a zero divisor raises kErrDivideByZero and the call gives status
// 0.
TEST_F(SystemFunctionsTest, ModByZeroRaisesDivideByZero) {
  EXPECT_EQ(status_of("mod", {L(5), L(0)}), 0);  // stop: the call fails
  // Exactly one error is recorded for the failed call.
  ASSERT_EQ(rt().raised_errors().size(), 1u);
  EXPECT_EQ(rt().raised_errors()[0], kErrDivideByZero);
  // With kGoOn set, the error no longer stops the call.
  rt().set_error_policy(ErrorAnswer::kGoOn);
  // The double form completes with status 1 and answers 0.
  EXPECT_EQ(typed_text(sys("mod", {D(5), D(0)})), "double:0");
}

// All 17 kinds of value, from integer through enum to an object, must each give a non-empty name
// that no other kind gives.
TEST_F(SystemFunctionsTest, ClassNameIsOnePerType) {
  // A class with no scripts is enough to make an object value of it for classname.
  Class* cls = rt().declare_class(DeclaredClass{"n_named", "nonvisualobject", {}, {}, false});
  // type_word gives the object value its class's type, so classname answers the declared name
  // n_named.
  Value obj = ObjectValue(rt().create_object(cls), cls->type_word());
  std::vector<Value> values = {I(1),
                               L(1),
                               Real(1),
                               D(1),
                               Dec("1"),
                               S("a"),
                               Boolean(true),
                               UInt(1),
                               ULong(1),
                               BlobValue("b"),
                               Dt(2024, 1, 1),
                               Tm(1, 0, 0),
                               DTm(2024, 1, 1, 0, 0, 0),
                               Char('c'),
                               LongLong(1),
                               EnumValue(enum_icon(), 0),
                               obj};
  // A set drops repeats, so comparing its size with the number of values checks that every name is
  // distinct.
  std::set<std::string> names;
  for (const Value& v : values) {
    Value name = sys("classname", {v});
    ASSERT_FALSE(name.is_null());
    EXPECT_FALSE(name.str().empty());
    names.insert(std::string(name.str()));
  }
  // 17 values must give 17 distinct names.
  EXPECT_EQ(names.size(), values.size());
  EXPECT_EQ(sys("classname", {I(1)}).str(), "integer");
  EXPECT_EQ(sys("classname", {L(1)}).str(), "long");
  EXPECT_EQ(sys("classname", {S("")}).str(), "string");
  EXPECT_EQ(sys("classname", {obj}).str(), "n_named");
}

// A wrong argument type fails the call with status 0. A wrong number of arguments, or an unknown
// name, gives kStatusNoSuchScript instead: len with two arguments is not found at all.
TEST_F(SystemFunctionsTest, WrongArgumentsFailTheCall) {
  EXPECT_EQ(status_of("len", {L(5)}), 0);
  EXPECT_EQ(status_of("pos", {Dt(2024, 1, 1), S("a")}), 0);
  EXPECT_EQ(status_of("date", {L(2024), L(1)}), 0);
  EXPECT_EQ(status_of("year", {Tm(1, 0, 0)}), 0);
  EXPECT_EQ(status_of("secondsafter", {Tm(1, 0, 0), DTm(2024, 1, 1, 0, 0, 0)}), 0);
  EXPECT_EQ(status_of("abs", {S("5")}), 0);
  EXPECT_EQ(status_of("string", {ArrayValue(Array(kTypeLong))}), 0);
  EXPECT_EQ(status_of("len", {S("a"), S("b")}), kStatusNoSuchScript);
  EXPECT_EQ(status_of("nosuchfunction", {}), kStatusNoSuchScript);
  // Lookup ignores case, so LEN reaches len.
  EXPECT_EQ(typed_text(sys("LEN", {S("ab")})), "long:2");  // names ignore case
}

// Each yield passes once through the host's message processing.
TEST_F(SystemFunctionsTest, YieldHandsControlToTheHost) {
  MessageProcessing& messages = rt().service<MessageProcessing>();
  // With no handler set, yield answers false.
  EXPECT_EQ(typed_text(sys("yield", {})), "boolean:false");
  FakeClock clock;
  set_clock(&clock);
  // Each pass moves the fake clock on by one second, so every later yield both runs the handler
  // and answers true.
  messages.set_handler([&] { clock.at.time.second += 1; });
  EXPECT_EQ(typed_text(sys("yield", {})), "boolean:true");
  EXPECT_EQ(typed_text(sys("yield", {})), "boolean:true");
  set_clock(nullptr);
  // All three yields count as passes, including the first one made before the handler was set.
  EXPECT_EQ(messages.passes(), 3);
  // The clock went from 5 to 7, so the handler ran on the second and third yields only.
  EXPECT_EQ(clock.at.time.second, 7);
}

// The CPU reading depends on the machine, so only its type and that it is not negative are
// checked.
TEST_F(SystemFunctionsTest, CpuClockCountsMilliseconds) {
  Value v = sys("cpu", {});
  ASSERT_EQ(v.type(), kTypeLong);
  EXPECT_GE(v.as_int32(), 0);
}

// s.sys takes plain C++ text next to Values and goes through the same table: pos("abcabc","c",4)
// gives 6 as before.
TEST_F(SystemFunctionsTest, ScriptCallsReachTheTable) {
  Value found;
  int st = run_body([&](Script& s) {
    found = s.sys("pos", "abcabc", "c", Long(4));
    s.answer(Long(1));
  });
  // A status of 0 or more means of_run completed after calling pos.
  EXPECT_GE(st, 0);  // completed
  EXPECT_EQ(typed_text(found), "long:6");
}

// Under kGoOn a raised error is recorded and the script carries on, so the body completes.
TEST_F(SystemFunctionsTest, OverflowMarkerFromAFunctionRaises) {
  rt().set_error_policy(ErrorAnswer::kGoOn);
  int st = run_body([&](Script& s) {
    s.sys("double", "1.7976931348623157E+308");  // the largest double: no error
    s.sys("double", "1.797693134862315E+308");   // the marker
    s.answer(Long(1));
  });
  EXPECT_GE(st, 0);
  // Only the second call raised an error; the list holds exactly one kErrOverflow.
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrOverflow});
}

// halt ends the body at once, fails the whole call chain, sets the context's abort flag and counts
// one halt.
TEST_F(SystemFunctionsTest, HaltEndsTheCallChain) {
  bool went_on = false;
  int st = run_body([&](Script& s) {
    s.sys("halt");
    went_on = true;
  });
  EXPECT_LT(st, 0);  // failed
  // The statement after halt never ran.
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(rt().context().abort);
  EXPECT_EQ(rt().service<HaltRecord>().halts, 1);
  // The flag is still set after the call returns, so it is cleared by hand.
  rt().context().abort = false;
}

// What waits for a call's return runs when the script that asked returns, on
// every way out, while the scripts that called it run on; at once where no
// script runs.
TEST_F(SystemFunctionsTest, AHookRunsWhenTheCallThatAskedForItReturns) {
  // Records hook labels and script steps in the order they happen.
  std::vector<std::string> seen;
  // The label is captured by value and `seen` by reference, so each callback keeps its own label
  // but all append to the same list.
  auto note = [&](std::string what) { return [&seen, what] { seen.push_back(what); }; };
  DeclaredClass desc;
  desc.name = "n_hookprobe";
  desc.ancestor = "nonvisualobject";
  // of_inner asks for its hook before its body ends, then halts when its argument is true.
  desc.scripts.push_back({"function long of_inner(boolean ab_fail)", [&](Script& s) {
                            s.runtime().when_call_returns(note("inner returned"));
                            seen.push_back("inner ends");
                            if (s.arg(1).as_bool()) s.sys("halt");
                            s.answer(Long(1));
                          }});
  // of_outer asks for its own hook, then calls of_inner with its own argument.
  desc.scripts.push_back({"function long of_outer(boolean ab_fail)", [&](Script& s) {
                            s.runtime().when_call_returns(note("outer returned"));
                            s.call(s.this_ref(), "of_inner", s.arg(1));
                            seen.push_back("outer runs on");
                            s.answer(Long(1));
                          }});
  Class* cls = rt().declare_class(desc);
  Object* o = rt().create_object(cls);
  Value completes = Boolean(false);
  // The argument is passed as a pointer to one Value with a count of 1.
  EXPECT_GE(rt().call_name(o, ScriptKind::kFunction, "of_outer", &completes, 1), 0);
  // The inner hook runs when of_inner returns, before of_outer goes on; the outer hook runs last.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"inner ends", "inner returned", "outer runs on", "outer returned"}));
  seen.clear();
  Value halts = Boolean(true);
  EXPECT_LT(rt().call_name(o, ScriptKind::kFunction, "of_outer", &halts, 1), 0);
  // After a halt, "outer runs on" is missing because the chain stops, yet both hooks still run,
  // inner first.
  EXPECT_EQ(seen, (std::vector<std::string>{"inner ends", "inner returned", "outer returned"}));
  rt().context().abort = false;
  seen.clear();
  // Outside any script the hook runs at once, so it is recorded before when_call_returns returns.
  rt().when_call_returns(note("no script"));
  EXPECT_EQ(seen, std::vector<std::string>{"no script"});
}

}  // namespace
}  // namespace qmrt::testing

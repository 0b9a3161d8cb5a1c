// The Windows file services' file times, names and sizes: readers and setters
// in local time under fixed time zones, the two conversions (milliseconds kept,
// two-digit years), the failure answers, and long and short names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "host/runtime/external.h"
#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

class FileTimesTest : public FileTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    srv_ = create(GetParam());
  }
  int16_t integer(std::string_view fn, std::vector<Value> args) {
    return call(srv_, fn, std::move(args)).as_int16();
  }
  // A reader's date and time of a file (both left as they were on failure).
  int16_t read(std::string_view fn, std::string_view name, Date& d, Time& t) {
    Value ld = DateValue(d), lt = TimeValue(t);
    int16_t rc = integer(fn, {String(name), Value::reference_to(ld), Value::reference_to(lt)});
    d = ld.as_date();
    t = lt.as_time();
    return rc;
  }
  struct stat info(std::string_view name) {
    struct stat st {};
    EXPECT_EQ(stat(file(name).c_str(), &st), 0);
    return st;
  }
  // A structure of the service's own records.
  Value record(std::string_view cls) { return rt().new_structure(rt().find_class(cls)); }
  static Value& field(const Value& rec, std::string_view name) {
    Object* o = rec.object();
    return o->vars[static_cast<size_t>(o->cls->variable_position(name))];
  }

  Value srv_;
};

TEST_P(FileTimesTest, RoundTripsUnderTwoTimeZones) {
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    SCOPED_TRACE(zone);
    ASSERT_TRUE(settings().set_time_zone(zone));
    write("f.txt", "f");
    // A time in summer time and one in winter time, each with milliseconds.
    struct Case {
      Date date;
      Time time;
    };
    const Case kCases[] = {{{2024, 7, 15}, {9, 5, 7, 30000}},
                           {{2023, 12, 31}, {23, 59, 59, 999000}},
                           {{2024, 2, 29}, {0, 0, 0, 0}}};
    for (const auto& c : kCases) {
      struct stat before = info("f.txt");
      ASSERT_EQ(
          integer("of_setlastwritedatetime", {String("C:\\f.txt"), DateValue(c.date), TimeValue(c.time)}), 1);
      Date d{};
      Time t{};
      ASSERT_EQ(read("of_getlastwritedatetime", "C:\\f.txt", d, t), 1);
      EXPECT_EQ(d, c.date);
      EXPECT_EQ(t, c.time);
      // The last-access time is the one the file had.
      struct stat after = info("f.txt");
      EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);

      ASSERT_EQ(
          integer("of_setcreationdatetime", {String("C:\\f.txt"), DateValue(c.date), TimeValue(c.time)}), 1);
      ASSERT_EQ(read("of_getcreationdatetime", "C:\\f.txt", d, t), 1);
      EXPECT_EQ(d, c.date);
      EXPECT_EQ(t, c.time);
      ASSERT_EQ(read("of_getlastwritedatetime", "C:\\f.txt", d, t), 1);  // unchanged by the creation setter
      EXPECT_EQ(t, c.time);

      // The last-access date alone, at midnight local time; the others stay.
      Value ld = DateValue(Date{2020, 3, 1});
      ASSERT_EQ(integer("of_setlastaccessdate", {String("C:\\f.txt"), DateValue(c.date)}), 1);
      ASSERT_EQ(integer("of_getlastaccessdate", {String("C:\\f.txt"), Value::reference_to(ld)}), 1);
      EXPECT_EQ(ld.as_date(), c.date);
      time_t access = info("f.txt").st_atim.tv_sec;
      tm local{};
      localtime_r(&access, &local);
      EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0);
      ASSERT_EQ(read("of_getcreationdatetime", "C:\\f.txt", d, t), 1);
      EXPECT_EQ(t, c.time);
    }
  }
}

TEST_P(FileTimesTest, MissingFilesAndReadOnlyFiles) {
  auto& calls = external_calls();
  Date d{2001, 2, 3};
  Time t{4, 5, 6, 7};
  EXPECT_EQ(read("of_getlastwritedatetime", "C:\\none", d, t), -1);
  EXPECT_EQ(read("of_getcreationdatetime", "C:\\none", d, t), -1);
  EXPECT_EQ(d, (Date{2001, 2, 3}));
  EXPECT_EQ(t, (Time{4, 5, 6, 7}));
  EXPECT_EQ(call(srv_, "of_getlongfilename", {String("C:\\none")}).str(), "");
  EXPECT_EQ(call(srv_, "of_getaltfilename", {String("C:\\none")}).str(), "");
  EXPECT_EQ(call(srv_, "of_getfilesize", {String("C:\\none")}).as_double(), -1.0);
  calls.clear();
  const Value when[] = {DateValue(Date{2020, 1, 1}), TimeValue(Time{1, 2, 3, 0})};
  EXPECT_EQ(integer("of_setlastwritedatetime", {String("C:\\none"), when[0], when[1]}), -1);
  EXPECT_EQ(integer("of_setcreationdatetime", {String("C:\\none"), when[0], when[1]}), -1);
  EXPECT_EQ(integer("of_setlastaccessdate", {String("C:\\none"), when[0]}), -1);
  for (const auto& c : calls) EXPECT_NE(c.entry_point, "SetFileTime");
  // Without a date or a time there is nothing to set.
  write("f.txt", "f");
  EXPECT_EQ(integer("of_setlastwritedatetime", {String("C:\\f.txt"), Null(kTypeDate), when[1]}), -1);
  EXPECT_EQ(integer("of_setlastwritedatetime", {String("C:\\f.txt"), when[0], Null(kTypeTime)}), -1);
  // A read-only file cannot be opened for writing its times.
  write("ro.txt", "r");
  ASSERT_TRUE(windows().set_file_attributes("C:\\ro.txt", 1));
  EXPECT_EQ(integer("of_setlastwritedatetime", {String("C:\\ro.txt"), when[0], when[1]}), -1);
  EXPECT_EQ(integer("of_setlastaccessdate", {String("C:\\ro.txt"), when[0]}), -1);
}

TEST_P(FileTimesTest, NamesAndSizes) {
  write("Long Name.txt", "12345");
  write("plain.txt", "");
  settings().set_short_name(file("Long Name.txt"), "LONGNA~1.TXT");
  EXPECT_EQ(call(srv_, "of_getaltfilename", {String("C:\\Long Name.txt")}).str(), "LONGNA~1.TXT");
  EXPECT_EQ(call(srv_, "of_getlongfilename", {String("C:\\LONGNA~1.TXT")}).str(), "Long Name.txt");
  EXPECT_EQ(call(srv_, "of_getaltfilename", {String("C:\\plain.txt")}).str(),
            "");  // none kept: not the long name
  EXPECT_EQ(call(srv_, "of_getfilesize", {String("C:\\Long Name.txt")}).as_double(), 5.0);
  int fd = ::open(file("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t{5} << 30) + 7), 0);
  ::close(fd);
  EXPECT_EQ(call(srv_, "of_getfilesize", {String("C:\\big.bin")}).as_double(), 5368709127.0);
}

// The broken-down time comes from the date's and the time's own fields, and goes
// back into a date and a time the same way: 09:05:07.030 keeps its 30 ms.
TEST_P(FileTimesTest, ConversionsKeepEveryField) {
  ASSERT_TRUE(settings().set_time_zone("UTC"));
  std::vector<std::vector<int>> seen;
  std::string cls = std::string("t_times_") + GetParam();
  declare(
      cls, GetParam(),
      {{"function boolean systemtimetofiletime(os_systemtime lpsystemtime, ref os_filedatetime lpfiletime)",
        [&](Script& s) {
          std::vector<int> parts;
          for (const char* f : {"ui_wyear", "ui_wmonth", "ui_wdayofweek", "ui_wday", "ui_whour", "ui_wminute",
                                "ui_wsecond", "ui_wmilliseconds"})
            parts.push_back(s.get(s.arg(1), f).as_uint16());
          seen.push_back(parts);
          s.answer(s.call_ancestor("systemtimetofiletime", s.arg(1), s.pass_arg(2)));
        }}});
  Value o = create(cls);
  Value ft = record("os_filedatetime");
  auto to_file = [&](Date d, Time t) {
    return call(o, "of_convertqmdatetimetofile", {DateValue(d), TimeValue(t), Value::reference_to(ft)})
        .as_int16();
  };
  ASSERT_EQ(to_file({2024, 2, 29}, {13, 5, 9, 30000}), 1);
  EXPECT_EQ(seen.back(), (std::vector<int>{2024, 2, 0, 29, 13, 5, 9, 30}));
  // Two-digit years read around 2000; the system has no year 100.
  struct Year {
    int32_t given;
    int expected;
    int16_t rc;
  };
  for (const Year& y :
       {Year{49, 2049, 1}, Year{0, 2000, 1}, Year{50, 1950, 1}, Year{99, 1999, 1}, Year{100, 100, -1}}) {
    EXPECT_EQ(to_file({y.given, 6, 1}, {0, 0, 0, 0}), y.rc) << y.given;
    EXPECT_EQ(seen.back()[0], y.expected) << y.given;
  }

  // And back: the file time of 09:05:07.030 local time.
  ASSERT_EQ(to_file({2024, 2, 29}, {9, 5, 7, 30000}), 1);
  Value ld = DateValue(Date{1900, 1, 1}), lt = TimeValue(Time{});
  ASSERT_EQ(call(o, "of_convertfiledatetimetoqm", {ft, Value::reference_to(ld), Value::reference_to(lt)})
                .as_int16(),
            1);
  EXPECT_EQ(ld.as_date(), (Date{2024, 2, 29}));
  EXPECT_EQ(lt.as_time(), (Time{9, 5, 7, 30000}));
  // A file time in the year 12000 breaks down, but no date of the runtime holds
  // it: -1, the caller's date and time kept (not 1900-01-01 answered as success).
  using namespace std::chrono;
  auto days = (sys_days{year{12000} / 1 / 1} - sys_days{year{1601} / 1 / 1}).count();
  uint64_t ticks = static_cast<uint64_t>(days) * 86400 * 10'000'000;
  field(ft, "ul_lowdatetime") = ULong(static_cast<uint32_t>(ticks));
  field(ft, "ul_highdatetime") = ULong(static_cast<uint32_t>(ticks >> 32));
  EXPECT_EQ(call(o, "of_convertfiledatetimetoqm", {ft, Value::reference_to(ld), Value::reference_to(lt)})
                .as_int16(),
            -1);
  EXPECT_EQ(ld.as_date(), (Date{2024, 2, 29}));
  // A file time the system cannot break down: -1, the arguments as they were.
  field(ft, "ul_highdatetime") = ULong(0xFFFFFFFFu);
  EXPECT_EQ(call(o, "of_convertfiledatetimetoqm", {ft, Value::reference_to(ld), Value::reference_to(lt)})
                .as_int16(),
            -1);
  EXPECT_EQ(lt.as_time(), (Time{9, 5, 7, 30000}));
}

INSTANTIATE_TEST_SUITE_P(Variants, FileTimesTest, ::testing::ValuesIn(kWindowsServices),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qmrt::testing

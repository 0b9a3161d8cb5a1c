// The Windows file services' directory listing and the attributes of one file:
// entries under each listing mask, their decorated names, short names, sizes
// past 4 GiB, times and flags, the drives, and the records of the array.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/runtime/external.h"
#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

struct Entry {
  std::string name;
  std::string alt;
  double size = 0;
  std::string flags;  // r h s d a v: read-only, hidden, system, subdirectory, archive, drive
  Date write_date{};
  Time write_time{};
};

class DirListTest : public FileTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    srv_ = create(GetParam());
    list_ = ArrayValue(Array(rt().type_code(parse_type("n_cst_dirattrib"))));
  }

  // Sets a file's attribute word through the stand-in.
  void attributes(std::string_view name, uint32_t word) {
    ASSERT_TRUE(windows().set_file_attributes("C:\\" + std::string(name), word)) << name;
  }

  int32_t dirlist(std::string_view pattern, Value mask) {
    return call(srv_, "of_dirlist", {String(pattern), std::move(mask), Value::reference_to(list_)}).as_int32();
  }

  Entry entry(const Value& e) {
    Entry r;
    r.name = get(e, "is_filename").str();
    r.alt = get(e, "is_altfilename").str();
    r.size = get(e, "idb_filesize").as_double();
    const char* fields[] = {"ib_readonly",     "ib_hidden",  "ib_system",
                            "ib_subdirectory", "ib_archive", "ib_drive"};
    for (size_t i = 0; i < std::size(fields); ++i) r.flags += get(e, fields[i]).as_bool() ? "rhsdav"[i] : '-';
    r.write_date = get(e, "id_lastwritedate").as_date();
    r.write_time = get(e, "it_lastwritetime").as_time();
    return r;
  }
  std::vector<Entry> entries() {
    std::vector<Entry> r;
    for (const Value& e : list_.array()->items()) r.push_back(entry(e));
    return r;
  }
  std::string names() {
    std::string r;
    for (const Entry& e : entries()) r += (r.empty() ? "" : ",") + e.name;
    return r;
  }

  Value srv_;
  Value list_;
};

// A directory of every kind of entry: plain, read-only, hidden, system,
// archive, hidden and archive, a subdirectory (and the parent entry).
TEST_P(DirListTest, EntriesUnderEachMask) {
  mkdir_p("d/sub");
  for (const char* f : {"plain.txt", "ro.txt", "hid.txt", "sys.txt", "arc.txt", "hidarc.txt"})
    write(std::string("d/") + f, "x");
  attributes("d\\ro.txt", 1);
  attributes("d\\hid.txt", 2);
  attributes("d\\sys.txt", 4);
  attributes("d\\arc.txt", 32);
  attributes("d\\hidarc.txt", 34);
  settings().set_drive('D', root(), os::kDriveCdrom);
  settings().set_drive('N', root(), os::kDriveRemote);

  struct Case {
    Value mask;
    const char* names;
  };
  const char* kAll = "[..],arc.txt,hid.txt,hidarc.txt,plain.txt,ro.txt,[sub],sys.txt";
  const Case kCases[] = {
      {Long(0), "arc.txt,plain.txt,ro.txt"},
      {Long(1), "arc.txt,plain.txt,ro.txt"},
      {Long(2), "arc.txt,hid.txt,hidarc.txt,plain.txt,ro.txt"},
      {Long(4), "arc.txt,plain.txt,ro.txt,sys.txt"},
      {Long(16), "[..],arc.txt,plain.txt,ro.txt,[sub]"},
      {Long(32), "arc.txt,hidarc.txt,plain.txt,ro.txt"},
      {Long(55), kAll},
      {Long(32768 + 16), "[..],[sub]"},
      {Long(32768 + 2), "hid.txt,hidarc.txt"},
      {Long(32768 + 1), "ro.txt"},
      {Long(32768), ""},
      {Long(16384), "arc.txt,plain.txt,ro.txt,[-c-],[-d-],[-n-]"},
      {Long(16384 + 16), "[..],arc.txt,plain.txt,ro.txt,[sub],[-c-],[-d-],[-n-]"},
      {Long(49152), "[-c-],[-d-],[-n-]"},
      {Long(49152 + 16), "[..],[sub],[-c-],[-d-],[-n-]"},
      {Null(kTypeLong), "arc.txt,plain.txt,ro.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mask.is_null() ? std::string("null") : std::to_string(c.mask.to_int64()));
    int32_t n = dirlist("C:\\d\\*.*", c.mask);
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(n, static_cast<int32_t>(list_.array()->upper_bound()));
  }

  // Flags from the attribute word; the same decorated name in both names.
  dirlist("C:\\d\\*.*", Long(55 + 16384));
  std::map<std::string, Entry> by_name;
  for (const Entry& e : entries()) by_name[e.name] = e;
  const std::pair<const char*, const char*> kFlags[] = {
      {"plain.txt", "------"}, {"ro.txt", "r-----"},  {"hid.txt", "-h----"},
      {"sys.txt", "--s---"},   {"arc.txt", "----a-"}, {"hidarc.txt", "-h--a-"},
      {"[sub]", "---d--"},     {"[..]", "---d--"},    {"[-d-]", "-----v"}};
  for (const auto& [name, flags] : kFlags) {
    EXPECT_EQ(by_name[name].flags, flags) << name;
    EXPECT_EQ(by_name[name].alt, name) << name;
  }
  // A drive's record keeps the values a new record starts with.
  EXPECT_EQ(by_name["[-d-]"].size, 0.0);
  EXPECT_EQ(by_name["[-d-]"].write_date, (Date{1900, 1, 1}));
  EXPECT_EQ(by_name["[-d-]"].write_time, (Time{0, 0, 0, 0}));
}

TEST_P(DirListTest, RootsEmptyDirectoriesAndMissingOnes) {
  mkdir_p("empty");
  write("top.txt", "t");
  // A drive's root has no parent entry.
  EXPECT_EQ(dirlist("C:\\*.*", Long(55)), 2);
  EXPECT_EQ(names(), "[empty],top.txt");
  EXPECT_EQ(dirlist("C:\\empty\\*.*", Long(16)), 1);
  EXPECT_EQ(names(), "[..]");
  EXPECT_EQ(dirlist("C:\\empty\\*.*", Long(0)), 0);
  EXPECT_EQ(names(), "");
  // No first entry: -1, no drives, and the array emptied all the same.
  dirlist("C:\\*.*", Long(55));
  EXPECT_EQ(dirlist("C:\\missing\\*.*", Long(16384 + 55)), -1);
  EXPECT_EQ(list_.array()->upper_bound(), 0);
  EXPECT_EQ(dirlist("C:\\empty\\*.none", Long(16384)), -1);
  EXPECT_EQ(list_.array()->upper_bound(), 0);
  // One name without a pattern lists that entry alone.
  EXPECT_EQ(dirlist("C:\\top.txt", Long(0)), 1);
  EXPECT_EQ(names(), "top.txt");
}

TEST_P(DirListTest, ShortNamesAndSizesPast4GiB) {
  mkdir_p("Annual Reports");
  mkdir_p("nodir");
  write("long name.txt", "");
  write("blank alt.txt", "");
  settings().set_short_name(file("Annual Reports"), "ANNUAL~1");
  settings().set_short_name(file("long name.txt"), "LONGNA~1.TXT");
  struct Size {
    const char* name;
    off_t bytes;
  };
  const Size kSizes[] = {{"five.bin", off_t{5} << 30}, {"low.bin", 4294967295}, {"four.bin", off_t{1} << 32}};
  for (const Size& z : kSizes) {
    int fd = ::open(file(z.name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, z.bytes), 0);  // sparse: no disk taken
    ::close(fd);
  }
  EXPECT_EQ(dirlist("C:\\*.*", Long(16)), 7);
  std::map<std::string, Entry> by_name;
  for (const Entry& e : entries()) by_name[e.name] = e;
  EXPECT_EQ(by_name["[Annual Reports]"].alt, "[ANNUAL~1]");
  EXPECT_EQ(by_name["[nodir]"].alt, "[nodir]");  // bracketed once
  EXPECT_EQ(by_name["long name.txt"].alt, "LONGNA~1.TXT");
  EXPECT_EQ(by_name["blank alt.txt"].alt, "blank alt.txt");
  for (const Size& z : kSizes) EXPECT_EQ(by_name[z.name].size, static_cast<double>(z.bytes)) << z.name;
  EXPECT_EQ(by_name["[nodir]"].size, 0.0);
}

TEST_P(DirListTest, TimesInLocalTime) {
  ASSERT_TRUE(settings().set_time_zone("Asia/Kolkata"));  // UTC + 5:30 all year
  write("t.txt", "t");
  // 2024-02-29 07:40:09.030 UTC is 13:10:09.030 in Kolkata.
  timespec times[2] = {{1709192409, 30000000}, {1709192409, 30000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file("t.txt").c_str(), times, 0), 0);
  dirlist("C:\\t.txt", Long(0));
  Entry e = entry(list_.array()->items()[0]);
  EXPECT_EQ(e.write_date, (Date{2024, 2, 29}));
  EXPECT_EQ(e.write_time, (Time{13, 10, 9, 30000}));  // 30 ms, not 0.30 s
  EXPECT_EQ(get(list_.array()->items()[0], "id_lastaccessdate").as_date(), (Date{2024, 2, 29}));
}

TEST_P(DirListTest, ARecordTheCallerKeepsIsLeftAlone) {
  write("a.txt", "");
  write("b.txt", "");
  ASSERT_EQ(dirlist("C:\\*.*", Long(0)), 2);
  Value kept = list_.array()->items()[0];
  size_t live = rt().live_object_count();
  // Listing again into the same array makes no record more than it needs and
  // leaves none behind; the record kept elsewhere keeps its values.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dirlist("C:\\b.txt", Long(0)), 1);
  EXPECT_EQ(rt().live_object_count(), live);
  EXPECT_EQ(get(kept, "is_filename").str(), "a.txt");
  EXPECT_EQ(names(), "b.txt");
  ASSERT_EQ(dirlist("C:\\missing", Long(0)), -1);
  EXPECT_EQ(rt().live_object_count(), live - 1);  // b.txt's record ended with the array
}

TEST_P(DirListTest, GetAndSetAttributes) {
  mkdir_p("dir");
  write("f.txt", "f");
  Value flags[5];
  auto get_attributes = [&](const char* name) {
    for (Value& f : flags) f = Boolean(true);
    std::vector<Value> args{String(name)};
    for (Value& f : flags) args.push_back(Value::reference_to(f));
    return call(srv_, "of_getfileattributes", args).as_int16();
  };
  auto word = [&] {
    std::string w;
    for (size_t i = 0; i < 5; ++i) w += flags[i].as_bool() ? "rhsda"[i] : '-';
    return w;
  };
  EXPECT_EQ(get_attributes("C:\\dir"), 1);
  EXPECT_EQ(word(), "---d-");
  EXPECT_EQ(get_attributes("C:\\f.txt"), 1);
  EXPECT_EQ(word(), "-----");
  EXPECT_EQ(get_attributes("C:\\none"), -1);
  EXPECT_EQ(word(), "rhsda");  // left as the caller set them

  auto set = [&](const char* name, std::array<int, 4> f) {
    std::vector<Value> args{String(name)};
    for (int v : f) args.push_back(v < 0 ? Null(kTypeBoolean) : Boolean(v == 1));
    return call(srv_, "of_setfileattributes", args).as_int16();
  };
  EXPECT_EQ(set("C:\\f.txt", {1, 1, 0, 1}), 1);
  get_attributes("C:\\f.txt");
  EXPECT_EQ(word(), "rh--a");
  EXPECT_EQ(set("C:\\f.txt", {0, -1, -1, -1}), 1);  // null keeps the file's own
  get_attributes("C:\\f.txt");
  EXPECT_EQ(word(), "-h--a");
  EXPECT_EQ(set("C:\\dir", {0, 1, 0, 0}), 1);
  get_attributes("C:\\dir");
  EXPECT_EQ(word(), "-h-d-");
  // Nothing there: -1 and no set-attributes call.
  auto& calls = external_calls();
  calls.clear();
  EXPECT_EQ(set("C:\\none", {1, 1, 1, 1}), -1);
  for (const auto& c : calls) EXPECT_EQ(c.entry_point.find("SetFileAttributes"), std::string::npos);
}

// When the system refuses the change the answer is -1, as for every other failure.
TEST_P(DirListTest, ARefusedChangeAnswersMinusOne) {
  write("f.txt", "f");
  std::string cls = std::string("t_refusing_") + GetParam();
  std::string setter =
      std::string(GetParam()) == "n_cst_filesrvwin32" ? "setfileattributesa" : "setfileattributesw";
  declare(cls, GetParam(),
          {{"function boolean " + setter + "(ref string filename, ulong attrib)",
            [](Script& s) { s.answer(Boolean(false)); }}});
  Value o = create(cls);
  EXPECT_EQ(call(o, "of_setfileattributes",
                 {String("C:\\f.txt"), Boolean(true), Boolean(false), Boolean(false), Boolean(false)})
                .as_int16(),
            -1);
  EXPECT_EQ(call(o, "of_setfilereadonly", {String("C:\\f.txt"), Boolean(true)}).as_int16(), -1);
}

// A folder renamed while the listing reads it (by an application's override
// of the entry test, at the tenth entry): the listing is not whole, and fails
// as one that finds nothing, its array empty; once the folder is back, it
// lists every entry.
TEST_P(DirListTest, AListingWhoseFolderWentFails) {
  mkdir_p("d");
  for (int i = 0; i < 300; ++i) write("d/f" + std::to_string(1000 + i), "");
  int tested = 0;
  declare("t_moving_" + std::string(GetParam()), GetParam(),
          {{"protected function boolean of_includefile(string as_filename, long al_attribmask, ulong "
            "aul_fileattrib)",
            [&](Script& s) {
              if (++tested == 10) std::filesystem::rename(file("d"), file("e"));
              s.answer(s.call_ancestor("of_includefile", s.arg(1), s.arg(2), s.arg(3)));
            }}});
  srv_ = create("t_moving_" + std::string(GetParam()));
  EXPECT_EQ(dirlist("C:\\d\\f*", Long(0)), -1);
  EXPECT_TRUE(list_.array()->items().empty());
  std::filesystem::rename(file("e"), file("d"));
  EXPECT_EQ(dirlist("C:\\d\\f*", Long(0)), 300);
}

TEST_P(DirListTest, EachVariantCallsItsOwnEntryPoints) {
  write("f.txt", "f");
  auto& calls = external_calls();
  calls.clear();
  dirlist("C:\\*.*", Long(0));
  call(srv_, "of_setfilehidden", {String("C:\\f.txt"), Boolean(true)});
  std::string x = std::string(GetParam()) == "n_cst_filesrvwin32" ? "A" : "W";
  std::vector<std::string> made;
  for (const auto& c : calls) made.push_back(c.entry_point);
  // The file times convert directly while the library's own conversion answers.
  // The listing asks why its search ended: at the end, or its folder gone.
  std::vector<std::string> expected = {
      "FindFirstFile" + x, "FindNextFile" + x, "GetLastError",         "FindClose",
      "FindFirstFile" + x, "FindClose",        "SetFileAttributes" + x};
  EXPECT_EQ(made, expected);
  // With an override of the conversion, each time goes through the declared calls.
  declare("t_converting_" + std::string(GetParam()), GetParam(),
          {{"protected function integer of_convertfiledatetimetoqm(os_filedatetime astr_filetime, ref date "
            "ad_filedate, ref time at_filetime)",
            [](Script& s) {
              s.answer(s.call_ancestor("of_convertfiledatetimetoqm", s.arg(1), ref(s.arg_storage(2)),
                                       ref(s.arg_storage(3))));
            }}});
  srv_ = create("t_converting_" + std::string(GetParam()));
  calls.clear();
  dirlist("C:\\*.*", Long(2));  // f.txt is hidden by now
  made.clear();
  for (const auto& c : calls) made.push_back(c.entry_point);
  expected = {"FindFirstFile" + x,    "FileTimeToLocalFileTime",
              "FileTimeToSystemTime", "FileTimeToLocalFileTime",
              "FileTimeToSystemTime", "FileTimeToLocalFileTime",
              "FileTimeToSystemTime", "FindNextFile" + x,
              "GetLastError",         "FindClose"};
  EXPECT_EQ(made, expected);
}

INSTANTIATE_TEST_SUITE_P(Variants, DirListTest, ::testing::ValuesIn(kWindowsServices),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qmrt::testing

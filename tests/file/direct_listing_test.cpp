// The listing takes its direct steps only while the library's own bodies answer
// the mask test, the time conversion and the declared conversions; a descendant
// that overrides one of them (here passing each call on to the library's own)
// gets every call. Both ways fill every field of every entry alike.
#include <fcntl.h>
#include <sys/stat.h>

#include "host/runtime/datetime.h"
#include "host/runtime/display_format.h"
#include "host/runtime/operations.h"
#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

struct Variant {
  const char* cls;
  bool windows;  // drive-letter paths, else POSIX ones
};
const Variant kVariants[] = {{"n_cst_filesrvwin32", true}, {"n_cst_filesrvunicode", true},
                             {"n_cst_filesrvsol2", false}};

constexpr const char* kFields[] = {"is_filename",      "is_altfilename",   "id_creationdate", "it_creationtime",
                                   "id_lastaccessdate", "id_lastwritedate", "it_lastwritetime", "idb_filesize",
                                   "ib_readonly",      "ib_hidden",        "ib_system",       "ib_subdirectory",
                                   "ib_archive",       "ib_drive"};

// A value as text to compare, its type and every digit included.
std::string shown(const Value& v) {
  std::string t = type_name_of(v) + ":";
  if (v.is_null()) return t + "null";
  if (v.type() == kTypeDate) return t + date_text(v.as_date());
  if (v.type() == kTypeTime) return t + time_text(v.as_time());
  return t + display_text(v, "").value_or("?");
}

class DirectListingTest : public FileTest, public ::testing::WithParamInterface<Variant> {
 protected:
  // Every field of every entry, and the answer, as one text.
  std::string listing(const Value& srv, const std::string& pattern, const Value& mask) {
    Value list = ArrayValue(Array(rt().type_code(parse_type("n_cst_dirattrib"))));
    std::string r =
        std::to_string(call(srv, "of_dirlist", {String(pattern), mask, Value::reference_to(list)}).as_int32());
    for (const Value& e : list.array()->items()) {
      r += "\n";
      for (const char* f : kFields) r += shown(get(e, f)) + "|";
    }
    return r;
  }

  // A descendant overriding one function by passing it on to the library's own.
  Value forwarding(const std::string& tag, const std::string& declaration, Body body) {
    std::string name = "t_fwd_" + tag + "_" + GetParam().cls;
    declare(name, GetParam().cls, {{declaration, std::move(body)}});
    return create(name);
  }
};

TEST_P(DirectListingTest, EveryAnswerAsThroughTheCalls) {
  mkdir_p("d/sub");
  for (const char* f : {"plain.txt", "ro.txt", "hid.txt", "sys.txt", "arc", "x.y.z", "old.txt", "new.txt"})
    write(std::string("d/") + f, f);
  const std::pair<const char*, uint32_t> kWords[] = {{"ro.txt", 1}, {"hid.txt", 2}, {"sys.txt", 4}, {"arc", 32}};
  for (const auto& [name, word] : kWords)
    ASSERT_TRUE(windows().set_file_attributes("C:\\d\\" + std::string(name), word)) << name;
  // Times far apart, one with milliseconds, one before 1970 and one past 9999
  // (which converts to no date of the runtime: the record keeps its own).
  const std::pair<const char*, timespec> kTimes[] = {
      {"old.txt", {-1000000000, 0}}, {"new.txt", {253402300800 + 86400, 0}}, {"plain.txt", {1700000000, 123456789}}};
  for (const auto& [name, when] : kTimes) {
    timespec both[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, file(std::string("d/") + name).c_str(), both, 0), 0) << name;
  }
  std::string pattern = GetParam().windows ? "C:\\d\\*.*" : file("d") + "/*";
  int includes = 0, converts = 0;
  Value plain = create(GetParam().cls);
  Value by_mask = forwarding("mask",
                             "protected function boolean of_includefile(string as_filename, long al_attribmask, "
                             "ulong aul_fileattrib)",
                             [&](Script& s) {
                               ++includes;
                               s.answer(s.call_ancestor("of_includefile", s.arg(1), s.arg(2), s.arg(3)));
                             });
  Value by_time = forwarding("time",
                             "protected function integer of_convertfiledatetimetoqm(os_filedatetime "
                             "astr_filetime, ref date ad_filedate, ref time at_filetime)",
                             [&](Script& s) {
                               ++converts;
                               s.answer(s.call_ancestor("of_convertfiledatetimetoqm", s.arg(1),
                                                        ref(s.arg_storage(2)), ref(s.arg_storage(3))));
                             });
  for (const Value& mask : {Long(0), Long(55), Long(16), Long(2 + 32768), Long(55 + 16384), Null(kTypeLong)}) {
    SCOPED_TRACE(shown(mask));
    std::string want = listing(plain, pattern, mask);
    EXPECT_EQ(listing(by_mask, pattern, mask), want);
    EXPECT_EQ(listing(by_time, pattern, mask), want);
  }
  EXPECT_GT(includes, 0);
  EXPECT_GT(converts, 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, DirectListingTest, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.cls); });

}  // namespace
}  // namespace qmrt::testing

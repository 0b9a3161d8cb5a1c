// The file service base and its two Windows variants: every operation's answer
// on each of them, path assembly, attribute words and listing masks, and the
// operations that reach others through the object (an application's override
// answers).
#include <array>

#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

// Adds to the file fixture one helper that runs a service function and checks that it completed,
// so a table of cases can compare answers without repeating the status check.
class FileServiceTest : public FileTest {
 protected:
  // The answer of one call and whether it completed.
  Value answer(const Value& srv, std::string_view fn, std::vector<Value> args) {
    // A negative status from call marks the call as not completed; the expectation records a
    // failure naming the function but still returns whatever value came back, so the comparison
    // that follows reports as well.
    int status = 0;
    Value r = call(srv, fn, std::move(args), &status);
    EXPECT_GE(status, 0) << fn;
    return r;
  }
};

// Compares answers by type and value (a double exactly).
::testing::AssertionResult same(const Value& got, const Value& want) {
  // Equal only when both are null or neither is and the types match exactly, so Integer(1) and
  // Long(1) differ; two nulls of one type are equal without looking at a value. Strings compare by
  // text, doubles with ==, and every other type through to_int64.
  bool equal = got.is_null() == want.is_null() && got.type() == want.type() &&
               (got.is_null() || (want.type() == kTypeString   ? got.str() == want.str()
                                  : want.type() == kTypeDouble ? got.as_double() == want.as_double()
                                                               : got.to_int64() == want.to_int64()));
  if (equal) return ::testing::AssertionSuccess();
  // Renders a value for the failure message: null, a quoted string, a double through to_string, or
  // the integer.
  auto show = [](const Value& v) {
    if (v.is_null()) return std::string("null");
    if (v.type() == kTypeString) return "\"" + std::string(v.str()) + "\"";
    return v.type() == kTypeDouble ? std::to_string(v.as_double()) : std::to_string(v.to_int64());
  };
  return ::testing::AssertionFailure() << "got " << show(got) << " (type " << got.type() << "), want "
                                       << show(want) << " (type " << want.type() << ")";
}

// Runs one table of calls against the base service and then both Windows variants, in kServices
// order. The first gets the base answer and the other two get the Windows answer where the case
// gives one.
TEST_F(FileServiceTest, EveryOperationOnTheBaseAndBothWindowsVariants) {
  write("a.txt", "hello");
  mkdir_p("sub");
  // With these four numbers the Windows variants later answer a total of 8192 and a free space of
  // 4096, that is 8 × 512 × 2 and 8 × 512 × 1.
  settings().set_drive_disk_space('C', {8, 512, 1, 2});
  // By-reference arguments the base must leave as they were.
  Value lb_flag = Boolean(true), ld_date = DateValue(Date{2001, 2, 3}), lt_time = TimeValue(Time{4, 5, 6, 0});
  Value ll_total = Long(77), ll_free = Long(88), lblb = BlobValue(""), ls_texts = strings({}),
        ls_volumes = strings({"v"});
  Value ls_parts[4] = {String("d"), String("p"), String("f"), String("e")};
  // Directory entries: their class comes with the listing; the type is enough here.
  uint16_t dirattrib = rt().type_code(parse_type("n_cst_dirattrib"));
  Value lnv_list = ArrayValue(Array(dirattrib));
  // Typed null references: of_dirattribtods and of_dstodirattrib get no real datastore or entry,
  // and the table expects -1 from them on every service.
  Value lds = ObjectValue(nullptr, type_of("n_ds"));
  Value lnv_entry = ObjectValue(nullptr, dirattrib);
  // Passes a local by reference, so the callee's writes land in that local.
  auto r = [](Value& v) { return Value::reference_to(v); };

  struct Case {
    const char* function;
    // Builds the arguments just before the call. The tag is the service's index in kServices, so
    // operations that create, rename or remove something use names of their own per service
    // (made0, made1, made2), and a later service never finds an earlier one's result already
    // there.
    std::function<std::vector<Value>(const std::string& tag)> args;
    Value base;
    Value windows;  // null: as the base
  };
  // path gives the host path of a file in the fixture's directory, and c_path gives the same file
  // through drive C:. The read, write and copy cases use host paths and expect one answer from all
  // three services.
  auto path = [&](std::string name) { return String(file(name)); };
  auto c_path = [](std::string name) { return String("C:\\" + name); };
  const Value none;
  // Several functions appear twice with different argument counts (of_assemblepath, of_filewrite,
  // of_parsepath, of_sortdirlist, and of_fileread into a blob or a string array), so the trace
  // below adds the count.
  const Case kCases[] = {
      {"of_getseparator", [&](auto&) { return std::vector<Value>{}; }, String(""), String("\\")},
      {"of_assemblepath",
       [&](auto&) {
         // The base has an empty separator and joins the parts with nothing between them, while
         // the Windows variants put a backslash after the directory; both keep the dot before the
         // extension.
         return std::vector<Value>{String("c:"), String("temp"), String("report"), String("txt")};
       },
       String("c:tempreport.txt"), String("c:temp\\report.txt")},
      {"of_createdirectory", [&](auto& t) { return std::vector<Value>{c_path("made" + t)}; }, Integer(-1),
       Integer(1)},
      {"of_getcurrentdirectory", [&](auto&) { return std::vector<Value>{}; }, String(""), String("C:\\")},
      {"of_directoryexists", [&](auto&) { return std::vector<Value>{c_path("sub")}; }, Boolean(false),
       Boolean(true)},
      {"of_changedirectory", [&](auto&) { return std::vector<Value>{String("C:\\")}; }, Integer(-1),
       Integer(1)},
      {"of_removedirectory",
       [&](auto& t) {
         // The directory is made while the arguments are built, so removing it succeeds on
         // Windows; on the base it stays behind under its own tagged name.
         mkdir_p("gone" + t);
         return std::vector<Value>{c_path("gone" + t)};
       },
       Integer(-1), Integer(1)},
      {"of_assemblepath",
       [&](auto&) {
         // Three arguments, the call with no extension, answered without a dot.
         return std::vector<Value>{String("c:"), String("temp"), String("report")};
       },
       String("c:tempreport"), String("c:temp\\report")},
      {"of_filecopy",
       [&](auto& t) {
         return std::vector<Value>{path("a.txt"), path("c3" + t), Boolean(false)};
       },
       Integer(1), none},
      {"of_fileread",
       [&](auto&) {
         // a.txt holds the five bytes of hello, so reading it into a blob answers 5 on every
         // service.
         return std::vector<Value>{path("a.txt"), r(lblb)};
       },
       Long(5), none},
      {"of_fileread",
       [&](auto&) {
         // Read into a string array, the same file answers 1.
         return std::vector<Value>{path("a.txt"), r(ls_texts)};
       },
       Long(1), none},
      {"of_filewrite",
       [&](auto& t) {
         return std::vector<Value>{path("w" + t), String("x"), Boolean(false)};
       },
       Integer(1), none},
      {"of_filewrite",
       [&](auto& t) {
         return std::vector<Value>{path("w" + t), BlobValue("x"), Boolean(true)};
       },
       Integer(1), none},
      {"of_filewrite",
       [&](auto& t) {
         return std::vector<Value>{path("w" + t), String("x")};
       },
       Integer(1), none},
      {"of_filewrite",
       [&](auto& t) {
         return std::vector<Value>{path("w" + t), BlobValue("x")};
       },
       Integer(1), none},
      {"of_filecopy",
       [&](auto& t) {
         return std::vector<Value>{path("a.txt"), path("c2" + t)};
       },
       Integer(1), none},
      {"of_filerename",
       [&](auto& t) {
         // The source is written first and the target name is tagged, so a Windows rename has a
         // file to move and no existing target; on the base the source stays where it is.
         write("r" + t, "r");
         return std::vector<Value>{c_path("r" + t), c_path("s" + t)};
       },
       Integer(-1), Integer(1)},
      {"of_dirlist",
       [&](auto&) {
         // A single file name with mask 55 lists that entry alone, one record on Windows and -1
         // from the base.
         return std::vector<Value>{String("C:\\a.txt"), Long(55), r(lnv_list)};
       },
       Long(-1), Long(1)},
      {"of_setfileattributes",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), Boolean(false), Boolean(false), Boolean(false),
                                   Boolean(false)};
       },
       Integer(-1), Integer(1)},
      {"of_getfileattributes",
       [&](auto&) {
         // The same flag is passed for all five references; after the base run it must still be
         // true.
         return std::vector<Value>{c_path("a.txt"), r(lb_flag), r(lb_flag),
                                   r(lb_flag),      r(lb_flag), r(lb_flag)};
       },
       Integer(-1), Integer(1)},
      {"of_setfilereadonly",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), Boolean(false)};
       },
       Integer(-1), Integer(1)},
      {"of_setfilehidden",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), Boolean(true)};
       },
       Integer(-1), Integer(1)},
      {"of_setfilesystem",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), Boolean(true)};
       },
       Integer(-1), Integer(1)},
      {"of_setfilearchive",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), Boolean(true)};
       },
       Integer(-1), Integer(1)},
      {"of_getlongfilename", [&](auto&) { return std::vector<Value>{c_path("a.txt")}; }, String(""),
       String("a.txt")},
      {"of_getaltfilename", [&](auto&) { return std::vector<Value>{c_path("a.txt")}; }, String(""), none},
      {"of_getfilesize", [&](auto&) { return std::vector<Value>{c_path("a.txt")}; }, Double(-1.0),
       Double(5.0)},
      {"of_calculatefileattributes",
       [&](auto&) {
         // All four flags true give 1 + 2 + 4 + 32 = 39 on Windows, since a.txt has no
         // subdirectory bit; the base answers the largest ulong.
         return std::vector<Value>{c_path("a.txt"), Boolean(true), Boolean(true), Boolean(true),
                                   Boolean(true)};
       },
       ULong(4294967295u), ULong(39)},
      {"of_includefile",
       [&](auto&) {
         // Mask 0 with word 32, an archive file, is included by every service, the base too.
         return std::vector<Value>{String("a.txt"), Long(0), ULong(32)};
       },
       Boolean(true), none},
      {"of_getlastwritedatetime",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(ld_date), r(lt_time)};
       },
       Integer(-1), Integer(1)},
      {"of_getcreationdatetime",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(ld_date), r(lt_time)};
       },
       Integer(-1), Integer(1)},
      {"of_getlastwritedate",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(ld_date)};
       },
       Integer(-1), Integer(1)},
      {"of_getlastwritetime",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(lt_time)};
       },
       Integer(-1), Integer(1)},
      {"of_getcreationtime",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(lt_time)};
       },
       Integer(-1), Integer(1)},
      {"of_getcreationdate",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(ld_date)};
       },
       Integer(-1), Integer(1)},
      {"of_getlastaccessdate",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(ld_date)};
       },
       Integer(-1), Integer(1)},
      {"of_setlastwritedatetime",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), DateValue(Date{2020, 1, 1}), TimeValue(Time{})};
       },
       Integer(-1), Integer(1)},
      {"of_setcreationdatetime",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), DateValue(Date{2020, 1, 1}), TimeValue(Time{})};
       },
       Integer(-1), Integer(1)},
      {"of_setlastaccessdate",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), DateValue(Date{2020, 1, 1})};
       },
       Integer(-1), Integer(1)},
      {"of_deltree",
       [&](auto& t) {
         // A tree with an inner directory, tagged per service; every service answers 1 for
         // removing it.
         mkdir_p("tree" + t + "/inner");
         return std::vector<Value>{c_path("tree" + t)};
       },
       Integer(1), none},
      {"of_parsepath",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(ls_parts[0]), r(ls_parts[1]), r(ls_parts[2]),
                                   r(ls_parts[3])};
       },
       Integer(1), none},
      {"of_parsepath",
       [&](auto&) {
         return std::vector<Value>{c_path("a.txt"), r(ls_parts[0]), r(ls_parts[1]), r(ls_parts[2])};
       },
       Integer(1), none},
      {"of_sortdirlist",
       [&](auto&) {
         // With or without the third argument, sorting answers 1 on every service, whatever the
         // earlier of_dirlist case left in lnv_list.
         return std::vector<Value>{r(lnv_list), Integer(1), Boolean(true)};
       },
       Integer(1), none},
      {"of_sortdirlist",
       [&](auto&) {
         return std::vector<Value>{r(lnv_list), Integer(1)};
       },
       Integer(1), none},
      {"of_getvolumes", [&](auto&) { return std::vector<Value>{r(ls_volumes)}; }, Integer(-1), none},
      {"of_dirattribtods",
       [&](auto&) {
         return std::vector<Value>{r(lds), ObjectValue(nullptr, dirattrib), String("a"), Integer(1)};
       },
       Integer(-1), none},
      {"of_dstodirattrib",
       [&](auto&) {
         return std::vector<Value>{r(lds), r(lnv_entry), Long(1)};
       },
       Integer(-1), none},
      {"of_getdrivetype", [&](auto&) { return std::vector<Value>{String("c")}; }, Integer(-1), Integer(3)},
      {"of_getdiskspace",
       [&](auto&) {
         // Fills ll_total and ll_free, which the loop checks after each Windows service.
         return std::vector<Value>{String("c"), r(ll_total), r(ll_free)};
       },
       Integer(-1), Integer(1)},
      {"of_getallfilesspecifier", [&](auto&) { return std::vector<Value>{}; }, String(""), String("*.*")},
  };
  // k = 0 is the base n_cst_filesrv, and k > 0 are the two Windows variants.
  for (size_t k = 0; k < std::size(kServices); ++k) {
    bool windows = k > 0;
    Value srv = create(kServices[k]);
    for (const auto& c : kCases) {
      // The args lambda runs here, once per service and case, so its side effects on disk come
      // just before the call that depends on them.
      std::vector<Value> args = c.args(std::to_string(k));
      // The argument count tells apart the overloads of one function in a failure message.
      SCOPED_TRACE(std::string(kServices[k]) + "." + c.function + " of " + std::to_string(args.size()));
      // Picks the Windows answer only for a Windows service, and only when the case gives one.
      EXPECT_TRUE(same(answer(srv, c.function, args), windows && !c.windows.is_null() ? c.windows : c.base));
    }
    // The by-reference variables are shared by all three services, so the base checks must run
    // before the Windows runs overwrite them.
    if (!windows) {
      // The base leaves every by-reference argument of an operation that needs
      // the operating system as it was.
      EXPECT_TRUE(lb_flag.as_bool());
      EXPECT_EQ(ld_date.as_date(), (Date{2001, 2, 3}));
      EXPECT_EQ(lt_time.as_time(), (Time{4, 5, 6, 0}));
      EXPECT_EQ(ll_total.as_int32(), 77);
      EXPECT_EQ(ll_free.as_int32(), 88);
      EXPECT_EQ(texts_of(ls_volumes), std::vector<std::string>{"v"});
    } else {
      // These come from the disk space set at the top and are checked after each Windows service.
      EXPECT_EQ(ll_total.as_int32(), 8192);
      EXPECT_EQ(ll_free.as_int32(), 4096);
    }
  }
}

// Path assembly on the Windows variants. A trailing separator on the directory is not doubled, and
// an empty drive and directory still lead with a backslash. An extension with its own dot gets a
// second one, and an empty or null extension drops the dot. A null drive, directory or file name
// gives a null path, and spaces around every part are trimmed.
TEST_F(FileServiceTest, PathAssembly) {
  struct Case {
    Value drive, dirpath, filename, ext;
    Value result;
  };
  const Value null_text = Null(kTypeString);
  const Case kCases[] = {
      {String("c:"), String("\\temp"), String("report"), String("txt"), String("c:\\temp\\report.txt")},
      {String("c:"), String("\\temp\\"), String("report"), String("txt"), String("c:\\temp\\report.txt")},
      {String(""), String(""), String("report"), String("txt"), String("\\report.txt")},
      {String("c:"), String("\\temp"), String("report"), String(".txt"), String("c:\\temp\\report..txt")},
      {String("c:"), String("\\temp"), String("report"), String(""), String("c:\\temp\\report")},
      {String("c:"), String("\\temp"), String("report"), null_text, String("c:\\temp\\report")},
      {null_text, String("\\temp"), String("report"), String("txt"), null_text},
      {String("c:"), null_text, String("report"), String("txt"), null_text},
      {String("c:"), String("\\temp"), null_text, String("txt"), null_text},
      {String(" c: "), String(" \\temp "), String(" report "), String(" txt "),
       String("c:\\temp\\report.txt")},
  };
  // Only the Windows variants; the base's empty separator is covered by
  // PlainBaseKeepsItsTextsEmpty.
  for (const char* cls : kWindowsServices) {
    Value srv = create(cls);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(cls) + " " + (c.drive.is_null() ? "null" : std::string(c.drive.str())) + "|" +
                   (c.dirpath.is_null() ? "null" : std::string(c.dirpath.str())));
      EXPECT_TRUE(same(answer(srv, "of_assemblepath", {c.drive, c.dirpath, c.filename, c.ext}), c.result));
    }
    // The three-argument overload answers as an empty extension does.
    EXPECT_TRUE(same(answer(srv, "of_assemblepath", {String("c:"), String("\\temp"), String("report")}),
                     String("c:\\temp\\report")));
  }
}

// Each case gives a name, a listing mask, an attribute word and whether the entry is included; the
// answer must be a boolean, since same compares types as well as values.
TEST_F(FileServiceTest, IncludeFileByMask) {
  struct Case {
    const char* name;
    Value mask;
    Value word;
    bool included;
  };
  const Case kCases[] = {
      // Every plain read-write word is listed without the exclusive bit.
      {"a", Long(0), ULong(0), true},
      {"a", Long(0), ULong(1), true},
      {"a", Long(0), ULong(32), true},
      {"a", Long(0), ULong(33), true},
      {"a", Long(0), ULong(128), true},
      {"a", Long(0), ULong(2048), true},
      {"a", Long(0), ULong(2049), true},
      {"a", Long(0), ULong(2080), true},
      {"a", Long(0), ULong(2081), true},
      {"a", Long(0), ULong(2176), true},
      {"a", Long(0), ULong(2), false},
      {"a", Long(0), ULong(16), false},
      // 55 = read-only, hidden, system, subdirectory and archive.
      {"a", Long(55), ULong(2), true},
      {"a", Long(55), ULong(16), true},
      {"a", Long(55), ULong(4), true},
      {"a", Long(55), ULong(256), false},
      // Exclusive: only the mask's bits count.
      {"a", Long(32768 + 16), ULong(16), true},
      {"a", Long(32768 + 16), ULong(32), false},
      {"a", Long(32768 + 16), ULong(0), false},
      // Hidden and archive is no plain word: it needs the bit 2 or 32.
      {"a", Long(0), ULong(34), false},
      {"a", Long(2), ULong(34), true},
      {"a", Long(32), ULong(34), true},
      {"a", Long(32768 + 1), ULong(34), false},
      // The drives bit belongs to the listing.
      {"a", Long(16384), ULong(2), false},
      {"a", Long(16384 + 2), ULong(2), true},
      {"a", Long(32768 + 16384 + 16), ULong(16), true},
      // "." never, ".." like any name.
      {".", Long(55), ULong(16), false},
      {"..", Long(55), ULong(16), true},
      {"..", Long(32768 + 1), ULong(16), false},
      // Nulls: a null mask lists the plain words only; a null word nothing.
      {"a", Null(kTypeLong), ULong(32), true},
      {"a", Null(kTypeLong), ULong(2), false},
      {"a", Long(55), Null(kTypeUlong), false},
      // A word past the long range goes to the bit test as a negative long.
      {"a", Long(55), ULong(4294967295u), false},
  };
  Value srv = create("n_cst_filesrvwin32");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " mask " +
                 (c.mask.is_null() ? "null" : std::to_string(c.mask.to_int64())) + " word " +
                 (c.word.is_null() ? "null" : std::to_string(c.word.to_int64())));
    EXPECT_TRUE(same(answer(srv, "of_includefile", {String(c.name), c.mask, c.word}), Boolean(c.included)));
  }
  // A null file name with mask 0 and word 0 is still included.
  EXPECT_TRUE(same(answer(srv, "of_includefile", {Null(kTypeString), Long(0), ULong(0)}), Boolean(true)));
}

// A descendant whose attribute reader answers what the test sets, and whose
// attribute setter records what it was asked and the word it would set.
class AttributeTest : public FileServiceTest {
 protected:
  // Declares the descendant and then creates it. Both overrides read and write fields of this
  // fixture, so a test steers them by changing those fields between calls.
  void SetUp() override {
    FileServiceTest::SetUp();
    declare("t_attribsrv", "n_cst_filesrvwin32",
            {{"public function integer of_getfileattributes(string as_filename, ref boolean ab_readonly, "
              "ref boolean ab_hidden, ref boolean ab_system, ref boolean ab_subdirectory, ref boolean "
              "ab_archive)",
              [this](Script& s) {
                // Arguments 2 to 6 are the five by-reference flags, written from current in
                // read-only, hidden, system, subdirectory, archive order.
                for (int i = 0; i < 5; ++i) s.set_arg(2 + i, current[i]);
                // The reader's answer; setting it to -1 lets a test make the attributes
                // unreadable.
                s.answer(Integer(read_answer));
              }},
             {"public function integer of_setfileattributes(string as_filename, boolean ab_readonly, "
              "boolean ab_hidden, boolean ab_system, boolean ab_archive)",
              [this](Script& s) {
                // Cleared on each call, so asked holds only the latest setter's four flags.
                asked.clear();
                for (int i = 2; i <= 5; ++i)
                  asked.push_back(s.arg(i).is_null() ? "null" : s.arg(i).as_bool() ? "T" : "F");
                // Asks the service's own calculation for the word it would set from the same five
                // arguments; that calculation reads the attributes through the overridden reader
                // above, so current and read_answer shape the word.
                word = s.call(s.this_ref(), "of_calculatefileattributes", s.arg(1), s.arg(2), s.arg(3),
                              s.arg(4), s.arg(5));
                // A distinct answer, 7, shows that a caller's answer came from this override.
                s.answer(Integer(7));
              }}});
    srv = create("t_attribsrv");
  }
  // Read-only, hidden, system, subdirectory, archive.
  Value current[5] = {Boolean(false), Boolean(false), Boolean(false), Boolean(false), Boolean(false)};
  // Answered by the overridden reader, where 1 is success.
  int16_t read_answer = 1;
  std::vector<std::string> asked;
  Value word;
  Value srv;
};

// A non-null flag sets or clears its bit and a null flag keeps the file's own. The subdirectory
// bit 16 comes from the file, and a reader answer of -1 gives the largest ulong.
TEST_F(AttributeTest, CalculatedWords) {
  struct Case {
    const char* what;
    std::array<bool, 5> current;  // read-only, hidden, system, subdirectory, archive
    int16_t read_answer;
    std::array<int, 4> flags;  // -1 null, 0 false, 1 true
    uint32_t word;
  };
  // Take the case where a flag overrides the file's own: read-only 0 clears 1, hidden null keeps
  // the file's 2, system 0 clears 4, archive null keeps 32, and the directory's 16 stays, so 16 +
  // 2 + 32 = 50.
  const Case kCases[] = {
      {"a plain file with all four off", {false, false, false, false, false}, 1, {0, 0, 0, 0}, 0},
      {"all four on", {false, false, false, false, false}, 1, {1, 1, 1, 1}, 1 + 2 + 4 + 32},
      {"a directory keeps its bit", {false, false, false, true, false}, 1, {0, 0, 0, 0}, 16},
      {"null flags keep the file's own", {true, false, true, false, true}, 1, {-1, -1, -1, -1}, 1 + 4 + 32},
      {"hidden on a read-only archive file", {true, false, false, false, true}, 1, {-1, 1, -1, -1}, 35},
      {"a flag overrides the file's own", {true, true, true, true, true}, 1, {0, -1, 0, -1}, 16 + 2 + 32},
      {"any answer but -1 goes on", {false, false, false, false, true}, 0, {-1, -1, -1, -1}, 32},
      {"unreadable attributes", {true, true, true, true, true}, -1, {1, 1, 1, 1}, 4294967295u},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Fresh attributes and a fresh reader answer for each case, which the override reads through
    // the fixture's fields.
    for (int i = 0; i < 5; ++i) current[i] = Boolean(c.current[static_cast<size_t>(i)]);
    read_answer = c.read_answer;
    std::vector<Value> args{String("C:\\f")};
    // -1 becomes a typed null boolean, 0 false and 1 true.
    for (int f : c.flags) args.push_back(f < 0 ? Null(kTypeBoolean) : Boolean(f == 1));
    EXPECT_TRUE(same(answer(srv, "of_calculatefileattributes", args), ULong(c.word)));
  }
  // The file's own bits past the five (compressed, plain) are left out.
  for (auto& v : current) v = Boolean(false);
  read_answer = 1;
  EXPECT_TRUE(same(answer(srv, "of_calculatefileattributes",
                          {String("C:\\f"), Null(kTypeBoolean), Null(kTypeBoolean), Null(kTypeBoolean),
                           Null(kTypeBoolean)}),
                   ULong(0)));
}

// Each single-attribute setter calls of_setfileattributes with its own flag in place and null for
// the other three. The override then records one T among nulls, and the setter answers the
// override's 7.
TEST_F(AttributeTest, EachSetterChangesOneAttributeAndKeepsTheOthers) {
  struct Case {
    const char* setter;
    std::vector<std::string> asked;
  };
  const Case kCases[] = {
      {"of_setfilereadonly", {"T", "null", "null", "null"}},
      {"of_setfilehidden", {"null", "T", "null", "null"}},
      {"of_setfilesystem", {"null", "null", "T", "null"}},
      {"of_setfilearchive", {"null", "null", "null", "T"}},
  };
  current[0] = Boolean(true);  // a read-only archive file
  current[4] = Boolean(true);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setter);
    EXPECT_TRUE(same(answer(srv, c.setter, {String("C:\\f"), Boolean(true)}), Integer(7)));
    EXPECT_EQ(asked, c.asked);
  }
  // Hidden on the read-only archive file gives 1 + 2 + 32 = 35, with the other bits kept from
  // current.
  answer(srv, "of_setfilehidden", {String("C:\\f"), Boolean(true)});
  EXPECT_TRUE(same(word, ULong(35)));
  // Read-only off leaves only archive, 32. The earlier hidden is not kept, because the setter
  // override never changes current.
  answer(srv, "of_setfilereadonly", {String("C:\\f"), Boolean(false)});
  EXPECT_TRUE(same(word, ULong(32)));
  // A null archive flag keeps the file's archive bit, and read-only is kept too, giving 1 + 32 =
  // 33.
  answer(srv, "of_setfilearchive", {String("C:\\f"), Null(kTypeBoolean)});
  EXPECT_TRUE(same(word, ULong(33)));
}

// The base's date-only and time-only readers answer through the full readers. The descendant of
// n_cst_filesrv overrides only those two, and each narrower must answer what its reader answers (1
// or 9) and copy one part of the pair into its reference.
TEST_F(FileServiceTest, DateAndTimeNarrowersAnswerThroughTheFullReaders) {
  std::vector<std::string> calls;
  declare("t_timesrv", "n_cst_filesrv",
          {{"public function integer of_getlastwritedatetime(string as_filename, ref date ad_date, ref time "
            "at_time)",
            [&](Script& s) {
              calls.push_back("write " + std::string(s.arg(1).str()));
              s.set_arg(2, DateValue(Date{2024, 2, 29}));
              s.set_arg(3, TimeValue(Time{13, 14, 15, 0}));
              s.answer(Integer(1));
            }},
           {"public function integer of_getcreationdatetime(string as_filename, ref date ad_date, ref time "
            "at_time)",
            [&](Script& s) {
              calls.push_back("creation " + std::string(s.arg(1).str()));
              s.set_arg(2, DateValue(Date{1999, 12, 31}));
              s.set_arg(3, TimeValue(Time{23, 59, 58, 0}));
              s.answer(Integer(9));
            }}});
  Value srv = create("t_timesrv");
  // Start values that differ from every value the overrides write.
  Value d = DateValue(Date{1900, 1, 1});
  Value t = TimeValue(Time{});
  EXPECT_TRUE(same(answer(srv, "of_getlastwritedate", {String("f"), Value::reference_to(d)}), Integer(1)));
  EXPECT_EQ(d.as_date(), (Date{2024, 2, 29}));
  EXPECT_TRUE(same(answer(srv, "of_getlastwritetime", {String("f"), Value::reference_to(t)}), Integer(1)));
  EXPECT_EQ(t.as_time(), (Time{13, 14, 15, 0}));
  EXPECT_TRUE(same(answer(srv, "of_getcreationdate", {String("g"), Value::reference_to(d)}), Integer(9)));
  EXPECT_EQ(d.as_date(), (Date{1999, 12, 31}));
  EXPECT_TRUE(same(answer(srv, "of_getcreationtime", {String("g"), Value::reference_to(t)}), Integer(9)));
  EXPECT_EQ(t.as_time(), (Time{23, 59, 58, 0}));
  // Each narrower calls its full reader exactly once, passing the file name through unchanged.
  EXPECT_EQ(calls, (std::vector<std::string>{"write f", "write f", "creation g", "creation g"}));
}

// The base keeps its separator and all-files texts empty, while both Windows variants set a
// backslash and *.*. The empty separator is why the base joins path parts with nothing between
// them.
TEST_F(FileServiceTest, PlainBaseKeepsItsTextsEmpty) {
  Value srv = create("n_cst_filesrv");
  EXPECT_TRUE(same(get(srv, "is_separator"), String("")));
  EXPECT_TRUE(same(get(srv, "is_allfiles"), String("")));
  EXPECT_TRUE(
      same(answer(srv, "of_assemblepath", {String("c:"), String("temp"), String("report"), String("txt")}),
           String("c:tempreport.txt")));
  for (const char* cls : kWindowsServices) {
    Value w = create(cls);
    EXPECT_TRUE(same(get(w, "is_separator"), String("\\"))) << cls;
    EXPECT_TRUE(same(get(w, "is_allfiles"), String("*.*"))) << cls;
  }
}

}  // namespace
}  // namespace qmrt::testing

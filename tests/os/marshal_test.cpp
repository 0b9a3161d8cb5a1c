// Declared external functions called through the runtime: resolution by
// library and entry point, and the marshalling of strings, buffers, scalars and
// records in both character widths.
#include "host/os/marshal.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/os/external_fixture.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT

using MarshalTest = ExternalTest;

// An entry point of the tests' own: doubles a 16-bit integer passed by reference.
[[maybe_unused]] const bool twice_registered = [] {
  // Registers the entry point "Twice" under the library name "TESTLIB.DLL": the handler reads
  // argument 1 as a number, writes twice that back through the same argument and answers true.
  // Running it in a namespace-scope initializer makes the registration happen as the test program
  // starts, so the declarations in ScalarsByReferenceKeepTheirWidths can find it.
  register_external("TESTLIB.DLL", "Twice", [](SysCall& c) {
    set_number_arg(c, 1, number_arg(c, 1) * 2);
    return true;
  });
  return true;
}();

TEST_F(MarshalTest, ResolvesByLibraryAndEntryPoint) {
  // The library name is matched whatever its case ("kernel32.dll" and "KERNEL32.DLL" both
  // resolve), while the entry point must match exactly, so "getdrivetypea" as an alias fails.
  // "libkernel43.sl" resolves to the same entry point as kernel32.dll.
  Class* c = declare(
      "t_resolve",
      {"function ulong GetDriveTypeA(string drive) library \"kernel32.dll\"",
       "function ulong unixdrive(string drive) library \"libkernel43.sl\" alias for \"GetDriveTypeA\"",
       "function ulong nolib(string drive) library \"NOSUCH.DLL\" alias for \"GetDriveTypeA\"",
       "function ulong noentry(string drive) library \"KERNEL32.DLL\" alias for \"GetDriveTypeX\"",
       "function ulong wrongcase(string drive) library \"KERNEL32.DLL\" alias for \"getdrivetypea\""});
  // Drive D is mapped to the fixture's root and typed as a CD-ROM, so the drive type comes from
  // these settings rather than from the host.
  settings().set_drive('D', root(), kDriveCdrom);
  // Functions are called by their lowercased names, whatever case they were declared in.
  EXPECT_EQ(call_ext(c, "getdrivetypea", {String("D:\\")}).as_uint32(), kDriveCdrom);
  EXPECT_EQ(call_ext(c, "unixdrive", {String("D:\\")}).as_uint32(), kDriveCdrom);
  int32_t slot = rt().resolve_slot(c, "getdrivetypea", nullptr, 1);
  EXPECT_NE(c->own_slots[static_cast<uint16_t>(slot)].external_cell, nullptr);  // resolved once, kept
  // The three bad declarations are accepted by declare and fail only when called, which is
  // reported through ok.
  for (const char* name : {"nolib", "noentry", "wrongcase"}) {
    bool ok = true;
    call_ext(c, name, {String("D:\\")}, &ok);
    EXPECT_FALSE(ok) << name;
  }
}

TEST_F(MarshalTest, StringBuffersAreReadBackUpToTheirNul) {
  Class* c = declare(
      "t_buffers", {"function ulong GetCurrentDirectoryA(ulong len, ref string dir) library \"KERNEL32.DLL\"",
                    "function ulong GetCurrentDirectoryW(ulong len, ref string dir) library \"KERNEL32.DLL\"",
                    "function ulong unixcwd(ulong len, ref string dir) library \"libkernel43.so\" alias for "
                    "\"GetCurrentDirectoryA\""});
  // "café" with é as two UTF-8 bytes: "C:\café" is 8 bytes in the narrow form and 7 UTF-16 units
  // in the wide form.
  mkdir_p("caf\xC3\xA9");
  ASSERT_TRUE(windows().set_current_directory("C:\\caf\xC3\xA9"));
  // 260 spaces give the callee room; afterwards the string ends at the NUL the call wrote, not at
  // the buffer's length.
  Value buf = String(std::string(260, ' '));
  EXPECT_EQ(call_ext(c, "getcurrentdirectorya", {ULong(260), Value::reference_to(buf)}).as_uint32(), 8u);
  EXPECT_EQ(buf.str(), "C:\\caf\xC3\xA9");
  // The wide form counts UTF-16 characters; the text comes back in UTF-8.
  buf = String(std::string(260, ' '));
  EXPECT_EQ(call_ext(c, "getcurrentdirectoryw", {ULong(260), Value::reference_to(buf)}).as_uint32(), 7u);
  EXPECT_EQ(buf.str(), "C:\\caf\xC3\xA9");
  // Too small a buffer gets nothing and the size needed.
  buf = String("   ");
  // 3 bytes cannot hold 8 bytes and a NUL, so the answer is 9 and the buffer keeps its spaces.
  EXPECT_EQ(call_ext(c, "getcurrentdirectorya", {ULong(3), Value::reference_to(buf)}).as_uint32(), 9u);
  EXPECT_EQ(buf.str(), "   ");
  // A size that promises more than the buffer holds is held to the buffer.
  EXPECT_EQ(call_ext(c, "getcurrentdirectorya", {ULong(1000), Value::reference_to(buf)}).as_uint32(), 9u);
  EXPECT_EQ(buf.str(), "   ");
  buf = String(std::string(300, ' '));
  // Through the Unix library name the same entry point answers the host path of the folder, not
  // its drive name.
  call_ext(c, "unixcwd", {ULong(300), Value::reference_to(buf)});
  EXPECT_EQ(buf.str(), file("caf\xC3\xA9"));
}

TEST_F(MarshalTest, RecordsByReferenceAreCopiedInAndBack) {
  Class* c =
      declare("t_find",
              {"function long FindFirstFileA(ref string name, ref os_finddata fd) library \"KERNEL32.DLL\"",
               "function boolean FindNextFileA(long h, ref os_finddata fd) library \"KERNEL32.DLL\"",
               "function boolean FindClose(long h) library \"KERNEL32.DLL\"",
               "function long FindFirstFileW(ref string name, ref os_finddata fd) library \"KERNEL32.DLL\""});
  mkdir_p("d");
  write("d/a.txt", "12345");
  // A second file, "été.txt", so the narrow and wide searches both have a non-ASCII name to
  // return.
  write("d/\xC3\xA9t\xC3\xA9.txt", "");
  Value fd = record("os_finddata");
  Value name = String("C:\\d\\*.txt");
  int32_t h = call_ext(c, "findfirstfilea", {Value::reference_to(name), Value::reference_to(fd)}).as_int32();
  ASSERT_GE(h, 1);
  EXPECT_EQ(chars(field(fd, "ch_filename")), "a.txt");
  EXPECT_EQ(field(fd, "ul_filesizelow").as_uint32(), 5u);
  EXPECT_EQ(field(fd, "ul_filesizehigh").as_uint32(), 0u);
  EXPECT_EQ(field(fd, "ul_fileattributes").as_uint32(), kAttrNormal);
  EXPECT_NE(field(field(fd, "str_lastwritetime"), "ul_highdatetime").as_uint32(), 0u);
  // FindNextFileA fills the same record with the next match, then answers false once the two files
  // are used up.
  EXPECT_TRUE(call_ext(c, "findnextfilea", {Long(h), Value::reference_to(fd)}).as_bool());
  EXPECT_EQ(chars(field(fd, "ch_filename")), "\xC3\xA9t\xC3\xA9.txt");
  EXPECT_FALSE(call_ext(c, "findnextfilea", {Long(h), Value::reference_to(fd)}).as_bool());
  EXPECT_TRUE(call_ext(c, "findclose", {Long(h)}).as_bool());
  // The wide form hands the same name back in the runtime's UTF-8.
  name = String("C:\\d\\\xC3\xA9*");
  h = call_ext(c, "findfirstfilew", {Value::reference_to(name), Value::reference_to(fd)}).as_int32();
  ASSERT_GE(h, 1);
  EXPECT_EQ(chars(field(fd, "ch_filename")), "\xC3\xA9t\xC3\xA9.txt");
  EXPECT_TRUE(call_ext(c, "findclose", {Long(h)}).as_bool());
  // A failed search leaves the record as it was.
  name = String("C:\\d\\none");
  EXPECT_EQ(call_ext(c, "findfirstfilea", {Value::reference_to(name), Value::reference_to(fd)}).as_int32(),
            -1);
  EXPECT_EQ(chars(field(fd, "ch_filename")), "\xC3\xA9t\xC3\xA9.txt");
  // Every find handle has been closed, and the failed search left none open.
  EXPECT_EQ(os().open_handles(), 0u);
}

// A record's char array written back by the call is the record's own: a copy
// of the record made before the call, which shared the array, keeps its text.
TEST_F(MarshalTest, ACharArrayWrittenBackLeavesTheRecordsCopiesAlone) {
  Class* c =
      declare("t_find_copy",
              {"function long FindFirstFileA(ref string name, ref os_finddata fd) library \"KERNEL32.DLL\"",
               "function boolean FindClose(long h) library \"KERNEL32.DLL\""});
  mkdir_p("d");
  write("d/a.txt", "12345");
  Value fd = record("os_finddata");
  // The copy is taken before the call, while it still shares the record's char array.
  Value before = fd;
  // The field's record().value taken here must be unchanged after the call, so the copy still
  // refers to the array it had.
  const uintptr_t chars_before = field(before, "ch_filename").record().value;
  Value name = String("C:\\d\\*.txt");
  int32_t h = call_ext(c, "findfirstfilea", {Value::reference_to(name), Value::reference_to(fd)}).as_int32();
  ASSERT_GE(h, 1);
  EXPECT_TRUE(call_ext(c, "findclose", {Long(h)}).as_bool());
  EXPECT_EQ(chars(field(fd, "ch_filename")), "a.txt");
  // The copy still holds the fresh record's empty text while fd holds "a.txt".
  EXPECT_EQ(chars(field(before, "ch_filename")), "");
  EXPECT_EQ(field(before, "ch_filename").record().value, chars_before);
}

TEST_F(MarshalTest, RecordsByValueAreNotReadBack) {
  Class* c = declare("t_times", {"function long OpenFile(ref string name, ref os_fileopeninfo info, ulong "
                                 "style) library \"KERNEL32.DLL\"",
                                 "function boolean SetFileTime(long h, os_filedatetime c, os_filedatetime a, "
                                 "os_filedatetime w) library \"KERNEL32.DLL\"",
                                 "function boolean GetFileTime(long h, ref os_filedatetime c, ref "
                                 "os_filedatetime a, ref os_filedatetime w) library \"KERNEL32.DLL\"",
                                 "function boolean CloseHandle(long h) library \"KERNEL32.DLL\"",
                                 "function boolean SystemTimeToFileTime(os_systemtime st, ref "
                                 "os_filedatetime ft) library \"KERNEL32.DLL\"",
                                 "function boolean FileTimeToSystemTime(ref os_filedatetime ft, ref "
                                 "os_systemtime st) library \"KERNEL32.DLL\""});
  write("f.txt", "x");
  Value info = record("os_fileopeninfo");
  Value name = String("C:\\f.txt");
  int32_t h =
      call_ext(c, "openfile", {Value::reference_to(name), Value::reference_to(info), ULong(kOfReadWrite)})
          .as_int32();
  ASSERT_GE(h, 1);
  // OpenFile fills the info record: the path as given and its length byte set to the record's
  // size.
  EXPECT_EQ(chars(field(info, "c_pathname")), "C:\\f.txt");
  EXPECT_EQ(field(info, "c_length").as_char(), kOpenInfoSize);
  Value st = record("os_systemtime");
  // 29 February 2024 at 13:05:09.030, a leap day, so the round trip must keep a date that exists
  // only in leap years.
  const std::pair<const char*, int> kParts[] = {{"ui_wyear", 2024},      {"ui_wmonth", 2},  {"ui_wday", 29},
                                                {"ui_whour", 13},        {"ui_wminute", 5}, {"ui_wsecond", 9},
                                                {"ui_wmilliseconds", 30}};
  for (const auto& [f, v] : kParts) field(st, f) = UInt(static_cast<uint16_t>(v));
  Value ft = record("os_filedatetime");
  // The system time goes by value and the file time comes back by reference.
  ASSERT_TRUE(call_ext(c, "systemtimetofiletime", {st, Value::reference_to(ft)}).as_bool());
  Value empty = record("os_filedatetime");
  // Only the write time carries ft; the other two are fresh records, passed by value.
  ASSERT_TRUE(call_ext(c, "setfiletime", {Long(h), empty, empty, ft}).as_bool());
  EXPECT_EQ(field(empty, "ul_lowdatetime").as_uint32(), 0u);  // the copies went, the records stayed
  Value cr = record("os_filedatetime"), ac = record("os_filedatetime"), wr = record("os_filedatetime");
  ASSERT_TRUE(call_ext(c, "getfiletime",
                       {Long(h), Value::reference_to(cr), Value::reference_to(ac), Value::reference_to(wr)})
                  .as_bool());
  // Both halves of the write time read back as they were set.
  EXPECT_EQ(field(wr, "ul_lowdatetime").as_uint32(), field(ft, "ul_lowdatetime").as_uint32());
  EXPECT_EQ(field(wr, "ul_highdatetime").as_uint32(), field(ft, "ul_highdatetime").as_uint32());
  Value back = record("os_systemtime");
  ASSERT_TRUE(
      call_ext(c, "filetimetosystemtime", {Value::reference_to(wr), Value::reference_to(back)}).as_bool());
  // Converting the stored time back gives each part that went in.
  for (const auto& [f, v] : kParts) EXPECT_EQ(field(back, f).as_uint16(), v) << f;
  EXPECT_EQ(field(back, "ui_wdayofweek").as_uint16(), 4);  // a Thursday
  EXPECT_TRUE(call_ext(c, "closehandle", {Long(h)}).as_bool());
}

TEST_F(MarshalTest, ScalarsByReferenceKeepTheirWidths) {
  Class* c = declare("t_scalars",
                     {"function boolean Twice(ref integer n) library \"TESTLIB.DLL\"",
                      "function boolean Twicelong(ref long n) library \"TESTLIB.DLL\" alias for \"Twice\"",
                      "function boolean GetDiskFreeSpaceA(string d, ref long spc, ref long bps, ref long fc, "
                      "ref long tc) library \"KERNEL32.DLL\""});
  // 20000 doubled is 40000, past the 16-bit range; the value stays an integer and takes the
  // wrapped result, so the width comes from the declaration, not from what the callee wrote.
  Value n = Integer(20000);
  call_ext(c, "twice", {Value::reference_to(n)});
  EXPECT_EQ(n.type(), kTypeInteger);
  EXPECT_EQ(n.as_int16(), wrap16(40000));
  Value l = Long(20000);
  // The same entry point, declared with a long, keeps 40000 as is.
  call_ext(c, "twicelong", {Value::reference_to(l)});
  EXPECT_EQ(l.as_int32(), 40000);
  // Disk figures for the root, served to GetDiskFreeSpaceA in place of the host's.
  settings().set_disk_space(root(), DiskFigures{8, 512, 1, 2});
  Value v[4] = {Long(-7), Long(-7), Long(-7), Long(-7)};
  ASSERT_TRUE(call_ext(c, "getdiskfreespacea",
                       {String("C:\\"), Value::reference_to(v[0]), Value::reference_to(v[1]),
                        Value::reference_to(v[2]), Value::reference_to(v[3])})
                  .as_bool());
  // 8 × 512 × 2 = 8192; checking only the product leaves free the split between the first two
  // outputs, while the third figure, 1, must come back in v[2].
  EXPECT_EQ(v[0].as_int32() * v[1].as_int32() * v[3].as_int32(), 8192);
  EXPECT_EQ(v[2].as_int32(), 1);
  Value w[4] = {Long(-7), Long(-7), Long(-7), Long(-7)};
  // Q: is mapped to nothing, so the call answers false.
  EXPECT_FALSE(call_ext(c, "getdiskfreespacea",
                        {String("Q:\\"), Value::reference_to(w[0]), Value::reference_to(w[1]),
                         Value::reference_to(w[2]), Value::reference_to(w[3])})
                   .as_bool());
  EXPECT_EQ(w[0].as_int32(), -7);  // a failed call leaves them alone
}

TEST_F(MarshalTest, AnArgumentThatIsNoRecordFailsTheCall) {
  Class* c =
      declare("t_bad",
              {"function long FindFirstFileA(ref string name, ref os_finddata fd) library \"KERNEL32.DLL\""});
  Value name = String("C:\\*");
  // A long where the declaration wants a reference to os_finddata: the call fails and opens no
  // find handle.
  Value not_a_record = Long(1);
  bool ok = true;
  call_ext(c, "findfirstfilea", {Value::reference_to(name), Value::reference_to(not_a_record)}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(os().open_handles(), 0u);
}

// A system time whose year is named otherwise, and one without its last field.
QMRT_HOST_CLASS(t_systemtime_renamed) {
  // Shaped like os_systemtime but with its first field named ui_year.
  HostClassBuilder b("t_systemtime_renamed", "");
  b.structure();
  for (const char* f : {"ui_year", "ui_wmonth", "ui_wdayofweek", "ui_wday", "ui_whour", "ui_wminute",
                        "ui_wsecond", "ui_wmilliseconds"})
    b.variable(std::string("uint ") + f);
  return b.build();
}
// os_systemtime without its eighth field, ui_wmilliseconds: seven fields in all.
QMRT_HOST_CLASS(t_systemtime_short) {
  HostClassBuilder b("t_systemtime_short", "");
  b.structure();
  for (const char* f :
       {"ui_wyear", "ui_wmonth", "ui_wdayofweek", "ui_wday", "ui_whour", "ui_wminute", "ui_wsecond"})
    b.variable(std::string("uint ") + f);
  return b.build();
}

// The class's variable declarations in declared order, the form that declared_as_marshalled takes.
std::vector<const VarDecl*> fields_of(const Class* c) {
  std::vector<const VarDecl*> r;
  for (const auto& v : c->variables) r.push_back(v.decl);
  return r;
}

TEST_F(MarshalTest, ARecordDeclaredOtherwiseIsCaught) {
  struct Case {
    const char* structure;
    const char* why;
  };
  // Fields in these messages are counted from 1.
  const Case kCases[] = {
      {"t_systemtime_renamed", "os_systemtime field 1 is uint ui_year, not uint ui_wyear"},
      {"t_systemtime_short", "os_systemtime lacks field 8, uint ui_wmilliseconds"},
  };
  Class* c = declare("t_badtimes", {"function boolean FileTimeToSystemTime(ref os_filedatetime ft, ref "
                                    "os_systemtime st) library \"KERNEL32.DLL\""});
  for (const Case& k : kCases) {
    std::string why;
    EXPECT_FALSE(declared_as_marshalled("os_systemtime", fields_of(rt().find_class(k.structure)), &why));
    EXPECT_EQ(why, k.why);
    // The call cannot marshal it, and the record stays as it was.
    Value ft = record("os_filedatetime");
    // A nonzero high word, so a conversion that went through would write a month, which is never
    // 0.
    field(ft, "ul_highdatetime") = ULong(30000000);
    Value st = record(k.structure);
    bool ok = true;
    call_ext(c, "filetimetosystemtime", {Value::reference_to(ft), Value::reference_to(st)}, &ok);
    EXPECT_FALSE(ok) << k.structure;
    EXPECT_EQ(field(st, "ui_wmonth").as_uint16(), 0) << k.structure;
  }
  // The real os_systemtime passes; the reason may be left out by passing nullptr.
  EXPECT_TRUE(declared_as_marshalled("os_systemtime", fields_of(rt().find_class("os_systemtime")), nullptr));
}

// Classes whose inner structure is a marshalled record declared otherwise: one
// with a field renamed, one with a field of another type.
HostClass with_inner_record(const char* name, std::string_view record, size_t field, const char* changed) {
  // A nonvisualobject class with one nested structure named after the record, whose fields are the
  // marshalled declarations with the one at index field (counted from 0) replaced. Index 0 shows
  // up as "field 1" and index 1 as "field 2" in the errors below.
  HostClass hc = HostClassBuilder(name, "nonvisualobject").build();
  ClassDecl inner;
  inner.name = std::string(record);
  inner.kind = ClassKind::kStructure;
  inner.form = CreateForm::kNone;
  std::vector<std::string> fields = marshalled_declarations(record);
  fields[field] = changed;
  for (const std::string& f : fields) inner.variables.push_back(parse_variable_declaration(f));
  // The structure is both listed by name among the class's inner structures and given as a nested
  // declaration.
  hc.decl.inner_structures.push_back(inner.name);
  hc.decl.nested.push_back(std::move(inner));
  return hc;
}
QMRT_HOST_CLASS(t_renamedrecord) { return with_inner_record("t_renamedrecord", "os_systemtime", 0, "uint ui_year"); }
QMRT_HOST_CLASS(t_retypedrecord) {
  return with_inner_record("t_retypedrecord", "os_filedatetime", 1, "long ul_highdatetime");
}

// A structure that is not the record its entry points marshal is caught when the
// runtime registers the class declaring it, not by the first call passing it.
TEST_F(MarshalTest, ARecordDeclaredOtherwiseIsCaughtAtRegistration) {
  struct Case {
    const char* cls;
    const char* error;
  };
  const Case kCases[] = {
      {"t_renamedrecord", "class t_renamedrecord not registered: os_systemtime field 1 is uint ui_year, not uint "
                          "ui_wyear"},
      {"t_retypedrecord", "class t_retypedrecord not registered: os_filedatetime field 2 is long ul_highdatetime, "
                          "not ulong ul_highdatetime"},
  };
  for (const Case& k : kCases) {
    // A lookup of a class whose record does not match answers null and adds exactly one internal
    // error: "class … not registered: " followed by the reason that declared_as_marshalled gives.
    size_t before = rt().internal_errors().size();
    EXPECT_EQ(rt().find_class(k.cls), nullptr) << k.cls;
    ASSERT_EQ(rt().internal_errors().size(), before + 1) << k.cls;
    EXPECT_EQ(rt().internal_errors().back(), k.error);
  }
  // The records as marshalled register.
  EXPECT_NE(rt().find_class("os_systemtime"), nullptr);
}

// Every record the entry points marshal is the structure the module declares,
// field for field, in every class that declares it.
TEST_F(MarshalTest, TheRecordsAreTheModulesOwn) {
  std::map<std::string, int> seen;
  // Walks every module class's nested structures, checking each against its marshalled form and
  // counting each name.
  for (const std::string& name : rt().module_class_names()) {
    const Class* cls = rt().find_class(name);
    // Classes the lookup does not find, or that have no declaration, are skipped.
    if (!cls || !cls->decl) continue;
    for (const ClassDecl& inner : cls->decl->nested) {
      std::vector<const VarDecl*> fields;
      for (const VarDecl& v : inner.variables) fields.push_back(&v);
      std::string why;
      EXPECT_TRUE(declared_as_marshalled(inner.name, fields, &why)) << cls->name << ": " << why;
      ++seen[inner.name];
    }
  }
  // Each marshalled structure must be declared somewhere; seen[] reads 0 for a name that never
  // came up.
  for (std::string_view name : marshalled_structures()) EXPECT_GT(seen[std::string(name)], 0) << name;
}

TEST_F(MarshalTest, CharArraysAreNeverOverrun) {
  Value fd = record("os_finddata");
  Fields f(fd);
  // Seven é make 14 bytes, and the array is 14 long.
  f.set_text("ch_alternatefilename", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // 14 bytes
  ASSERT_TRUE(f.ok());
  // Setting the text leaves the array at 14, with no room added for what did not fit.
  EXPECT_EQ(field(fd, "ch_alternatefilename").array()->upper_bound(), 14);
  // Thirteen bytes and the NUL; the last character is not cut in two.
  EXPECT_EQ(chars(field(fd, "ch_alternatefilename")), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(f.text("ch_alternatefilename"), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  // A field the record lacks turns ok false.
  f.text("no_such_field");
  EXPECT_FALSE(f.ok());
}

}  // namespace
}  // namespace qmrt::testing

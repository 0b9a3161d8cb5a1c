// The Unix file services (Solaris, HP-UX, AIX), all three through one table:
// their class tables and records, directories, the current directory, drives
// and disk space on POSIX paths, the attributes, names, sizes and times of one
// file taken literally ("*" and "?" are ordinary characters of Unix names), the
// listing under each mask, the recursive delete, and the library each reaches.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <set>

#include "host/runtime/external.h"
#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

struct UnixClass {
  const char* cls;     // the extension-layer class the factory creates
  const char* module;  // the module's class
  int number;
  const char* library;
  const char* description;  // the type of os_securityattributes.ch_description
};

void PrintTo(const UnixClass& u, std::ostream* os) { *os << u.cls; }

const UnixClass kUnixClasses[] = {
    {"n_cst_filesrvsol2", "qel_n_cst_filesrvsol2", 94, "libkernel43.so", "char"},
    {"n_cst_filesrvhpux", "qel_n_cst_filesrvhpux", 95, "libkernel43.sl", "string"},
    {"n_cst_filesrvaix", "qel_n_cst_filesrvaix", 96, "libkernel43.so", "string"},
};

class UnixFileTest : public FileTest, public ::testing::WithParamInterface<UnixClass> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    external_calls();  // recorded from the start, for reached() to read
    srv_ = create(GetParam().cls);
    list_ = ArrayValue(Array(rt().type_code(parse_type("n_cst_dirattrib"))));
  }
  int16_t integer(std::string_view fn, std::vector<Value> args) {
    return call(srv_, fn, std::move(args)).as_int16();
  }
  bool boolean(std::string_view fn, std::vector<Value> args) {
    return call(srv_, fn, std::move(args)).as_bool();
  }
  std::string text(std::string_view fn, std::vector<Value> args) {
    return std::string(call(srv_, fn, std::move(args)).str());
  }
  std::string current() { return text("of_getcurrentdirectory", {}); }
  // A descendant of the variant with some of its functions scripted in C++.
  Value derived(const std::string& tag, std::vector<DeclaredScript> scripts) {
    std::string cls = "t_" + tag + "_" + GetParam().cls;
    declare(cls, GetParam().cls, std::move(scripts));
    return create(cls);
  }
  // The entry points reached since the last look, as "library!EntryPoint".
  std::vector<std::string> reached() {
    auto& calls = external_calls();
    std::vector<std::string> r;
    for (const auto& c : calls) r.push_back(c.library + "!" + c.entry_point + (c.made ? "" : " (missing)"));
    calls.clear();
    return r;
  }
  void attributes(std::string_view name, uint32_t word) {
    ASSERT_TRUE(unix_side().set_file_attributes(file(name), word)) << name;
  }
  // The five flags of of_getfileattributes as "rhsda" (a dash for each clear
  // one), or "missing" for -1; the flags start true each time.
  std::string flags_of(const Value& srv, std::string_view name) {
    Value f[5];
    std::vector<Value> args{String(name)};
    for (Value& v : f) {
      v = Boolean(true);
      args.push_back(Value::reference_to(v));
    }
    int16_t rc = call(srv, "of_getfileattributes", args).as_int16();
    std::string w;
    for (size_t i = 0; i < 5; ++i) w += f[i].as_bool() ? "rhsda"[i] : '-';
    return rc == 1 ? w : rc == -1 && w == "rhsda" ? "missing" : "rc " + std::to_string(rc) + " " + w;
  }
  int16_t set_flags(const Value& srv, std::string_view name, std::array<int, 4> f) {
    std::vector<Value> args{String(name)};
    for (int v : f) args.push_back(v < 0 ? Null(kTypeBoolean) : Boolean(v == 1));
    return call(srv, "of_setfileattributes", args).as_int16();
  }
  int32_t dirlist(std::string_view pattern, Value mask) {
    return call(srv_, "of_dirlist", {String(pattern), std::move(mask), Value::reference_to(list_)})
        .as_int32();
  }
  std::string names() {
    std::string r;
    for (const Value& e : list_.array()->items())
      r += (r.empty() ? "" : ",") + std::string(get(e, "is_filename").str());
    return r;
  }
  void touch_at(std::string_view name, time_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, file(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  void sparse(std::string_view name, off_t bytes) {
    int fd = ::open(file(name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, bytes), 0);
    ::close(fd);
  }

  Value srv_;
  Value list_;
};

std::set<int> slots(std::initializer_list<std::pair<int, int>> ranges) {
  std::set<int> r;
  for (auto [from, to] : ranges)
    for (int i = from; i <= to; ++i) r.insert(i);
  return r;
}

// What the class hands the runtime: its number, its ancestor and create form,
// the 21 entry points of its library, the slots it fills and its records.
TEST_P(UnixFileTest, ClassTableAndRecords) {
  const UnixClass& u = GetParam();
  Class* cls = rt().find_class(u.module);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->decl->number, u.number);
  EXPECT_EQ(cls->ancestor->name, "n_cst_filesrv");
  EXPECT_EQ(cls->form, CreateForm::kAncestor);

  const char* kEntryPoints[] = {"GetDriveTypeA",
                                "CreateDirectoryA",
                                "RemoveDirectoryA",
                                "GetCurrentDirectoryA",
                                "SetCurrentDirectoryA",
                                "GetFileAttributesA",
                                "SetFileAttributesA",
                                "MoveFileA",
                                "FindFirstFileA",
                                "FindNextFileA",
                                "FindClose",
                                "GetDiskFreeSpaceA",
                                "GetLastError",
                                "OpenFile",
                                "CloseHandle",
                                "GetFileTime",
                                "FileTimeToSystemTime",
                                "FileTimeToLocalFileTime",
                                "SetFileTime",
                                "SystemTimeToFileTime",
                                "LocalFileTimeToFileTime"};
  std::vector<std::string> expected, externals;
  for (size_t i = 0; i < std::size(kEntryPoints); ++i)
    expected.push_back(std::to_string(72 + i) + " " + kEntryPoints[i] + " " + u.library);
  for (const ScriptDecl& d : cls->decl->scripts)
    if (d.is_external()) externals.push_back(std::to_string(d.slot) + " " + d.entry_point + " " + d.library);
  EXPECT_EQ(externals, expected);

  std::set<int> own;
  for (const auto& [slot, s] : cls->own_slots)
    if (s.implemented()) own.insert(slot);
  EXPECT_EQ(own,
            slots({{0, 1}, {19, 19}, {24, 28}, {38, 41}, {46, 48}, {51, 52}, {57, 60}, {69, 70}, {72, 94}}));
  EXPECT_EQ(cls->decl->inner_structures,
            (std::vector<std::string>{"os_filedatetime", "os_systemtime", "os_securityattributes",
                                      "os_finddata", "os_fileopeninfo"}));
  for (const ClassDecl& inner : cls->decl->nested)
    if (inner.name == "os_securityattributes") {
      ASSERT_EQ(inner.variables.size(), 3u);
      EXPECT_EQ(inner.variables[1].name, "ch_description");
      EXPECT_EQ(inner.variables[1].type.name, u.description);
    }

  // The registration: 46 pairs (21 entry points, 23 scripts, create and
  // destroy), then the five records, and the entries under the class's number.
  auto entry = reinterpret_cast<RegistrationEntry>(
      dlsym(rt().module_handle(), (std::string("getVtableInfo_") + u.module).c_str()));
  ASSERT_NE(entry, nullptr);
  const ClassDescriptor* d = nullptr;
  ASSERT_EQ(entry(&rt().context(), reinterpret_cast<uintptr_t>(cls), &d), 1);
  EXPECT_EQ(uint32_t{d->class_list[0].count}, 46u);
  size_t inner = 1;
  while (uint16_t{d->class_list[inner].class_ref} != 0) ++inner;
  EXPECT_EQ(inner - 1, 5u);
  for (int slot : {0, 1, 19, 72, 82, 92, 93, 94}) {
    std::string name = "__fn_" + std::to_string(u.number) + "_32770_" + std::to_string(slot);
    EXPECT_NE(dlsym(rt().module_handle(), name.c_str()), nullptr) << name;
  }

  // The constructor ran through the ancestor's create.
  EXPECT_EQ(text("of_getseparator", {}), "/");
  EXPECT_EQ(text("of_getallfilesspecifier", {}), "*");
}

// The same table as the Windows services', on POSIX paths: what is not a
// directory counts as removed and is left alone.
TEST_P(UnixFileTest, CreateExistsAndRemoveDirectories) {
  write("plain.txt", "p");
  EXPECT_EQ(integer("of_createdirectory", {String(file("made"))}), 1);
  EXPECT_TRUE(std::filesystem::is_directory(file("made")));
  EXPECT_EQ(integer("of_createdirectory", {String(file("made"))}), -1);  // there already
  EXPECT_EQ(integer("of_createdirectory", {String(file("no/such/dir"))}), -1);
  EXPECT_EQ(integer("of_createdirectory", {String("made/inner")}), 1);  // relative to the current directory
  EXPECT_EQ(integer("of_createdirectory", {String(file("st*r"))}), 1);  // a name, not a pattern
  EXPECT_EQ(integer("of_createdirectory", {String(file(".dot"))}), 1);
  EXPECT_EQ(integer("of_createdirectory", {String("")}), -1);

  struct Exists {
    std::string path;
    bool directory;
  };
  const Exists kExists[] = {
      {file("made"), true},     {file("made/inner"), true}, {"made", true},       {file("made") + "/", true},
      {root(), true},           {file("st*r"), true},       {file(".dot"), true}, {file("plain.txt"), false},
      {file("missing"), false}, {file("s*"), false},        {"", false},          {"C:\\made", false}};
  for (const auto& e : kExists)
    EXPECT_EQ(boolean("of_directoryexists", {String(e.path)}), e.directory) << e.path;

  EXPECT_EQ(integer("of_removedirectory", {String(file("missing"))}), 1);
  EXPECT_EQ(integer("of_removedirectory", {String(file("plain.txt"))}), 1);
  EXPECT_EQ(read("plain.txt"), "p");
  EXPECT_EQ(integer("of_removedirectory", {String(file("made"))}), -1);  // not empty
  EXPECT_EQ(integer("of_removedirectory", {String(file("made/inner"))}), 1);
  EXPECT_EQ(integer("of_removedirectory", {String(file("made"))}), 1);
  EXPECT_EQ(integer("of_removedirectory", {String(file("s*"))}), 1);  // no such directory: st*r stays
  EXPECT_TRUE(exists("st*r"));
  EXPECT_EQ(integer("of_removedirectory", {String(file("st*r"))}), 1);
  EXPECT_FALSE(exists("made"));
  EXPECT_FALSE(exists("st*r"));
}

TEST_P(UnixFileTest, ChangeAndReadTheCurrentDirectory) {
  mkdir_p("one/two");
  mkdir_p(" lead");
  EXPECT_EQ(current(), root());
  EXPECT_EQ(integer("of_changedirectory", {String("one/two")}), 1);
  EXPECT_EQ(current(), file("one/two"));
  EXPECT_EQ(integer("of_changedirectory", {String("..")}), 1);
  EXPECT_EQ(current(), file("one"));
  for (const char* blank : {"", " ", "     "}) EXPECT_EQ(integer("of_changedirectory", {String(blank)}), -1);
  EXPECT_EQ(integer("of_changedirectory", {String(" two")}), -1);  // leading blanks are part of the name
  EXPECT_EQ(integer("of_changedirectory", {String(file(" lead"))}), 1);
  EXPECT_EQ(current(), file(" lead"));
  EXPECT_EQ(integer("of_changedirectory", {String(file("missing"))}), -1);
  EXPECT_EQ(integer("of_changedirectory", {Null(kTypeString)}), -1);
  EXPECT_EQ(current(), file(" lead"));

  // Directories past the first buffer of 260 characters come back whole.
  for (size_t length : {size_t{259}, size_t{260}, size_t{261}, size_t{600}}) {
    SCOPED_TRACE(length);
    std::string relative;
    std::string dir = root();
    ASSERT_LT(dir.size() + 2, length);
    while (dir.size() < length) {
      std::string part(std::min<size_t>(length - dir.size() - 1, 200), static_cast<char>('a' + length % 26));
      relative += (relative.empty() ? "" : "/") + part;
      dir += "/" + part;
    }
    ASSERT_EQ(dir.size(), length);
    mkdir_p(relative);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(current(), dir);
  }

  // A current directory that no longer exists cannot be told: "", not blanks.
  mkdir_p("gone");
  ASSERT_EQ(chdir(file("gone").c_str()), 0);
  ASSERT_EQ(rmdir(file("gone").c_str()), 0);
  EXPECT_EQ(current(), "");
  ASSERT_EQ(chdir(root().c_str()), 0);
  // Nor one that the library leaves unwritten.
  Value silent = derived("cwd", {{"function ulong getcurrentdirectorya(ulong textlen, ref string dirtext)",
                                  [](Script& s) { s.answer(ULong(0)); }}});
  EXPECT_EQ(call(silent, "of_getcurrentdirectory").str(), "");
}

TEST_P(UnixFileTest, RenameTakesNamesLiterally) {
  write("old.txt", "content");
  write("a*", "star");
  write("ab", "ab");
  mkdir_p("elsewhere");
  EXPECT_EQ(integer("of_filerename", {String(file("old.txt")), String(file("elsewhere/new.txt"))}), 1);
  EXPECT_EQ(read("elsewhere/new.txt"), "content");
  EXPECT_FALSE(exists("old.txt"));
  EXPECT_EQ(integer("of_filerename", {String(file("old.txt")), String(file("again.txt"))}), -1);
  EXPECT_EQ(integer("of_filerename", {String(file("a*")), String(file("moved"))}), 1);
  EXPECT_EQ(read("moved"), "star");
  EXPECT_EQ(read("ab"), "ab");
  EXPECT_EQ(integer("of_filerename", {String(file("a?")), String(file("again"))}), -1);
  EXPECT_TRUE(exists("ab"));
}

// The drive letter that begins the argument, as an upper-case root of the
// form letter, colon, backslash (the library knows its drives by such roots).
TEST_P(UnixFileTest, DriveTypesFromTheDriveTable) {
  settings().set_drive('D', root(), os::kDriveCdrom);
  settings().set_drive('N', root(), os::kDriveRemote);
  std::vector<std::string> roots;
  Value o = derived("drive", {{"function ulong getdrivetypea(string drive)", [&](Script& s) {
                                 roots.push_back(s.arg(1).is_null() ? "null" : std::string(s.arg(1).str()));
                                 s.answer(s.call_ancestor("getdrivetypea", s.arg(1)));
                               }}});
  struct Case {
    Value drive;
    const char* root;
    int16_t type;
  };
  const Case kCases[] = {
      {String("c"), "C:\\", 3},       {String("C:"), "C:\\", 3},   {String("cdrom"), "C:\\", 3},
      {String("d"), "D:\\", 5},       {String("n:/x"), "N:\\", 4}, {String("q"), "Q:\\", 1},
      {String(""), ":\\", 1},         {String("/tmp"), "/:\\", 1},  // a POSIX path has no drive letter
      {Null(kTypeString), "null", 3},  // no root at all: the current directory's drive
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(call(o, "of_getdrivetype", {c.drive}).as_int16(), c.type);
    EXPECT_EQ(roots.back(), c.root);
  }
}

// Any path names its volume: it goes to the library as it stands. The sizes
// are figured in 64 bits and clamped to the largest long; only a plain true
// answer counts.
TEST_P(UnixFileTest, DiskSpaceOfAPathAsItStands) {
  struct Case {
    os::DiskFigures figures;
    int32_t total;
    int32_t free;
  };
  const Case kCases[] = {
      {{8, 512, 1, 2}, 8192, 4096},
      {{8, 512, 524286, 524287}, 2147479552, 2147475456},  // just below 2 GiB
      {{8, 512, 524287, 524288}, 2147483647, 2147479552},  // 2 GiB in all
      {{64, 4096, 3000000, 0xFFFFFFFFu}, 2147483647, 2147483647},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}, 2147483647, 0},
  };
  mkdir_p("sub");
  auto space = [&](const Value& srv, Value path, Value& total, Value& free) {
    return call(srv, "of_getdiskspace",
                {std::move(path), Value::reference_to(total), Value::reference_to(free)})
        .as_int16();
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.total);
    settings().set_disk_space(root(), c.figures);
    for (const std::string& path : {root(), file("sub"), std::string("C:\\")}) {
      Value total = Long(-5), free = Long(-6);
      EXPECT_EQ(space(srv_, String(path), total, free), 1) << path;
      EXPECT_EQ(total.as_int32(), c.total) << path;
      EXPECT_EQ(free.as_int32(), c.free) << path;
    }
  }
  // A path the library cannot find, and a drive letter alone, which names a
  // file of the current directory here: -1, the arguments as they were.
  for (const char* path : {"c", "/no/such/volume/dir", ""}) {
    Value total = Long(-5), free = Long(-6);
    EXPECT_EQ(space(srv_, String(path), total, free), -1) << path;
    EXPECT_EQ(total.as_int32(), -5);
    EXPECT_EQ(free.as_int32(), -6);
  }
  // No answer from the library is no count, whatever it left in the figures.
  std::string given;
  Value o =
      derived("space", {{"function boolean getdiskfreespacea(string drive, ref long sectpercluster, ref "
                         "long bytespersect, ref long freeclusters, ref long totalclusters)",
                         [&](Script& s) {
                           given = s.arg(1).str();
                           for (int i = 2; i <= 5; ++i) s.set_arg(i, Long(1));
                           s.answer(Null(kTypeBoolean));
                         }}});
  Value total = Long(-5), free = Long(-6);
  EXPECT_EQ(space(o, String(" x/y "), total, free), -1);
  EXPECT_EQ(given, " x/y ");
  EXPECT_EQ(total.as_int32(), -5);
  EXPECT_EQ(free.as_int32(), -6);
}

// "*" and "?" are ordinary characters of Unix names: the file of that very
// name answers, never another one that the name would match as a pattern, and
// nothing is written to a file the caller did not name.
TEST_P(UnixFileTest, SingleFilesAreTakenLiterally) {
  mkdir_p("lit/d*r");
  mkdir_p("w*/in");
  write("lit/a*b", "star");
  write("lit/axb", "x longer");
  write("lit/a?c", "q");
  write("lit/abc", "abc!");
  write("lit/xyz", "xyz");
  write("lit/.dot", "");
  write("w*/in/f.txt", "f");
  attributes("lit/a*b", 2);
  attributes("lit/axb", 1);
  touch_at("lit/a*b", 1700000000, 0);
  touch_at("lit/axb", 1600000000, 0);
  std::vector<std::string> searched;
  Value o = derived(
      "find",
      {{"function long findfirstfilea(ref string filename, ref os_finddata findfiledata)", [&](Script& s) {
          searched.push_back(std::string(s.arg(1).str()));
          s.answer(s.call_ancestor("findfirstfilea", s.pass_arg(1), s.pass_arg(2)));
        }}});
  auto p = [&](std::string_view name) { return file("lit/" + std::string(name)); };

  struct Case {
    std::string name;
    std::string flags;
    double size;
    std::string long_name;
  };
  const Case kCases[] = {
      {p("a*b"), "-h---", 4, "a*b"},
      {p("axb"), "r----", 8, "axb"},
      {p("a?c"), "-----", 1, "a?c"},
      {p("abc"), "-----", 4, "abc"},
      {p("d*r"), "---d-", 0, "d*r"},
      {p(".dot"), "-h---", 0, ".dot"},  // a leading dot hides a file
      {file("w*/in/f.txt"), "-----", 1, "f.txt"},
      {p("x*"), "missing", -1, ""},  // no file of that name, though xyz matches it
      {p("?yz"), "missing", -1, ""},
      {p("*"), "missing", -1, ""},
      {p("a*b/"), "missing", -1, ""},
      {file("nowhere/a*"), "missing", -1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flags_of(o, c.name), c.flags);
    EXPECT_EQ(call(o, "of_getfilesize", {String(c.name)}).as_double(), c.size);
    EXPECT_EQ(call(o, "of_getlongfilename", {String(c.name)}).str(), c.long_name);
    EXPECT_EQ(call(o, "of_getaltfilename", {String(c.name)}).str(), "");
  }
  // The search was handed names without a pattern, or the directory's
  // all-files pattern.
  for (const std::string& s : searched) {
    std::string leaf = s.substr(s.find_last_of('/') + 1);
    EXPECT_TRUE(leaf == "*" || leaf.find_first_of("*?") == std::string::npos) << s;
  }

  // Times: those of a*b itself.
  Value ld = DateValue(Date{2001, 2, 3}), lt = TimeValue(Time{4, 5, 6, 0});
  ASSERT_TRUE(settings().set_time_zone("UTC"));
  EXPECT_EQ(
      call(o, "of_getlastwritedatetime", {String(p("a*b")), Value::reference_to(ld), Value::reference_to(lt)})
          .as_int16(),
      1);
  EXPECT_EQ(ld.as_date(), (Date{2023, 11, 14}));
  EXPECT_EQ(lt.as_time(), (Time{22, 13, 20, 0}));
  EXPECT_EQ(
      call(o, "of_getlastwritedatetime", {String(p("x*")), Value::reference_to(ld), Value::reference_to(lt)})
          .as_int16(),
      -1);
  EXPECT_EQ(ld.as_date(), (Date{2023, 11, 14}));

  // Setting: a*b alone changes; a name that matches only as a pattern writes
  // nothing at all.
  reached();
  EXPECT_EQ(call(o, "of_setfilereadonly", {String(p("a*b")), Boolean(true)}).as_int16(), 1);
  EXPECT_EQ(flags_of(o, p("a*b")), "rh---");
  EXPECT_EQ(flags_of(o, p("axb")), "r----");
  EXPECT_EQ(set_flags(o, p("axb"), {0, -1, -1, -1}), 1);
  EXPECT_EQ(flags_of(o, p("a*b")), "rh---");
  reached();
  EXPECT_EQ(set_flags(o, p("x*"), {1, 1, 1, 1}), -1);
  EXPECT_EQ(call(o, "of_setfilehidden", {String(p("?yz")), Boolean(true)}).as_int16(), -1);
  EXPECT_EQ(call(o, "of_setlastwritedatetime",
                 {String(p("x*")), DateValue(Date{2020, 1, 1}), TimeValue(Time{1, 2, 3, 0})})
                .as_int16(),
            -1);
  EXPECT_EQ(call(o, "of_setcreationdatetime",
                 {String(p("?yz")), DateValue(Date{2020, 1, 1}), TimeValue(Time{1, 2, 3, 0})})
                .as_int16(),
            -1);
  for (const std::string& r : reached()) {
    EXPECT_EQ(r.find("SetFileAttributes"), std::string::npos);
    EXPECT_EQ(r.find("OpenFile"), std::string::npos);
  }
  EXPECT_EQ(flags_of(o, p("xyz")), "-----");
  EXPECT_EQ(call(o, "of_setlastwritedatetime",
                 {String(p("a?c")), DateValue(Date{2020, 1, 1}), TimeValue(Time{1, 2, 3, 0})})
                .as_int16(),
            1);
  struct stat st {};
  ASSERT_EQ(stat(p("a?c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1577840523);
  ASSERT_EQ(stat(p("abc").c_str(), &st), 0);
  EXPECT_NE(st.st_mtim.tv_sec, 1577840523);
  // A directory keeps its directory bit in the word written.
  EXPECT_EQ(set_flags(o, p("d*r"), {0, 1, 0, 0}), 1);
  EXPECT_EQ(flags_of(o, p("d*r")), "-h-d-");
}

// The base's single-flag setters and of_setfileattributes: a null flag keeps
// the file's own; a refusal of the library is a failure like any other (-1).
TEST_P(UnixFileTest, SetAttributes) {
  write("f.txt", "f");
  EXPECT_EQ(set_flags(srv_, file("f.txt"), {1, 1, 0, 1}), 1);
  EXPECT_EQ(flags_of(srv_, file("f.txt")), "rh--a");
  EXPECT_EQ(set_flags(srv_, file("f.txt"), {0, -1, -1, -1}), 1);
  EXPECT_EQ(flags_of(srv_, file("f.txt")), "-h--a");
  EXPECT_EQ(integer("of_setfilesystem", {String(file("f.txt")), Boolean(true)}), 1);
  EXPECT_EQ(flags_of(srv_, file("f.txt")), "-hs-a");
  Value refusing =
      derived("refusing", {{"function boolean setfileattributesa(ref string filename, ulong attrib)",
                            [](Script& s) { s.answer(Boolean(false)); }}});
  EXPECT_EQ(call(refusing, "of_setfilereadonly", {String(file("f.txt")), Boolean(true)}).as_int16(), -1);
  EXPECT_EQ(flags_of(srv_, file("f.txt")), "-hs-a");
}

// Readers and setters in local time under two time zones, to the millisecond.
TEST_P(UnixFileTest, TimesRoundTripUnderTwoTimeZones) {
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    SCOPED_TRACE(zone);
    ASSERT_TRUE(settings().set_time_zone(zone));
    write("f.txt", "f");
    const std::string f = file("f.txt");
    struct Case {
      Date date;
      Time time;
    };
    const Case kCases[] = {{{2024, 3, 7}, {9, 5, 7, 250000}},
                           {{2023, 12, 31}, {23, 59, 59, 999000}},
                           {{2024, 2, 29}, {0, 0, 0, 0}}};
    for (const auto& c : kCases) {
      struct stat before {};
      ASSERT_EQ(stat(f.c_str(), &before), 0);
      ASSERT_EQ(integer("of_setlastwritedatetime", {String(f), DateValue(c.date), TimeValue(c.time)}), 1);
      Value ld = DateValue(Date{1999, 1, 1}), lt = TimeValue(Time{1, 1, 1, 0});
      ASSERT_EQ(
          integer("of_getlastwritedatetime", {String(f), Value::reference_to(ld), Value::reference_to(lt)}),
          1);
      EXPECT_EQ(ld.as_date(), c.date);
      EXPECT_EQ(lt.as_time(), c.time);
      struct stat after {};
      ASSERT_EQ(stat(f.c_str(), &after), 0);
      EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);  // the last access as it was

      ASSERT_EQ(integer("of_setcreationdatetime", {String(f), DateValue(c.date), TimeValue(c.time)}), 1);
      ASSERT_EQ(
          integer("of_getcreationdatetime", {String(f), Value::reference_to(ld), Value::reference_to(lt)}),
          1);
      EXPECT_EQ(ld.as_date(), c.date);
      EXPECT_EQ(lt.as_time(), c.time);

      // The last access: the date at midnight local time; the date alone comes back.
      ASSERT_EQ(integer("of_setlastaccessdate", {String(f), DateValue(c.date)}), 1);
      Value la = DateValue(Date{2020, 3, 1});
      ASSERT_EQ(integer("of_getlastaccessdate", {String(f), Value::reference_to(la)}), 1);
      EXPECT_EQ(la.as_date(), c.date);
      ASSERT_EQ(stat(f.c_str(), &after), 0);
      tm local{};
      localtime_r(&after.st_atim.tv_sec, &local);
      EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0);
      ASSERT_EQ(
          integer("of_getlastwritedatetime", {String(f), Value::reference_to(ld), Value::reference_to(lt)}),
          1);
      EXPECT_EQ(lt.as_time(), c.time);  // the other times stay
    }
  }
  // Nothing there: -1, the caller's values kept, no file opened.
  reached();
  Value ld = DateValue(Date{2001, 2, 3}), lt = TimeValue(Time{4, 5, 6, 7});
  EXPECT_EQ(integer("of_getlastwritedatetime",
                    {String(file("none")), Value::reference_to(ld), Value::reference_to(lt)}),
            -1);
  EXPECT_EQ(integer("of_getcreationdatetime",
                    {String(file("none")), Value::reference_to(ld), Value::reference_to(lt)}),
            -1);
  EXPECT_EQ(integer("of_getlastaccessdate", {String(file("none")), Value::reference_to(ld)}), -1);
  EXPECT_EQ(ld.as_date(), (Date{2001, 2, 3}));
  EXPECT_EQ(lt.as_time(), (Time{4, 5, 6, 7}));
  const Value when[] = {DateValue(Date{2020, 1, 1}), TimeValue(Time{1, 2, 3, 0})};
  EXPECT_EQ(integer("of_setlastwritedatetime", {String(file("none")), when[0], when[1]}), -1);
  EXPECT_EQ(integer("of_setcreationdatetime", {String(file("none")), when[0], when[1]}), -1);
  EXPECT_EQ(integer("of_setlastaccessdate", {String(file("none")), when[0]}), -1);
  for (const std::string& r : reached()) EXPECT_EQ(r.find("SetFileTime"), std::string::npos) << r;
  EXPECT_FALSE(exists("none"));
}

// Dates and times cross field by field: the seventh of March 2024 at
// 09:05:07.250 is year 2024, month 3, day 7, ..., 250 ms both ways, whatever a
// text of it would read as. There is no two-digit-year window here, and a
// broken-down time that makes no date of the runtime is a failure, not a date.
TEST_P(UnixFileTest, ConversionsGoFieldByField) {
  ASSERT_TRUE(settings().set_time_zone("UTC"));
  std::vector<std::vector<int>> seen;
  Value o = derived(
      "times",
      {{"function boolean systemtimetofiletime(os_systemtime lpsystemtime, ref os_filedatetime lpfiletime)",
        [&](Script& s) {
          std::vector<int> parts;
          for (const char* f : {"ui_wyear", "ui_wmonth", "ui_wdayofweek", "ui_wday", "ui_whour", "ui_wminute",
                                "ui_wsecond", "ui_wmilliseconds"})
            parts.push_back(s.get(s.arg(1), f).as_uint16());
          seen.push_back(parts);
          s.answer(s.call_ancestor("systemtimetofiletime", s.arg(1), s.pass_arg(2)));
        }}});
  Value ft = rt().new_structure(rt().find_class("os_filedatetime"));
  auto to_file = [&](Value d, Value t) {
    return call(o, "of_convertqmdatetimetofile", {std::move(d), std::move(t), Value::reference_to(ft)})
        .as_int16();
  };
  auto to_qm = [&](Value& d, Value& t) {
    return call(o, "of_convertfiledatetimetoqm", {ft, Value::reference_to(d), Value::reference_to(t)})
        .as_int16();
  };
  ASSERT_EQ(to_file(DateValue(Date{2024, 3, 7}), TimeValue(Time{9, 5, 7, 250000})), 1);
  EXPECT_EQ(seen.back(), (std::vector<int>{2024, 3, 0, 7, 9, 5, 7, 250}));
  Value ld = DateValue(Date{1900, 1, 1}), lt = TimeValue(Time{});
  ASSERT_EQ(to_qm(ld, lt), 1);
  EXPECT_EQ(ld.as_date(), (Date{2024, 3, 7}));
  EXPECT_EQ(lt.as_time(), (Time{9, 5, 7, 250000}));

  // Years as the date holds them: one before 1601 the system refuses.
  for (int32_t year : {49, 0, 1600}) {
    EXPECT_EQ(to_file(DateValue(Date{year, 6, 1}), TimeValue(Time{})), -1) << year;
    EXPECT_EQ(seen.back()[0], year);
  }
  EXPECT_EQ(to_file(Null(kTypeDate), TimeValue(Time{})), -1);
  EXPECT_EQ(to_file(DateValue(Date{2024, 1, 1}), Null(kTypeTime)), -1);

  // A file time in the year 12000 breaks down, but no date of the runtime holds
  // it: -1, the caller's date and time kept.
  auto set_ticks = [&](uint64_t ticks) {
    Object* f = ft.object();
    f->vars[static_cast<size_t>(f->cls->variable_position("ul_lowdatetime"))] =
        ULong(static_cast<uint32_t>(ticks));
    f->vars[static_cast<size_t>(f->cls->variable_position("ul_highdatetime"))] =
        ULong(static_cast<uint32_t>(ticks >> 32));
  };
  using namespace std::chrono;
  auto days = (sys_days{year{12000} / 1 / 1} - sys_days{year{1601} / 1 / 1}).count();
  set_ticks(static_cast<uint64_t>(days) * 86400 * 10'000'000);
  ld = DateValue(Date{2001, 2, 3});
  lt = TimeValue(Time{4, 5, 6, 7});
  EXPECT_EQ(to_qm(ld, lt), -1);
  EXPECT_EQ(ld.as_date(), (Date{2001, 2, 3}));
  EXPECT_EQ(lt.as_time(), (Time{4, 5, 6, 7}));
  // The last day a date holds still converts; a time the system cannot break down fails.
  days = (sys_days{year{9999} / 12 / 31} - sys_days{year{1601} / 1 / 1}).count();
  set_ticks(static_cast<uint64_t>(days) * 86400 * 10'000'000 + 1234 * 10'000);
  EXPECT_EQ(to_qm(ld, lt), 1);
  EXPECT_EQ(ld.as_date(), (Date{9999, 12, 31}));
  EXPECT_EQ(lt.as_time(), (Time{0, 0, 1, 234000}));
  set_ticks(~0ull);
  EXPECT_EQ(to_qm(ld, lt), -1);
  EXPECT_EQ(lt.as_time(), (Time{0, 0, 1, 234000}));
}

// The listing: POSIX patterns, the leading-dot hidden rule, "*" in names, the
// masks, drives from the drive table, sizes past 4 GiB and local times.
TEST_P(UnixFileTest, ListingUnderEachMask) {
  mkdir_p("d/sub");
  for (const char* f : {"plain.txt", "ro.txt", ".hid", "sys.txt", "arc.txt", "st*r"})
    write(std::string("d/") + f, "x");
  attributes("d/ro.txt", 1);
  attributes("d/sys.txt", 4);
  attributes("d/arc.txt", 32);
  settings().set_drive('D', root(), os::kDriveCdrom);
  settings().set_drive('N', root(), os::kDriveRemote);
  const std::string all = file("d") + "/*";

  struct Case {
    Value mask;
    const char* names;
  };
  const char* kOrdinary = "arc.txt,plain.txt,ro.txt,st*r";
  const Case kCases[] = {
      {Long(0), kOrdinary},
      {Long(1), kOrdinary},
      {Long(2), ".hid,arc.txt,plain.txt,ro.txt,st*r"},
      {Long(4), "arc.txt,plain.txt,ro.txt,st*r,sys.txt"},
      {Long(16), "[..],arc.txt,plain.txt,ro.txt,st*r,[sub]"},
      {Long(55), "[..],.hid,arc.txt,plain.txt,ro.txt,st*r,[sub],sys.txt"},
      {Long(32768 + 16), "[..],[sub]"},
      {Long(32768 + 2), ".hid"},
      {Long(32768 + 32), "arc.txt"},
      {Long(32768), ""},
      {Long(16384), "arc.txt,plain.txt,ro.txt,st*r,[-c-],[-d-],[-n-]"},
      {Long(49152), "[-c-],[-d-],[-n-]"},
      {Long(49152 + 16), "[..],[sub],[-c-],[-d-],[-n-]"},
      {Null(kTypeLong), kOrdinary},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mask.is_null() ? std::string("null") : std::to_string(c.mask.to_int64()));
    int32_t n = dirlist(all, c.mask);
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(n, static_cast<int32_t>(list_.array()->upper_bound()));
  }
  // Patterns are the listing's business: "*" and "?" match here.
  EXPECT_EQ(dirlist(file("d") + "/*.txt", Long(4)), 4);
  EXPECT_EQ(names(), "arc.txt,plain.txt,ro.txt,sys.txt");
  EXPECT_EQ(dirlist(file("d") + "/s??*", Long(16)), 2);
  EXPECT_EQ(names(), "st*r,[sub]");
  // No first entry: -1, no drives, the array emptied.
  EXPECT_EQ(dirlist(file("d") + "/*.none", Long(16384)), -1);
  EXPECT_EQ(list_.array()->upper_bound(), 0);
  EXPECT_EQ(dirlist(file("missing") + "/*", Long(55)), -1);

  // Flags, names and sizes of the entries.
  sparse("d/big.bin", (off_t{5} << 30) + 7);
  ASSERT_TRUE(settings().set_time_zone("Asia/Kolkata"));  // UTC + 5:30 all year
  touch_at("d/plain.txt", 1709192409, 30000000);          // 2024-02-29 13:10:09.030 in Kolkata
  dirlist(all, Long(55 + 16384));
  std::map<std::string, Value> by_name;
  for (const Value& e : list_.array()->items()) by_name[std::string(get(e, "is_filename").str())] = e;
  auto flags = [&](const Value& e) {
    std::string r;
    const char* fields[] = {"ib_readonly",     "ib_hidden",  "ib_system",
                            "ib_subdirectory", "ib_archive", "ib_drive"};
    for (size_t i = 0; i < std::size(fields); ++i) r += get(e, fields[i]).as_bool() ? "rhsdav"[i] : '-';
    return r;
  };
  const std::pair<const char*, const char*> kFlags[] = {
      {"plain.txt", "------"}, {"ro.txt", "r-----"}, {".hid", "-h----"}, {"sys.txt", "--s---"},
      {"arc.txt", "----a-"},   {"[sub]", "---d--"},  {"[..]", "---d--"}, {"[-d-]", "-----v"}};
  for (const auto& [name, f] : kFlags) {
    ASSERT_TRUE(by_name.count(name)) << name;
    EXPECT_EQ(flags(by_name[name]), f) << name;
    EXPECT_EQ(get(by_name[name], "is_altfilename").str(), name) << name;
  }
  EXPECT_EQ(get(by_name["big.bin"], "idb_filesize").as_double(), 5368709127.0);
  EXPECT_EQ(get(by_name["plain.txt"], "idb_filesize").as_double(), 1.0);
  EXPECT_EQ(get(by_name["plain.txt"], "id_lastwritedate").as_date(), (Date{2024, 2, 29}));
  EXPECT_EQ(get(by_name["plain.txt"], "it_lastwritetime").as_time(), (Time{13, 10, 9, 30000}));
  EXPECT_EQ(get(by_name["[-d-]"], "idb_filesize").as_double(), 0.0);
  EXPECT_EQ(get(by_name["[-d-]"], "id_lastwritedate").as_date(), (Date{1900, 1, 1}));
}

// The base's recursive delete through the listing and the separator "/": names
// with "*" and "?" are deleted as themselves, a link goes as the link it is,
// and what lies beside the tree stays.
TEST_P(UnixFileTest, DeleteATreeWithPatternCharactersInItsNames) {
  mkdir_p("tree/?/deeper");
  mkdir_p("tree/*");
  write("tree/*/x", "x");
  write("tree/?/deeper/*", "star");
  write("tree/.hidden", "h");
  mkdir_p("tree2");
  write("tree2/kept", "k");
  write("treefile", "t");
  ASSERT_EQ(symlink(file("tree2").c_str(), file("tree/?/link").c_str()), 0);  // gone as a link, never entered
  EXPECT_EQ(integer("of_deltree", {String(file("tree"))}), 1);
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ(read("tree2/kept"), "k");
  EXPECT_EQ(read("treefile"), "t");
  EXPECT_EQ(integer("of_deltree", {String(file("tree"))}), 1);  // nothing there: nothing to do
}

TEST_P(UnixFileTest, EachClassCallsItsOwnLibrary) {
  write("f.txt", "f");
  reached();
  integer("of_createdirectory", {String(file("d"))});
  boolean("of_directoryexists", {String(file("d"))});
  integer("of_changedirectory", {String(file("d"))});
  current();
  integer("of_changedirectory", {String(root())});
  integer("of_removedirectory", {String(file("d"))});
  integer("of_filerename", {String(file("f.txt")), String(file("g.txt"))});
  call(srv_, "of_getdrivetype", {String("c")});
  Value total = Long(0), free = Long(0);
  integer("of_getdiskspace", {String(root()), Value::reference_to(total), Value::reference_to(free)});
  call(srv_, "of_getfilesize", {String(file("g.txt"))});
  std::vector<std::string> expected;
  for (const char* e :
       {"CreateDirectoryA", "GetFileAttributesA", "SetCurrentDirectoryA", "GetCurrentDirectoryA",
        "SetCurrentDirectoryA", "GetFileAttributesA", "RemoveDirectoryA", "MoveFileA", "GetDriveTypeA",
        "GetDiskFreeSpaceA", "FindFirstFileA", "FindClose"})
    expected.push_back(std::string(GetParam().library) + "!" + e);
  EXPECT_EQ(reached(), expected);
}

INSTANTIATE_TEST_SUITE_P(Variants, UnixFileTest, ::testing::ValuesIn(kUnixClasses),
                         [](const auto& info) { return std::string(info.param.cls).substr(13); });

// The runtime keeps one record class per name: whichever service loads first
// defines os_securityattributes, and every service still makes directories.
TEST_F(FileTest, DirectoriesWhicheverServiceLoadsFirst) {
  for (const char* cls :
       {"n_cst_filesrvsol2", "n_cst_filesrvwin32", "n_cst_filesrvhpux", "n_cst_filesrvunicode"}) {
    SCOPED_TRACE(cls);
    Value srv = create(cls);
    std::string name = std::string("made_") + cls;
    std::string path = std::string(cls).find("win32") != std::string::npos ||
                               std::string(cls).find("unicode") != std::string::npos
                           ? "C:\\" + name
                           : file(name);
    EXPECT_EQ(call(srv, "of_createdirectory", {String(path)}).as_int16(), 1);
    EXPECT_TRUE(exists(name));
  }
}

}  // namespace
}  // namespace qmrt::testing

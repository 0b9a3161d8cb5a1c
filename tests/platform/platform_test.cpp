// The platform service's base and its five variants: their tables (class
// numbers, slots, libraries), and each function's answer from scripted entry
// points, with the library and entry point every call reached.
#include <dlfcn.h>

#include <fstream>
#include <map>
#include <set>

#include "host/os/os_service.h"
#include "host/runtime/array.h"
#include "host/ui/text_metrics.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "host/ui/window_system.h"
#include "tests/platform/platform_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

// Builds one "slot entry library" text for each external script in the class's own declaration, in
// declaration order, so that a whole table compares with one vector equality; scripts that are not
// external are skipped.
std::vector<std::string> externals_of(Class* c) {
  std::vector<std::string> r;
  for (const ScriptDecl& d : c->decl->scripts)
    if (d.is_external()) r.push_back(std::to_string(d.slot) + " " + d.entry_point + " " + d.library);
  return r;
}

// Collects the slot numbers in the class's own_slots whose script is implemented. Slots that are
// present but not implemented are left out, and the set makes their order irrelevant.
std::set<int> own_slots(Class* c) {
  std::set<int> r;
  for (const auto& [slot, s] : c->own_slots)
    if (s.implemented()) r.insert(slot);
  return r;
}

// Adds every integer from `from` to `to`, inclusive, to `more` and returns it, so nested calls
// build unions. For example, range(22, 25, range(27, 32, {0, 1, 19, 35, 37})) gives {0, 1, 19,
// 22..25, 27..32, 35, 37}. When from > to, `more` comes back unchanged.
std::set<int> range(int from, int to, std::set<int> more = {}) {
  for (int i = from; i <= to; ++i) more.insert(i);
  return more;
}

// The declarations stand as each runtime library expects them: entry points,
// slots and library names, class numbers and the slots each class fills.
TEST_F(PlatformTest, EachClassKeepsItsOwnTable) {
  // Both Windows tables run 41 to 58 with ANSI names and one DLL each. The unicode table below has
  // W forms instead, stops at 56, and has no SetCapture or ReleaseCapture. Entries with a single
  // form (waveOutGetNumDevs, GlobalMemoryStatus, GetDC, ReleaseDC, SelectObject) keep their plain
  // names in both.
  const std::vector<std::string> win32 = {"41 sndPlaySoundA WINMM.DLL",
                                          "42 waveOutGetNumDevs WINMM.DLL",
                                          "43 GlobalMemoryStatus KERNEL32.DLL",
                                          "44 GetModuleHandleA KERNEL32.DLL",
                                          "45 GetWindowTextA USER32.DLL",
                                          "46 GetWindowsDirectoryA KERNEL32.DLL",
                                          "47 GetSystemDirectoryA KERNEL32.DLL",
                                          "48 FindWindowA USER32.DLL",
                                          "49 GetUserNameA ADVAPI32.DLL",
                                          "50 GetComputerNameA KERNEL32.DLL",
                                          "51 SystemParametersInfoA USER32.DLL",
                                          "52 GetDC USER32.DLL",
                                          "53 ReleaseDC USER32.DLL",
                                          "54 GetTextExtentPoint32A GDI32.DLL",
                                          "55 SelectObject GDI32.DLL",
                                          "56 QEL_PrintDlg qmvm80.dll",
                                          "57 SetCapture USER32.DLL",
                                          "58 ReleaseCapture USER32.DLL"};
  const std::vector<std::string> unicode = {"41 sndPlaySoundW WINMM.DLL",
                                            "42 waveOutGetNumDevs WINMM.DLL",
                                            "43 GlobalMemoryStatus KERNEL32.DLL",
                                            "44 GetModuleHandleW KERNEL32.DLL",
                                            "45 GetWindowTextW USER32.DLL",
                                            "46 GetWindowsDirectoryW KERNEL32.DLL",
                                            "47 GetSystemDirectoryW KERNEL32.DLL",
                                            "48 FindWindowW USER32.DLL",
                                            "49 GetUserNameW ADVAPI32.DLL",
                                            "50 GetComputerNameW KERNEL32.DLL",
                                            "51 SystemParametersInfoW USER32.DLL",
                                            "52 GetDC USER32.DLL",
                                            "53 ReleaseDC USER32.DLL",
                                            "54 GetTextExtentPoint32W GDI32.DLL",
                                            "55 SelectObject GDI32.DLL",
                                            "56 QEL_PrintDlg qmvm80u.dll"};
  // The Unix tables have no waveOutGetNumDevs, so every later entry sits one slot lower than in
  // win32. Every library gets the `so` suffix, except the three capture entries, whose library
  // names are fixed.
  auto unix_table = [](const std::string& so, bool capture) {
    std::vector<std::string> t = {"41 sndPlaySoundA libkernel43" + so,
                                  "42 GlobalMemoryStatus libkernel43" + so,
                                  "43 GetModuleHandleA libkernel43" + so,
                                  "44 GetWindowTextA libuser43" + so,
                                  "45 GetWindowsDirectoryA libkernel43" + so,
                                  "46 GetSystemDirectoryA libkernel43" + so,
                                  "47 FindWindowA libuser43" + so,
                                  "48 GetUserNameA libkernel43" + so,
                                  "49 GetComputerNameA libkernel43" + so,
                                  "50 SystemParametersInfoA libuser43" + so,
                                  "51 GetDC libgdi43" + so,
                                  "52 ReleaseDC libgdi43" + so,
                                  "53 GetTextExtentPoint32A libgdi43" + so,
                                  "54 SelectObject libgdi43" + so};
    if (capture)
      t.insert(t.end(),
               {"55 QEL_PrintDlg qelcom32.dll", "56 SetCapture USER32.DLL", "57 ReleaseCapture USER32.DLL"});
    return t;
  };
  // These are the slots below 41 that every variant fills itself: 0, 1, 19, 22 to 25, 27 to 32, 35
  // and 37, fifteen in all.
  const std::set<int> interface = range(22, 25, range(27, 32, {0, 1, 19, 35, 37}));
  struct Case {
    const char* cls;
    int number;
    const char* ancestor;
    std::vector<std::string> externals;
    std::set<int> slots;
  };
  // Only win32 and sol2 add slot 39. They are the two entries in kVariants that set
  // releases_capture.
  const Case kCases[] = {
      {"qel_n_cst_platform", 123, "n_base", {}, range(22, 40, {0, 1})},
      {"qel_n_cst_platformwin32", 159, "n_cst_platform", win32, range(41, 58, range(39, 39, interface))},
      {"qel_n_cst_platformunicode", 158, "n_cst_platform", unicode, range(41, 56, interface)},
      {"qel_n_cst_platformsol2", 157, "n_cst_platform", unix_table(".so", true),
       range(41, 57, range(39, 39, interface))},
      {"qel_n_cst_platformhpux", 156, "n_cst_platform", unix_table(".sl", false), range(41, 54, interface)},
      {"qel_n_cst_platformaix", 150, "n_cst_platform", unix_table(".so", false), range(41, 54, interface)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cls);
    Class* cls = rt().find_class(c.cls);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->decl->number, c.number);
    EXPECT_EQ(cls->ancestor->name, c.ancestor);
    // Every class checked here has the ancestor creation form.
    EXPECT_EQ(cls->form, CreateForm::kAncestor);
    EXPECT_EQ(externals_of(cls), c.externals);
    EXPECT_EQ(own_slots(cls), c.slots);
    // Number 123 is the base class. Only the five variants declare the two inner structures.
    if (c.number != 123) {
      EXPECT_EQ(cls->decl->inner_structures, (std::vector<std::string>{"os_memorystatus", "os_size"}));
    }
  }
}

// What each registration entry hands the runtime: the count of slots the class
// fills, its inner structures after it, the global function's single entry.
TEST_F(PlatformTest, RegistrationListsSlotsAndInnerStructures) {
  struct Case {
    const char* name;
    uint16_t self_ref;
    uint32_t count;
    size_t inner;
  };
  // Each count equals the size of the slot set in the table test. The base has 19 slots in 22..40
  // plus 0 and 1, giving 21. Win32 has 18 in 41..58, plus 15 interface slots, plus 39, giving 34.
  // Unicode has 16 + 15 = 31. Sol2 has 17 + 15 + 1 = 33. Hpux and aix each have 14 + 15 = 29.
  const Case kCases[] = {
      {"qel_n_cst_platform", 0x8002, 21, 0},
      {"qel_n_cst_platformwin32", 0x8002, 34, 2},
      {"qel_n_cst_platformunicode", 0x8002, 31, 2},
      {"qel_n_cst_platformsol2", 0x8002, 33, 2},
      {"qel_n_cst_platformhpux", 0x8002, 29, 2},
      {"qel_n_cst_platformaix", 0x8002, 29, 2},
      {"f_setplatform", 0x8001, 1, 0},
      {"s_printdlgattrib", 0x8001, 0, 0},
      {"s_pagesetupattrib", 0x8001, 0, 0},
      {"s_paperattrib", 0x8001, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each registration function is looked up in the loaded module by dlsym as getVtableInfo_
    // followed by the name. It is called with the context, the runtime's class pointer as an
    // integer, and an out pointer for the descriptor, and must answer 1.
    auto entry = reinterpret_cast<RegistrationEntry>(
        dlsym(rt().module_handle(), (std::string("getVtableInfo_") + c.name).c_str()));
    ASSERT_NE(entry, nullptr);
    const ClassDescriptor* d = nullptr;
    ASSERT_EQ(entry(&rt().context(), reinterpret_cast<uintptr_t>(rt().find_class(c.name)), &d), 1);
    // class_list[0] describes the class itself.
    const ClassListEntry self = d->class_list[0];
    EXPECT_EQ(uint16_t{self.class_ref}, c.self_ref);
    EXPECT_EQ(uint32_t{self.count}, c.count);
    size_t i = 1;
    // The entries after the first, up to one whose class_ref is 0, are the inner structures. Each
    // has count 0, and first and end both one past the class's count (35 for win32, whose count is
    // 34). The loop index minus one is therefore the number of inner entries.
    for (; uint16_t{d->class_list[i].class_ref} != 0; ++i) {
      const ClassListEntry inner = d->class_list[i];
      EXPECT_EQ(uint32_t{inner.count}, 0u);
      EXPECT_EQ(uint32_t{inner.first}, c.count + 1);
      EXPECT_EQ(uint32_t{inner.end}, c.count + 1);
    }
    EXPECT_EQ(i - 1, c.inner);
  }
  // The global function's body is its one entry, at slot 19.
  Class* f = rt().find_class("f_setplatform");
  // f_setplatform is a global function. Its slot 19 must point at exactly the function the module
  // exports under that symbol.
  EXPECT_EQ(f->kind, ClassKind::kGlobalFunction);
  EXPECT_EQ(reinterpret_cast<void*>(f->own_slots.at(19).entry),
            dlsym(rt().module_handle(), "__fn_124_32769_19"));
}

// The constructor stores a backslash in is_separator for the Windows variants and a slash for the
// others. The base leaves it empty.
TEST_F(PlatformTest, TheConstructorSetsThePathSeparator) {
  for (const Variant& v : kVariants) {
    Value p = create(v.cls);
    // A protected variable: read as the runtime holds it.
    EXPECT_EQ(p.object()->vars[p.object()->cls->variable_position("is_separator")].str(),
              v.windows ? "\\" : "/")
        << v.cls;
  }
  Value base = create("n_cst_platform");
  EXPECT_EQ(base.object()->vars[base.object()->cls->variable_position("is_separator")].str(), "");
}

// Names, directories and memory figures, from the host's settings, through each
// variant's own libraries.
TEST_F(PlatformTest, NamesDirectoriesAndMemoryComeFromEachVariantsLibraries) {
  // "C:\" plus 256 characters is 259 characters, which is answered whole. dir260 adds one more
  // character and is answered empty. The same edge shows for user names (254 characters pass, 255
  // do not) and computer names (15 pass, 16 do not).
  const std::string dir259 = "C:\\" + std::string(256, 'd');
  const std::string dir260 = dir259 + "e";
  struct Case {
    const char* function;
    json host;
    Value expected;
    // The library key N picks the variant's `names` library; any other key picks `kernel`. A colon
    // lets reached() add A or W, and an equals sign keeps the plain name. For example,
    // "K=GlobalMemoryStatus" on unicode logs KERNEL32.DLL!GlobalMemoryStatus, and
    // "K:GetComputerName" logs KERNEL32.DLL!GetComputerNameW.
    const char* entry;  // "K:GetComputerName" (library key : entry point); A/W added where both exist
  };
  const Case kCases[] = {
      {"of_getuserid", {{"user_name", "ann"}}, String("ann"), "N:GetUserName"},
      {"of_getuserid",
       {{"user_name", std::string(254, 'u')}},
       String(std::string(254, 'u')),
       "N:GetUserName"},
      {"of_getuserid", {{"user_name", std::string(255, 'u')}}, String(""), "N:GetUserName"},
      {"of_getcomputername", {{"computer_name", "QELHOST"}}, String("QELHOST"), "K:GetComputerName"},
      {"of_getcomputername",
       {{"computer_name", "FIFTEENCHARSXYZ"}},
       String("FIFTEENCHARSXYZ"),
       "K:GetComputerName"},
      {"of_getcomputername", {{"computer_name", "SIXTEENCHARSXYZW"}}, String(""), "K:GetComputerName"},
      {"of_getwindowsdirectory",
       {{"windows_directory", "C:\\WINNT"}},
       String("C:\\WINNT"),
       "K:GetWindowsDirectory"},
      {"of_getsystemdirectory",
       {{"system_directory", "C:\\WINNT\\system32"}},
       String("C:\\WINNT\\system32"),
       "K:GetSystemDirectory"},
      {"of_getsystemdirectory", {{"system_directory", dir259}}, String(dir259), "K:GetSystemDirectory"},
      // A directory that does not fit the buffer is no directory, not 260 blanks.
      {"of_getsystemdirectory", {{"system_directory", dir260}}, String(""), "K:GetSystemDirectory"},
      {"of_getwindowsdirectory",
       {{"windows_directory", dir260 + "xyz"}},
       String(""),
       "K:GetWindowsDirectory"},
      {"of_getfreememory",
       {{"memory", {{"avail_phys", 123456789}}}},
       Long(123456789),
       "K=GlobalMemoryStatus"},
      {"of_getfreememory",
       {{"memory", {{"avail_phys", 2147483647}}}},
       Long(2147483647),
       "K=GlobalMemoryStatus"},
      // 2 GiB and more answer the largest long instead of going negative.
      {"of_getfreememory",
       {{"memory", {{"avail_phys", 2147483648u}}}},
       Long(2147483647),
       "K=GlobalMemoryStatus"},
      {"of_getphysicalmemory",
       {{"memory", {{"total_phys", 4294967295u}}}},
       Long(2147483647),
       "K=GlobalMemoryStatus"},
      {"of_getphysicalmemory",
       {{"memory", {{"total_phys", 536870912}}}},
       Long(536870912),
       "K=GlobalMemoryStatus"},
  };
  // The host settings are applied once per case and then read by all five variants. calls() runs
  // after create so that only the function's own calls are logged.
  for (const Case& c : kCases) {
    settings(c.host);
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(v.cls) + " " + c.function + " " + c.host.dump().substr(0, 60));
      Value p = create(v.cls);
      calls();
      // The function is called twice so that its answer is compared both as text and as a number,
      // which covers the String and the Long cases alike. The log therefore holds the same entry
      // twice.
      EXPECT_EQ(call(p, c.function).str(), c.expected.str());
      EXPECT_EQ(call(p, c.function).to_int64(), c.expected.to_int64());
      std::string e = c.entry;
      const char* lib = e[0] == 'N' ? v.names : v.kernel;
      std::string one = e[1] == '=' ? reached_plain(lib, e.substr(2)) : reached(v, lib, e.substr(2));
      EXPECT_EQ(calls(), (std::vector<std::string>{one, one}));
    }
    // The base answers without asking anyone.
    Value base = create("n_cst_platform");
    // The base answers an empty string for the text functions and -1 for the numeric ones.
    Value answer = call(base, c.function);
    EXPECT_TRUE(answer.type() == kTypeString ? answer.str().empty() : answer.to_int64() == -1) << c.function;
    EXPECT_TRUE(calls().empty());
  }
}

TEST_F(PlatformTest, FindWindowTriesTheClassesInOrderAndKeepsSixteenBits) {
  // Three foreign windows, each with a class, a title and a handle. The handle 70000 does not fit
  // in 16 bits.
  settings({{"foreign_windows",
             {{{"class", "FNWNS380"}, {"title", "Ledger"}, {"handle", 70000}},
              {{"class", "FNWND380"}, {"title", "Main"}, {"handle", 4242}},
              {{"class", "OTHER"}, {"title", "Other"}, {"handle", 77}}}}});
  struct Case {
    std::vector<Value> classes;  // empty: the default list
    const char* title;
    uint16_t expected;
    int tries;
  };
  // The default class list tries FNWND380 and then FNWNS380, stopping at the first hit. "Main" is
  // found on the first try. "Ledger" takes two tries, and its handle comes back as 70000 & 0xFFFF
  // = 4464. "Nobody" uses both tries and answers 0. In the last case the null class already finds
  // Main, so FNWNS380 is never tried.
  const Case kCases[] = {
      {{}, "Main", 4242, 1},
      {{}, "Ledger", 70000 & 0xFFFF, 2},  // the second class, low 16 bits
      {{}, "Nobody", 0, 2},
      {{String("OTHER")}, "Other", 77, 1},
      {{String("OTHER")}, "Main", 0, 1},                           // only the classes set are tried
      {{Null(kTypeString), String("FNWNS380")}, "Main", 4242, 1},  // no class matches any
  };
  for (const Variant& v : kVariants) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(v.cls) + " " + c.title);
      Value p = create(v.cls);
      // Classes are set only when the case gives some; otherwise the default list stays.
      if (!c.classes.empty()) {
        Array a(kTypeString);
        for (const Value& e : c.classes) a.push_back(e);
        ASSERT_EQ(call(p, "of_setfindwindowclasses", {ArrayValue(a)}).to_int64(), 1);
      }
      calls();
      Value h = call(p, "of_findwindow", {String(c.title)});
      EXPECT_EQ(h.type(), kTypeUint);
      EXPECT_EQ(h.as_uint16(), c.expected);
      // The log holds one FindWindow for each class tried, so `tries` also counts the calls.
      EXPECT_EQ(calls(),
                std::vector<std::string>(static_cast<size_t>(c.tries), reached(v, v.user, "FindWindow")));
    }
  }
}

TEST_F(PlatformTest, SetFindWindowClassesRefusesEmptyListsAndNames) {
  // Wraps the items in a string array value, as of_setfindwindowclasses takes it.
  auto list = [](std::vector<Value> items) {
    Array a(kTypeString);
    for (auto& i : items) a.push_back(std::move(i));
    return ArrayValue(std::move(a));
  };
  // Reads the protected is_classname array straight from the object's variables, showing null
  // items as "(null)".
  auto classes = [&](const Value& p) {
    std::vector<std::string> r;
    const Value& v = p.object()->vars[p.object()->cls->variable_position("is_classname")];
    for (const Value& e : v.array()->items()) r.push_back(e.is_null() ? "(null)" : std::string(e.str()));
    return r;
  };
  const std::vector<std::string> kDefault = {"FNWND380", "FNWNS380"};
  struct Case {
    const char* name;
    Value list;
    int16_t rc;
    std::vector<std::string> after;
  };
  // A refused list answers -1 and leaves the default list in place. A null name is accepted and
  // stored as it is; only an empty name or an empty list is refused.
  const Case kCases[] = {
      {"empty", list({}), -1, kDefault},
      {"an empty name", list({String("A"), String("")}), -1, kDefault},
      {"a null name passes", list({String("A"), Null(kTypeString)}), 1, {"A", "(null)"}},
      {"one class", list({String("B")}), 1, {"B"}},
  };
  // The same answers are expected from the base, a Unix variant and a Windows variant.
  for (const char* cls : {"n_cst_platform", "n_cst_platformsol2", "n_cst_platformwin32"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(cls) + " " + c.name);
      Value p = create(cls);
      EXPECT_EQ(call(p, "of_setfindwindowclasses", {c.list}).as_int16(), c.rc);
      EXPECT_EQ(classes(p), c.after);
    }
  }
  // The empty list is tried by no call at all.
  Value p = create("n_cst_platformsol2");
  // Storing an empty list directly goes around the setter's refusal. of_findwindow then has no
  // class to try, makes no call and answers 0.
  Value empty_classes = list({});
  p.object()->vars[p.object()->cls->variable_position("is_classname")] = empty_classes;
  calls();
  EXPECT_EQ(call(p, "of_findwindow", {String("Main")}).as_uint16(), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(PlatformTest, WindowTextAndBorderWidth) {
  // The border width comes from the host settings, and the window texts come from windows built
  // through the window system.
  settings({{"border_width", 3}});
  Value w = window({{"class", "w_frame"}, {"title", "Orders"}});
  Value untitled = window({{"class", "w_sheet"}, {"title", ""}});
  uint32_t h = rt().service<WindowSystem>().handle_of(w.object());
  uint32_t h2 = rt().service<WindowSystem>().handle_of(untitled.object());
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.cls);
    Value p = create(v.cls);
    calls();
    // Handles are passed as 16-bit unsigned values. Each call reaches GetWindowText once, even
    // those answering empty; the border width reaches SystemParametersInfo once.
    EXPECT_EQ(call(p, "of_getwindowtext", {UInt(static_cast<uint16_t>(h))}).str(), "Orders");
    EXPECT_EQ(call(p, "of_getwindowtext", {UInt(static_cast<uint16_t>(h2))}).str(), "");
    EXPECT_EQ(call(p, "of_getwindowtext", {UInt(9)}).str(), "");
    EXPECT_EQ(call(p, "of_getactivewindowborder").as_int16(), 3);
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           reached(v, v.user, "GetWindowText"), reached(v, v.user, "GetWindowText"),
                           reached(v, v.user, "GetWindowText"), reached(v, v.user, "SystemParametersInfo")}));
  }
  // The base answers an empty text and -1 for the border width.
  Value base = create("n_cst_platform");
  EXPECT_EQ(call(base, "of_getwindowtext", {UInt(static_cast<uint16_t>(h))}).str(), "");
  EXPECT_EQ(call(base, "of_getactivewindowborder").as_int16(), -1);
}

class TextSizeTest : public PlatformTest {
 protected:
  // of_gettextsize with the height and width passed by reference.
  int16_t measure(const Value& p, Value aw_obj, const Value& text, const Value& size, const Value& bold,
                  int16_t& height, int16_t& width) {
    // The height and width go in as Integer references and are copied back afterwards. The window
    // is passed by reference too, and the font name is always Arial with the two trailing flags
    // false.
    Value h = Integer(height), w = Integer(width);
    Value rc = call(p, "of_gettextsize",
                    {Value::reference_to(aw_obj), text, String("Arial"), size, bold, Boolean(false),
                     Boolean(false), Value::reference_to(h), Value::reference_to(w)});
    height = h.as_int16();
    width = w.as_int16();
    return rc.as_int16();
  }
};

TEST_F(TextSizeTest, MeasuresOnATemporaryControlAndReleasesEverything) {
  Value w = window({{"class", "w_frame"}, {"title", "Main"}});
  // Its width is measured like any other text.
  const std::string long_text(40000, 'x');  // longer than a 16-bit length holds
  struct Case {
    const char* name;
    Value text;
    Value size;
    Value bold;
    int16_t rc;
    Font font;  // what the text is measured in
  };
  // The expected font has the size negated as its height, and a weight of 700 when bold is true
  // and 400 otherwise. A null bold counts as not bold.
  const Case kCases[] = {
      {"bold", String("Total"), Integer(12), Boolean(true), 1, Font{"Arial", -12, 700, false, false}},
      {"size 10, not bold", String("Total"), Integer(10), Boolean(false), 1,
       Font{"Arial", -10, 400, false, false}},
      {"bold null weighs 400", String("Total"), Integer(10), Null(kTypeBoolean), 1,
       Font{"Arial", -10, 400, false, false}},
      {"a long text", String(long_text), Integer(8), Boolean(false), 1, Font{"Arial", -8, 400, false, false}},
      {"no text measures nothing", Null(kTypeString), Integer(10), Boolean(false), -1, Font{}},
  };
  WindowSystem& ws = rt().service<WindowSystem>();
  for (const Variant& v : kVariants) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(v.cls) + " " + c.name);
      Value p = create(v.cls);
      calls();
      int16_t height = -7, width = -7;
      EXPECT_EQ(measure(p, w, c.text, c.size, c.bold, height, width), c.rc);
      // The expected extent is computed independently with measure_text on the text's code points,
      // and both values pass through wrap16.
      if (c.rc == 1) {
        TextExtent e = measure_text(c.font, bytes_to_code_points(c.text.str()));
        EXPECT_EQ(height, wrap16(e.cy));
        EXPECT_EQ(width, wrap16(e.cx));
      } else {
        // On failure, the -7 placed in both reference arguments is left untouched.
        EXPECT_EQ(height, -7);
        EXPECT_EQ(width, -7);
      }
      // No device context and no control is left behind.
      EXPECT_EQ(ws.open_dc_count(), 0u);
      EXPECT_TRUE(variable(w.object(), "control")->array()->items().empty());
      // Every case logs the same four calls, the null-text case included: GetDC and ReleaseDC from
      // the `dc` library, and the other two from `gdi`.
      EXPECT_EQ(calls(), (std::vector<std::string>{
                             reached_plain(v.dc, "GetDC"), reached_plain(v.gdi, "SelectObject"),
                             reached(v, v.gdi, "GetTextExtentPoint32"), reached_plain(v.dc, "ReleaseDC")}));
    }
  }
}

TEST_F(TextSizeTest, AWindowThatIsNoLiveWindowAnswersMinusOne) {
  Value gone = window({{"class", "w_frame"}, {"title", "Gone"}});
  rt().destroy_object(gone.object());
  Class* window_class = rt().find_class("window");
  // A null window, a null object of the window type, and a window already destroyed.
  const Value kWindows[] = {Null(window_class->type_word()), ObjectValue(nullptr, window_class->type_word()),
                            gone};
  for (const char* cls : {"n_cst_platform", "n_cst_platformwin32", "n_cst_platformunicode",
                          "n_cst_platformsol2", "n_cst_platformhpux", "n_cst_platformaix"}) {
    for (const Value& aw : kWindows) {
      SCOPED_TRACE(cls);
      Value p = create(cls);
      calls();
      int16_t height = 5, width = 6;
      int status = 0;
      Value h = Integer(height), w = Integer(width), aw_obj = aw;
      Value rc = call(p, "of_gettextsize",
                      {Value::reference_to(aw_obj), String("x"), String("Arial"), Integer(10), Boolean(false),
                       Boolean(false), Boolean(false), Value::reference_to(h), Value::reference_to(w)},
                      &status);
      // The call itself succeeds: status 0, answer -1, both reference arguments kept, no external
      // call and no raised error.
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rc.as_int16(), -1);
      EXPECT_EQ(h.as_int16(), 5);
      EXPECT_EQ(w.as_int16(), 6);
      EXPECT_TRUE(calls().empty());
      EXPECT_TRUE(rt().raised_errors().empty());
    }
  }
}

class SoundTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Writes a short wave header into the temporary directory.
    std::ofstream(dir_.file("ding.wav"), std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    // The drive table maps C to that directory, so the Windows variants name the file
    // "C:\ding.wav" while the others use the real path.
    settings({{"drives", {{"C", dir_.path().string()}}}});
  }
  std::string file(const Variant& v, const char* name) const {
    return v.windows ? std::string("C:\\") + name : dir_.file(name);
  }
  // Counts the beeps recorded by the UI journal since start-up.
  int64_t beeps() { return rt().service<UiJournal>().beeps; }
  TempDir dir_;
};

// A sound answers what the play call answered; on Windows a machine without a
// wave device plays nothing and asks for nothing else.
TEST_F(SoundTest, PlayingAnswersWhatThePlayCallAnswered) {
  struct Case {
    uint32_t devices;
    const char* file;
    int16_t rc;
    bool windows_plays;  // the Windows variants call sndPlaySound
  };
  // With no wave device every variant answers -1. The Windows variants then ask only for the
  // device count, while the others still reach sndPlaySound.
  const Case kCases[] = {
      {1, "ding.wav", 1, true},
      {1, "missing.wav", -1, true},
      {0, "ding.wav", -1, false},
  };
  for (const Case& c : kCases) {
    settings({{"wave_devices", c.devices}});
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(v.cls) + " " + c.file + " devices " + std::to_string(c.devices));
      Value p = create(v.cls);
      calls();
      EXPECT_EQ(call(p, "of_playsound", {String(file(v, c.file))}).as_int16(), c.rc);
      std::vector<std::string> expected;
      // Only the Windows variants ask waveOutGetNumDevs first.
      if (v.windows) expected.push_back(reached_plain(v.sound, "waveOutGetNumDevs"));
      if (!v.windows || c.windows_plays) expected.push_back(reached(v, v.sound, "sndPlaySound"));
      EXPECT_EQ(calls(), expected);
    }
  }
}

TEST_F(SoundTest, TheTwoArgumentFormBeepsOnFailureWhenAskedTo) {
  settings({{"wave_devices", 1}});
  struct Case {
    const char* cls;
    const char* file;
    Value beep_on_failure;
    int16_t rc;
    int64_t beeps;
  };
  // A beep happens only on a failed play with beep_on_failure true; a null flag does not beep. The
  // base fails even for an existing file and still beeps when asked.
  const Case kCases[] = {
      {"n_cst_platform", "ding.wav", Boolean(true), -1, 1},
      {"n_cst_platform", "ding.wav", Boolean(false), -1, 0},
      {"n_cst_platformsol2", "missing.wav", Boolean(true), -1, 1},
      {"n_cst_platformsol2", "missing.wav", Null(kTypeBoolean), -1, 0},
      {"n_cst_platformsol2", "ding.wav", Boolean(true), 1, 0},
      {"n_cst_platformwin32", "missing.wav", Boolean(true), -1, 1},
      {"n_cst_platformwin32", "missing.wav", Boolean(false), -1, 0},
      {"n_cst_platformunicode", "ding.wav", Boolean(true), 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.cls) + " " + c.file);
    Value p = create(c.cls);
    // The class name decides whether the file is named through drive C or by its real path.
    bool windows = std::string(c.cls).find("win32") != std::string::npos ||
                   std::string(c.cls).find("unicode") != std::string::npos;
    std::string f = windows ? std::string("C:\\") + c.file : dir_.file(c.file);
    int64_t before = beeps();
    EXPECT_EQ(call(p, "of_playsound", {String(f), c.beep_on_failure}).as_int16(), c.rc);
    EXPECT_EQ(beeps() - before, c.beeps);
  }
}

TEST_F(PlatformTest, MouseCaptureIsReleasedByTheVariantsThatDeclareIt) {
  Value w = window({{"class", "w_frame"}, {"title", "Main"}});
  WindowSystem& ws = rt().service<WindowSystem>();
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.cls);
    Value p = create(v.cls);
    // Each variant starts with the capture set on the frame window.
    ws.set_capture(ws.handle_of(w.object()));
    calls();
    // Win32 and sol2 answer 1 and clear the capture. The others answer 0, keep the capture and
    // make no call.
    EXPECT_EQ(call(p, "of_releasecapture").to_int64(), v.releases_capture ? 1 : 0);
    EXPECT_EQ(ws.capture() == 0, v.releases_capture);
    if (v.releases_capture) {
      EXPECT_EQ(call(p, "of_releasecapture").to_int64(), 0);  // nothing left to release
      // Both releases, the second answering 0, reach USER32.DLL!ReleaseCapture, for sol2 as well
      // as win32.
      EXPECT_EQ(calls(), std::vector<std::string>(2, "USER32.DLL!ReleaseCapture"));
    } else {
      EXPECT_TRUE(calls().empty());
    }
    // Setting the capture is the base's everywhere: nothing is captured.
    ws.release_capture();
    // of_setcapture answers 0 in every variant, sets no capture and makes no external call.
    EXPECT_EQ(call(p, "of_setcapture", {ULong(ws.handle_of(w.object()))}).to_int64(), 0);
    EXPECT_EQ(ws.capture(), 0u);
    EXPECT_TRUE(calls().empty());
  }
}

// A call the runtime cannot make (the entry point is missing) ends the calling
// function at once with the unhandled-error result.
TEST_F(PlatformTest, AMissingEntryPointFailsTheCaller) {
  // Aix reaches libkernel43.so for user names. Registering a null function there makes the entry
  // missing, and the saved one is put back before the checks so that later cases see it.
  ExternalFunction saved = find_external("libkernel43.so", "GetUserNameA");
  ASSERT_NE(saved, nullptr);
  register_external("libkernel43.so", "GetUserNameA", nullptr);
  Value p = create("n_cst_platformaix");
  int status = 0;
  call(p, "of_getuserid", {}, &status);
  register_external("libkernel43.so", "GetUserNameA", saved);
  EXPECT_EQ(status, kStatusFailed);
  // The attempt is still logged, marked "(missing)".
  EXPECT_EQ(calls(), (std::vector<std::string>{"libkernel43.so!GetUserNameA (missing)"}));
}

TEST_F(PlatformTest, WhatNoPlatformAnswers) {
  for (const char* cls : {"n_cst_platform", "n_cst_platformwin32", "n_cst_platformunicode",
                          "n_cst_platformsol2", "n_cst_platformhpux", "n_cst_platformaix"}) {
    SCOPED_TRACE(cls);
    Value p = create(cls);
    // In the base and all five variants, of_isapprunning answers a null boolean and
    // of_getfreeresources answers -1.
    Value running = call(p, "of_isapprunning", {String("qelrun")});
    EXPECT_TRUE(running.is_null());
    EXPECT_EQ(running.type(), kTypeBoolean);
    EXPECT_EQ(call(p, "of_getfreeresources", {Integer(1)}).as_int16(), -1);
  }
}

}  // namespace
}  // namespace qmrt::testing

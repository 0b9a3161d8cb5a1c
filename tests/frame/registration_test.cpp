/*
 * Checks the loaded module's class registration entries and the set of names it exports.
 * register_class finds getVtableInfo_<name> with dlsym and calls it with the runtime's context and
 * loaded Class. It then returns the ClassDescriptor the entry fills in, and slots reads the slot
 * numbers of the pairs that class_list[0] bounds. The tests check several things: a second
 * registration returns the same descriptor and adds no class-table rows, and a class with no
 * scripts has a fixed layout. Exported function names must follow the __fn_<number>_<kind>_<slot>
 * pattern, and a hand-kept table of slots per class must match the exports exactly.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/runtime/module_symbols.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

class RegistrationTest : public RuntimeTest {
 protected:
  // name must be a class of the module; if the entry is missing, a test failure is added and
  // nullptr returned. rc, when given, receives the entry's answer.
  const ClassDescriptor* register_class(const std::string& name, int* rc = nullptr) {
    auto entry = reinterpret_cast<RegistrationEntry>(dlsym(rt().module_handle(), ("getVtableInfo_" + name).c_str()));
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return nullptr;
    // Registration records the class value in the runtime's class table: hand it
    // the class the runtime loaded, as the runtime itself does.
    Class* loaded = rt().find_class(name);
    EXPECT_NE(loaded, nullptr) << name;
    const ClassDescriptor* d = nullptr;
    // The class value is the address of the Class the runtime loaded, passed as an integer.
    int r = entry(&rt().context(), reinterpret_cast<uintptr_t>(loaded), &d);
    if (rc) *rc = r;
    return d;
  }
  // The slot numbers of pairs 1..n.
  static std::vector<uint16_t> slots(const ClassDescriptor* d) {
    std::vector<uint16_t> r;
    // class_list[0] describes the class itself, and first and end bound its pairs in slot_table
    // with end exclusive. For qel_n_cst_color, first 1 and end 3 give the slots of pairs 1 and 2,
    // leaving out pair 0.
    uint32_t first = d->class_list[0].first, end = d->class_list[0].end;
    for (uint32_t i = first; i < end; ++i) r.push_back(d->slot_table[i].slot);
    return r;
  }
};

// Registration must be idempotent: the second call returns the same descriptor pointer and the
// class table keeps its size.
TEST_F(RegistrationTest, RegisteringTwiceKeepsDescriptorAndIndex) {
  int rc = 0;
  Class* cls = rt().find_class("qel_n_cst_color");
  ASSERT_NE(cls, nullptr);
  const ClassDescriptor* first = register_class("qel_n_cst_color", &rc);
  EXPECT_EQ(rc, 1);
  ASSERT_NE(first, nullptr);
  // The index is read after the first registration, which must have given one of at least 0.
  int32_t index = cls->index;
  ASSERT_GE(index, 0);
  size_t rows = rt().context().class_table.size();
  const ClassDescriptor* second = register_class("qel_n_cst_color");
  EXPECT_EQ(first, second);
  EXPECT_EQ(rt().context().class_table.size(), rows);
  // The index is the module's for as long as it stays loaded, whichever runtime asks.
  Runtime other;
  ASSERT_TRUE(other.load_module());
  EXPECT_EQ(other.find_class("qel_n_cst_color")->index, index);
}

// Pair 0 has slot 0 and a null entry; pairs 1 and 2 hold slots 0 and 1. The header counts 2 pairs
// spanning [1, 3), and a class_ref of 0 in the next row ends the list.
TEST_F(RegistrationTest, ClassWithoutScriptsHasCreateAndDestroyOnly) {
  const ClassDescriptor* d = register_class("qel_n_cst_color");
  ASSERT_NE(d, nullptr);
  // The pairs are packed: copy fields out before comparing.
  auto entry_at = [&](int i) { Entry e = d->slot_table[i].entry; return reinterpret_cast<void*>(e); };
  EXPECT_EQ(uint16_t{d->slot_table[0].slot}, 0);
  EXPECT_EQ(entry_at(0), nullptr);
  EXPECT_EQ(slots(d), (std::vector<uint16_t>{0, 1}));
  const ClassListEntry self = d->class_list[0];
  EXPECT_EQ(uint16_t{self.class_ref}, 0x8002);
  EXPECT_EQ(uint32_t{self.count}, 2u);
  EXPECT_EQ(uint32_t{self.first}, 1u);
  EXPECT_EQ(uint32_t{self.end}, 3u);
  EXPECT_EQ(uint32_t{self.reserved}, 0u);
  EXPECT_EQ(uint16_t{d->class_list[1].class_ref}, 0);  // the end of the list
  // The entries are the exported function entries.
  EXPECT_EQ(entry_at(1), dlsym(rt().module_handle(), "__fn_113_32770_0"));
  EXPECT_EQ(entry_at(2), dlsym(rt().module_handle(), "__fn_113_32770_1"));
}

// Builds the expected export set from the descriptors themselves, with the kind text chosen by
// kClass. The sets are compared whole, so any extra or missing export fails.
TEST_F(RegistrationTest, ModuleExportsOnlyItsEntries) {
  // DllMain, one registration entry per class, one function entry per slot of each class.
  std::set<std::string> classes;
  for (const auto& n : rt().module_class_names()) classes.insert(n);
  ASSERT_FALSE(classes.empty());
  std::set<std::string> expected{"DllMain"};
  for (const auto& name : classes) {
    expected.insert("getVtableInfo_" + name);
    const ClassDescriptor* d = register_class(name);
    ASSERT_NE(d, nullptr);
    const ClassDecl& decl = *d->declarations;
    std::string kind = decl.kind == ClassKind::kClass ? "32770" : "32769";
    uint32_t first = d->class_list[0].first, end = d->class_list[0].end;
    for (uint32_t i = first; i < end; ++i)
      expected.insert("__fn_" + std::to_string(decl.number) + "_" + kind + "_" + std::to_string(d->slot_table[i].slot));
  }
  std::set<std::string> exported;
  for (const auto& s : exported_symbols(Runtime::default_module_path())) exported.insert(s);
  EXPECT_EQ(exported, expected);
}

TEST_F(RegistrationTest, EntryNamesCarryClassNumberKindAndSlot) {
  std::regex entry(R"(__fn_([0-9]+)_(32770|32769)_([0-9]+))");
  for (const auto& s : exported_symbols(Runtime::default_module_path())) {
    // rfind with position 0 is a prefix test. regex_match must match the whole name, so trailing
    // text fails.
    if (s == "DllMain" || s.rfind("getVtableInfo_", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(s, entry)) << s;
  }
}

// count in class_list[0] must equal the number of pairs. In qel_n_cst_linkedlistbase, for example,
// slot 20 follows create and destroy, as an event does.
TEST_F(RegistrationTest, ContainerClassesAndTheirSlotTables) {
  struct Case {
    const char* name;
    int32_t number;
    const char* ancestor;
    std::vector<uint16_t> pairs;  // pairs 1..n: the source's order, then create and destroy, then the events
  };
  const Case kCases[] = {
      {"qel_n_cst_nodebase", 43, "n_base", {22, 23, 24, 25, 26, 27, 28, 29, 30, 0, 1}},
      {"qel_n_cst_nodecomparebase", 47, "n_base", {22, 23, 0, 1}},
      {"qel_n_cst_linkedlistnode", 41, "n_cst_nodebase", {0, 1}},
      {"qel_n_cst_linkedlistnodecompare", 45, "n_cst_nodecomparebase", {0, 1}},
      {"qel_n_cst_linkedlistbase", 39, "n_base", {22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 0, 1, 20}},
      {"qel_n_cst_list", 37, "n_cst_linkedlistbase", {34, 35, 36, 37, 38, 39, 26, 25, 30, 27, 28, 40, 41, 0, 1}},
      {"qel_n_cst_stack", 180, "n_cst_linkedlistbase", {34, 35, 0, 1}},
      {"qel_n_cst_queue", 160, "n_cst_linkedlistbase", {34, 35, 0, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ClassDescriptor* d = register_class(c.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->declarations->number, c.number);
    EXPECT_EQ(d->declarations->ancestor, c.ancestor);
    EXPECT_EQ(slots(d), c.pairs);
    EXPECT_EQ(uint32_t{d->class_list[0].count}, c.pairs.size());
  }
}

// The module's function entries, class by class, as the library declares them: slots
// written as single numbers and ranges. Kept here, apart from the module's own
// descriptors, so a missing or extra entry is named by its class and slot.
struct ExpectedEntries {
  const char* name;
  int number;
  const char* slots;
};
const ExpectedEntries kExpectedEntries[] = {
      {"f_setfilesrv", 77, "19"},
      {"f_setplatform", 124, "19"},
      {"qel_n_cst_aboutattrib", 119, "0-1"},
      {"qel_n_cst_appmanager", 4, "0-1 19-20 22-24 26 29-65"},
      {"qel_n_cst_apppreference", 114, "0-1 19 22-46"},
      {"qel_n_cst_color", 113, "0-1"},
      {"qel_n_cst_columnattrib", 69, "0-1"},
      {"qel_n_cst_conversion", 98, "0-1 22-42"},
      {"qel_n_cst_datetime", 112, "0-1 22-48"},
      {"qel_n_cst_dberrorattrib", 55, "0-1"},
      {"qel_n_cst_dirattrib", 83, "0-1"},
      {"qel_n_cst_dropdown", 111, "0-1 22-26"},
      {"qel_n_cst_error", 24, "0-1 20 22-67"},
      {"qel_n_cst_errorattrib", 99, "0-1"},
      {"qel_n_cst_filesrv", 76, "0-1 22-71"},
      {"qel_n_cst_filesrvaix", 96, "0-1 19 24-28 38-41 46-48 51-52 57-60 69-70 72-94"},
      {"qel_n_cst_filesrvhpux", 95, "0-1 19 24-28 38-41 46-48 51-52 57-60 69-70 72-94"},
      {"qel_n_cst_filesrvsol2", 94, "0-1 19 24-28 38-41 46-48 51-52 57-60 69-70 72-94"},
      {"qel_n_cst_filesrvunicode", 93, "0-1 19 24-28 38-41 46-48 51-52 57-60 69-70 72-94"},
      {"qel_n_cst_filesrvwin32", 81, "0-1 19 24-28 38-41 46-48 51-52 57-60 69-70 72-94"},
      {"qel_n_cst_findattrib", 80, "0-1"},
      {"qel_n_cst_infoattrib", 79, "0-1"},
      {"qel_n_cst_inifile", 74, "0-1 19 22-27"},
      {"qel_n_cst_itemattrib", 59, "0-1"},
      {"qel_n_cst_linkedlistbase", 39, "0-1 20 22-33"},
      {"qel_n_cst_linkedlistnode", 41, "0-1"},
      {"qel_n_cst_linkedlistnodecompare", 45, "0-1"},
      {"qel_n_cst_list", 37, "0-1 25-28 30 34-41"},
      {"qel_n_cst_logonattrib", 48, "0-1"},
      {"qel_n_cst_luw", 51, "0-1 19 22-49"},
      {"qel_n_cst_lvsrv", 56, "0-1 22-30"},
      {"qel_n_cst_lvsrv_datasource", 60, "0-1 19-20 31-101"},
      {"qel_n_cst_lvsrv_sort", 78, "0-1 31-38"},
      {"qel_n_cst_lvsrvattrib", 65, "0-1"},
      {"qel_n_cst_metaclass", 53, "0-1 21-33"},
      {"qel_n_cst_mru", 86, "0-1 19-20 22-53"},
      {"qel_n_cst_mruattrib", 90, "0-1"},
      {"qel_n_cst_nodebase", 43, "0-1 22-30"},
      {"qel_n_cst_nodecomparebase", 47, "0-1 22-23"},
      {"qel_n_cst_numerical", 85, "0-1 22-28"},
      {"qel_n_cst_platform", 123, "0-1 22-40"},
      {"qel_n_cst_platformaix", 150, "0-1 19 22-25 27-32 35 37 41-54"},
      {"qel_n_cst_platformhpux", 156, "0-1 19 22-25 27-32 35 37 41-54"},
      {"qel_n_cst_platformsol2", 157, "0-1 19 22-25 27-32 35 37 39 41-57"},
      {"qel_n_cst_platformunicode", 158, "0-1 19 22-25 27-32 35 37 41-56"},
      {"qel_n_cst_platformwin32", 159, "0-1 19 22-25 27-32 35 37 39 41-58"},
      {"qel_n_cst_queue", 160, "0-1 34-35"},
      {"qel_n_cst_returnattrib", 161, "0-1"},
      {"qel_n_cst_rfcache", 71, "0-1 19-20 22-47"},
      {"qel_n_cst_rfcacheattrib", 109, "0-1"},
      {"qel_n_cst_rtefind", 162, "0-1 22-31"},
      {"qel_n_cst_security", 139, "0-1 19-20 22-43"},
      {"qel_n_cst_selection", 172, "0-1 22-31"},
      {"qel_n_cst_selectionattrib", 174, "0-1"},
      {"qel_n_cst_splashattrib", 121, "0-1"},
      {"qel_n_cst_sql", 177, "0-1 22-23"},
      {"qel_n_cst_sqlattrib", 179, "0-1"},
      {"qel_n_cst_stack", 180, "0-1 34-35"},
      {"qel_n_cst_string", 73, "0-1 22-60"},
};

// Reads whitespace-separated items, each a single number or an inclusive from-to range. "0-1
// 22-23" gives {0, 1, 22, 23}. With no dash, substr(0, npos) takes the whole item. Repeats
// collapse in the set, and text stoi cannot read throws.
std::set<int> parse_slots(const std::string& text) {
  std::set<int> r;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    size_t dash = item.find('-');
    int from = std::stoi(item.substr(0, dash));
    int to = dash == std::string::npos ? from : std::stoi(item.substr(dash + 1));
    for (int n = from; n <= to; ++n) r.insert(n);
  }
  return r;
}

TEST(ModuleExports, FunctionEntriesClassByClass) {
  std::map<std::pair<int, int>, std::set<int>> exported;  // (class number, kind) -> slots
  std::set<std::string> registrations;
  size_t entries = 0;
  for (const auto& s : exported_symbols(Runtime::default_module_path())) {
    // 14 is the length of "getVtableInfo_", so the class name alone is kept.
    if (s.rfind("getVtableInfo_", 0) == 0) registrations.insert(s.substr(14));
    int number = 0, kind = 0, slot = 0, end = 0;
    // %n stores how many characters were read but is not counted in sscanf's result, so 3 means
    // all three numbers were read. A nonzero s[end] means text follows the pattern, and that name
    // is skipped.
    if (std::sscanf(s.c_str(), "__fn_%d_%d_%d%n", &number, &kind, &slot, &end) != 3 || s[end]) continue;
    exported[{number, kind}].insert(slot);
    ++entries;
  }
  // These three registrations have no function entries in the table, so they are added by hand.
  std::set<std::string> expected_registrations{"s_pagesetupattrib", "s_paperattrib", "s_printdlgattrib"};
  size_t expected_entries = 0;
  for (const auto& c : kExpectedEntries) {
    expected_registrations.insert(c.name);
    // Global functions are the library's f_ names; every other class has scripts.
    int kind = std::string(c.name).rfind("f_", 0) == 0 ? 32769 : 32770;
    std::set<int> want = parse_slots(c.slots);
    expected_entries += want.size();
    std::set<int> got;
    // Matched groups are erased, so whatever remains after the loop is an export that belongs to
    // no expected class.
    if (auto it = exported.find({c.number, kind}); it != exported.end()) {
      got = it->second;
      exported.erase(it);
    }
    for (int s : want)
      if (!got.count(s)) ADD_FAILURE() << c.name << " (" << c.number << "): slot " << s << " is not exported";
    for (int s : got)
      if (!want.count(s)) ADD_FAILURE() << c.name << " (" << c.number << "): slot " << s << " is not expected";
  }
  for (const auto& [key, slots] : exported)
    for (int s : slots)
      ADD_FAILURE() << "__fn_" << key.first << "_" << key.second << "_" << s << " belongs to no expected class";
  EXPECT_EQ(registrations, expected_registrations);
  // 62 is the table's 59 rows plus the three registrations added by hand. The two 1054 checks tie
  // both the table's slot total and the module's export count to the same figure.
  EXPECT_EQ(expected_registrations.size(), 62u);
  EXPECT_EQ(expected_entries, 1054u);
  EXPECT_EQ(entries, 1054u);
}

// DllMain is called with null pointers and each reason from 0 to 3, and must answer 1 every time.
TEST_F(RegistrationTest, DllMainAnswersOneForEveryReason) {
  auto dll_main = reinterpret_cast<int (*)(void*, uint32_t, void*)>(dlsym(rt().module_handle(), "DllMain"));
  ASSERT_NE(dll_main, nullptr);
  for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(dll_main(nullptr, reason, nullptr), 1);
}

}  // namespace
}  // namespace qmrt::testing

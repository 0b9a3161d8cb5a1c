#include <dlfcn.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "host/runtime/module_symbols.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

class RegistrationTest : public RuntimeTest {
 protected:
  const ClassDescriptor* register_class(const std::string& name, int* rc = nullptr) {
    auto entry = reinterpret_cast<RegistrationEntry>(dlsym(rt().module_handle(), ("getVtableInfo_" + name).c_str()));
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return nullptr;
    // Registration records the class value in the runtime's class table: hand it
    // the class the runtime loaded, as the runtime itself does.
    Class* loaded = rt().find_class(name);
    EXPECT_NE(loaded, nullptr) << name;
    const ClassDescriptor* d = nullptr;
    int r = entry(&rt().context(), reinterpret_cast<uintptr_t>(loaded), &d);
    if (rc) *rc = r;
    return d;
  }
  // The slot numbers of pairs 1..n.
  static std::vector<uint16_t> slots(const ClassDescriptor* d) {
    std::vector<uint16_t> r;
    uint32_t first = d->class_list[0].first, end = d->class_list[0].end;
    for (uint32_t i = first; i < end; ++i) r.push_back(d->slot_table[i].slot);
    return r;
  }
};

TEST_F(RegistrationTest, RegisteringTwiceKeepsDescriptorAndIndex) {
  int rc = 0;
  Class* cls = rt().find_class("qel_n_cst_color");
  ASSERT_NE(cls, nullptr);
  const ClassDescriptor* first = register_class("qel_n_cst_color", &rc);
  EXPECT_EQ(rc, 1);
  ASSERT_NE(first, nullptr);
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
    if (s == "DllMain" || s.rfind("getVtableInfo_", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(s, entry)) << s;
  }
}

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

TEST_F(RegistrationTest, DllMainAnswersOneForEveryReason) {
  auto dll_main = reinterpret_cast<int (*)(void*, uint32_t, void*)>(dlsym(rt().module_handle(), "DllMain"));
  ASSERT_NE(dll_main, nullptr);
  for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(dll_main(nullptr, reason, nullptr), 1);
}

}  // namespace
}  // namespace qmrt::testing

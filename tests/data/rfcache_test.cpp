// The data-store cache: registration by each method against SQLite, files,
// controls and data objects; refused registrations; ids, slots and lists;
// refreshing one and every entry, a failed refresh keeping the rows the store
// had; references that end with their entry or with the cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/data/store/data_objects.h"
#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

const char* kCachedParts = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "part_name", "coltype": "char(20)", "update": true}],
  "retrieve": {"sql": "SELECT id, part_name FROM parts WHERE id >= :low AND part_name <> :skip ORDER BY id",
               "arguments": [{"name": "low", "type": "long"}, {"name": "skip", "type": "string"}]},
  "update": {"table": "parts"}})json";

// The same columns with rows stored in the definition.
const char* kStoredParts = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long"},
    {"type": "column", "name": "part_name", "coltype": "char(20)"}],
  "data": [[7, "gear"], [8, "hub"]]})json";

class RfcacheTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    auto& defs = rt().service<data::DefinitionRegistry>();
    defs.add_text("d_parts", kCachedParts);
    defs.add_text("d_storedparts", kStoredParts);
    cache_ = create("n_cst_rfcache");
    tr_ = create("n_tr");
    call(tr_, "of_connect");
    call(tr_, "executeimmediate", {String("CREATE TABLE parts (id INTEGER PRIMARY KEY, part_name TEXT)")});
    call(tr_, "executeimmediate", {String("INSERT INTO parts VALUES (1, 'axle'), (2, 'bell'), (3, 'cog')")});
    call(tr_, "commit");
  }
  void TearDown() override {
    cache_ = tr_ = Value();
    RuntimeTest::TearDown();
  }

  int16_t reg(std::vector<Value> args) { return call(cache_, "of_register", std::move(args)).as_int16(); }
  int32_t refresh(const std::string& id) { return call(cache_, "of_refresh", {String(id)}).as_int32(); }
  int16_t isregistered(const Value& id) { return call(cache_, "of_isregistered", {id}).as_int16(); }
  // The entry's data store, as the cache hands it out (no object when it does not).
  Value store(const std::string& id) {
    Value ds = ObjectValue(nullptr, rt().find_class("n_ds")->type_word());
    int16_t rc = call(cache_, "of_getregistered", {String(id), Value::reference_to(ds)}).as_int16();
    return rc == 1 ? ds : ObjectValue(nullptr, rt().find_class("n_ds")->type_word());
  }
  std::vector<std::string> names(const Value& ds) {
    std::vector<std::string> r;
    int32_t n = call(ds, "rowcount").as_int32();
    for (int32_t i = 1; i <= n; ++i) r.emplace_back(call(ds, "getitemstring", {Long(i), String("part_name")}).str());
    return r;
  }
  std::vector<std::string> ids() {
    Value list = ArrayValue(Array(kTypeString));
    int16_t n = call(cache_, "of_getregistered", {Value::reference_to(list)}).as_int16();
    std::vector<std::string> r;
    for (int16_t i = 1; i <= n; ++i) r.emplace_back(list.array()->get(i)->str());
    return r;
  }
  static Value args(std::vector<Value> first) {
    Array a = Array::bounded(kTypeAny, 20, Value());
    for (size_t i = 0; i < first.size(); ++i) a.items()[i] = first[i];
    return ArrayValue(std::move(a));
  }
  // A data store of d_parts holding the named parts.
  Value parts_store(std::vector<std::string> parts) {
    Value ds = create("n_ds");
    call(ds, "__set_attribute_dataobject", {String("d_parts")});
    for (size_t i = 0; i < parts.size(); ++i) {
      call(ds, "insertrow", {Long(0)});
      call(ds, "setitem", {Long(static_cast<int32_t>(i + 1)), String("id"), Long(static_cast<int32_t>(i + 10))});
      call(ds, "setitem", {Long(static_cast<int32_t>(i + 1)), String("part_name"), String(parts[i])});
    }
    return ds;
  }
  Value objects(std::vector<Value> items) {
    Array a(rt().find_class("quillobject")->type_word());
    for (auto& o : items) a.push_back(o);
    return ArrayValue(std::move(a));
  }
  Value cache_, tr_;
  TempDir dir_;
};

TEST_F(RfcacheTest, EachMethodLoadsItsEntry) {
  // retrieve: twenty values are passed, the definition binds the first two.
  EXPECT_EQ(reg({String(" Parts "), String("d_parts"), tr_, args({Long(2), String("cog")})}), 1);
  EXPECT_EQ(names(store("parts")), (std::vector<std::string>{"bell"}));
  // sql: no Rowframe object; the definition comes from the statement.
  EXPECT_EQ(reg({String("by sql"), tr_, String("SELECT id, part_name FROM parts WHERE id < 3 ORDER BY id")}), 1);
  EXPECT_EQ(names(store("by sql")), (std::vector<std::string>{"axle", "bell"}));
  // dataobjectdata: the rows stored in the definition.
  EXPECT_EQ(reg({String("stored"), String("d_storedparts")}), 1);
  EXPECT_EQ(names(store("stored")), (std::vector<std::string>{"gear", "hub"}));
  // datastorecontrol: the primary rows only, not the filtered ones.
  Value source = parts_store({"rim", "spoke", "nut"});
  call(source, "setfilter", {String("part_name <> 'spoke'")});
  call(source, "filter");
  EXPECT_EQ(reg({String("copy"), source}), 1);
  EXPECT_EQ(names(store("copy")), (std::vector<std::string>{"rim", "nut"}));
  EXPECT_EQ(refresh("copy"), 2);
  // rowframecontrol
  Value rf = create("u_rf");
  call(rf, "__set_attribute_dataobject", {String("d_parts")});
  call(rf, "insertrow", {Long(0)});
  call(rf, "setitem", {Long(1), String("part_name"), String("bolt")});
  EXPECT_EQ(reg({String("control"), rf}), 1);
  EXPECT_EQ(names(store("control")), (std::vector<std::string>{"bolt"}));
  // importfile
  std::ofstream(dir_.file("parts.txt")) << "20\tpin\n21\tcam\n";
  EXPECT_EQ(reg({String("file"), String("d_parts"), String(dir_.file("parts.txt"))}), 1);
  EXPECT_EQ(names(store("file")), (std::vector<std::string>{"pin", "cam"}));
  EXPECT_EQ(refresh("FILE"), 2);
  // quillobject: the data of objects, answering 1 whatever the rows.
  DeclaredClass part;
  part.name = "t_part";
  part.ancestor = "nonvisualobject";
  part.variables = {"public long id", "public string part_name"};
  rt().declare_class(part);
  Value p1 = create("t_part");
  rt().find_class("t_part");
  p1.object()->vars[static_cast<size_t>(p1.object()->cls->variable_position("part_name"))] = String("cap");
  EXPECT_EQ(reg({String("objects"), String("d_parts"), objects({p1})}), 1);
  EXPECT_EQ(names(store("objects")), (std::vector<std::string>{"cap"}));
  EXPECT_EQ(refresh("objects"), 1);
  EXPECT_EQ(call(cache_, "of_getcount").as_int16(), 7);
}

TEST_F(RfcacheTest, RefusedRegistrationsChangeNothing) {
  Value off = create("n_tr");  // never connected
  std::ofstream(dir_.file("empty.txt")) << "";
  Value rf = create("u_rf");
  Value twenty = args({});
  Value no_tr = ObjectValue(nullptr, rt().find_class("n_tr")->type_word());
  struct Case {
    const char* what;
    std::vector<Value> args;
    int16_t rc;
  };
  const Case kCases[] = {
      {"a method in other case", {String("Retrieve"), String("x"), String("d_parts"), tr_, twenty, objects({})}, -1},
      {"an id of spaces", {String("   "), String("d_parts"), tr_}, -1},
      {"a null id", {Null(kTypeString), String("d_parts"), tr_}, -1},
      {"an object name of spaces", {String("x"), String("  "), tr_}, -1},
      {"a transaction not connected", {String("x"), String("d_parts"), off}, -2},
      {"no transaction", {String("x"), String("d_parts"), no_tr}, -2},
      {"SQL that gives no definition", {String("x"), tr_, String("SELEC nothing")}, -1},
      {"an empty data array", {String("x"), String("d_parts"), objects({})}, -1},
      {"a control without a Rowframe object", {String("x"), rf}, -1},
      {"a file that does not exist", {String("x"), String("d_parts"), String(dir_.file("none.txt"))}, -1},
      {"the generic form with a control method",
       {String("rowframecontrol"), String("x"), String("d_parts"), tr_, twenty, objects({})}, -1},
      {"the generic form with a file", {String("importfile"), String("x"), String("d_parts"), tr_, twenty, objects({})},
       -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(reg(c.args), c.rc) << c.what;
  EXPECT_EQ(call(cache_, "of_getcount").as_int16(), 0);
  EXPECT_TRUE(ids().empty());

  // A duplicate id answers 0 and leaves the first entry; the transaction is
  // checked before the id, so a disconnected one still answers -2.
  EXPECT_EQ(reg({String("  Parts  "), String("d_parts"), tr_, args({Long(1), String("")})}), 1);
  EXPECT_EQ(reg({String("parts"), String("d_storedparts")}), 0);
  EXPECT_EQ(reg({String("parts"), String("d_parts"), off}), -2);
  EXPECT_EQ(names(store("parts")), (std::vector<std::string>{"axle", "bell", "cog"}));
}

TEST_F(RfcacheTest, AFailedInitialLoadLeavesAFreeSlot) {
  EXPECT_EQ(reg({String("a"), String("d_storedparts")}), 1);
  std::ofstream(dir_.file("empty.txt")) << "\n";
  // An empty file imports no rows: the load fails after the slot was added.
  EXPECT_EQ(reg({String("b"), String("d_parts"), String(dir_.file("empty.txt"))}), -3);
  EXPECT_EQ(isregistered(String("b")), 0);
  Value list = get(cache_, "inv_cachelist");
  EXPECT_EQ(list.array()->upper_bound(), 2);
  // The same with the switch off registers, and the load comes with a refresh.
  EXPECT_EQ(reg({String("b"), String("d_parts"), String(dir_.file("empty.txt")), Boolean(false)}), 1);
  EXPECT_EQ(refresh("b"), -1);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  // A retrieve that finds nothing is a load all the same.
  EXPECT_EQ(reg({String("none"), String("d_parts"), tr_, args({Long(99), String("")})}), 1);
  EXPECT_EQ(refresh("none"), 0);
}

TEST_F(RfcacheTest, SlotsAreReusedAndListedInSlotOrder) {
  for (const char* id : {"A", "b ", " c"}) EXPECT_EQ(reg({String(id), String("d_storedparts")}), 1);
  Value b = store("b");
  EXPECT_EQ(call(cache_, "of_unregister", {String(" B ")}).as_int16(), 1);
  EXPECT_EQ(call(cache_, "of_unregister", {String("b")}).as_int16(), -1);
  EXPECT_FALSE(is_valid(b));  // references end with their entry
  EXPECT_EQ(reg({String("d"), String("d_storedparts")}), 1);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "d", "c"}));
  // The caller's arrays are overwritten from element 1 on, never emptied.
  Value list = ArrayValue(Array(kTypeString));
  for (const char* old : {"1", "2", "3", "4", "5"}) list.array_for_write()->push_back(String(old));
  EXPECT_EQ(call(cache_, "of_getregistered", {Value::reference_to(list)}).as_int16(), 3);
  EXPECT_EQ(list.array()->get(4)->str(), "4");
  Value stores = ArrayValue(Array(rt().find_class("n_ds")->type_word()));
  EXPECT_EQ(call(cache_, "of_getregistered", {Value::reference_to(stores)}).as_int16(), 3);
  EXPECT_EQ(stores.array()->get(1)->object(), store("a").object());
  EXPECT_EQ(isregistered(String(" D")), 1);
  EXPECT_EQ(isregistered(String("zz")), 0);
  EXPECT_EQ(isregistered(String("  ")), -1);

  // A store a caller destroyed breaks its entry until it is unregistered.
  Value a = store("a");
  rt().destroy_object(a.object());
  EXPECT_EQ(isregistered(String("a")), -1);
  EXPECT_EQ(call(cache_, "of_getcount").as_int16(), 3);
  EXPECT_EQ(call(cache_, "of_getregistered", {Value::reference_to(list)}).as_int16(), -1);
  EXPECT_EQ(refresh("a"), -1);
  EXPECT_EQ(call(cache_, "of_unregister", {String("a")}).as_int16(), 1);

  // Unregistering every entry; the cache's destruction ends what it handed out.
  Value c = store("c");
  EXPECT_EQ(call(cache_, "of_unregister").as_int16(), 2);
  EXPECT_FALSE(is_valid(c));
  EXPECT_EQ(call(cache_, "of_unregister").as_int16(), 0);
  EXPECT_EQ(reg({String("e"), String("d_storedparts")}), 1);
  Value e = store("e");
  rt().destroy_object(cache_.object());
  EXPECT_FALSE(is_valid(e));
}

TEST_F(RfcacheTest, AFailedRefreshKeepsTheRowsTheStoreHad) {
  Value source = parts_store({"rim", "nut"});
  EXPECT_EQ(reg({String("copy"), source}), 1);
  std::ofstream(dir_.file("parts.txt")) << "20\tpin\n";
  EXPECT_EQ(reg({String("file"), String("d_parts"), String(dir_.file("parts.txt"))}), 1);
  Value copy = store("copy");
  Value file = store("file");

  // A successful refresh loads the rows into the same object callers hold.
  call(source, "setitem", {Long(1), String("part_name"), String("rim2")});
  EXPECT_EQ(refresh("copy"), 2);
  EXPECT_EQ(store("copy").object(), copy.object());
  EXPECT_EQ(names(copy), (std::vector<std::string>{"rim2", "nut"}));

  // The source now has no rows, or another Rowframe object; the file holds
  // no rows, or is gone: -1 each time, and the shared stores keep their rows.
  call(source, "reset");
  EXPECT_EQ(refresh("copy"), -1);
  call(source, "__set_attribute_dataobject", {String("d_storedparts")});
  EXPECT_EQ(refresh("copy"), -1);
  EXPECT_EQ(names(copy), (std::vector<std::string>{"rim2", "nut"}));
  std::ofstream(dir_.file("parts.txt"), std::ios::trunc) << "not a number\tx\n";
  EXPECT_EQ(refresh("file"), -1);
  std::ofstream(dir_.file("parts.txt"), std::ios::trunc) << "";
  EXPECT_EQ(refresh("file"), -1);
  std::filesystem::remove(dir_.file("parts.txt"));
  EXPECT_EQ(refresh("file"), -1);
  EXPECT_EQ(names(file), (std::vector<std::string>{"pin"}));
  rt().destroy_object(source.object());
  EXPECT_EQ(refresh("copy"), -1);

  // A retrieve through a transaction that was disconnected keeps its rows too.
  EXPECT_EQ(reg({String("parts"), String("d_parts"), tr_, args({Long(1), String("")})}), 1);
  call(tr_, "of_disconnect");
  EXPECT_EQ(refresh("parts"), -1);
  EXPECT_EQ(names(store("parts")), (std::vector<std::string>{"axle", "bell", "cog"}));
}

TEST_F(RfcacheTest, NewArgumentsTakeEffectAtTheNextRefresh) {
  EXPECT_EQ(reg({String("parts"), String("d_parts"), tr_, args({Long(1), String("")})}), 1);
  EXPECT_EQ(call(cache_, "of_registerargs", {String(" PARTS "), args({Long(3), String("")})}).as_int16(), 1);
  EXPECT_EQ(names(store("parts")).size(), 3u);  // the rows of the last load, still
  EXPECT_EQ(refresh("parts"), 1);
  EXPECT_EQ(names(store("parts")), (std::vector<std::string>{"cog"}));
  // "sql" and other methods keep their arguments; so does an id no entry bears.
  EXPECT_EQ(reg({String("sql"), tr_, String("SELECT id, part_name FROM parts")}), 1);
  EXPECT_EQ(call(cache_, "of_registerargs", {String("sql"), args({Long(3)})}).as_int16(), -1);
  EXPECT_EQ(reg({String("stored"), String("d_storedparts")}), 1);
  EXPECT_EQ(call(cache_, "of_registerargs", {String("stored"), args({})}).as_int16(), -1);
  call(cache_, "of_unregister", {String("parts")});
  EXPECT_EQ(call(cache_, "of_registerargs", {String("parts"), args({})}).as_int16(), -1);
}

TEST_F(RfcacheTest, RefreshingEveryEntryCountsThoseThatLoadedRows) {
  EXPECT_EQ(call(cache_, "of_refresh").as_int32(), 0);
  EXPECT_EQ(reg({String("a"), String("d_parts"), tr_, args({Long(1), String("")})}), 1);
  EXPECT_EQ(reg({String("b"), String("d_parts"), tr_, args({Long(99), String("")})}), 1);  // finds nothing
  EXPECT_EQ(reg({String("c"), String("d_storedparts")}), 1);
  Value c = store("c");
  call(c, "setitem", {Long(1), String("part_name"), String("changed")});
  EXPECT_EQ(call(cache_, "of_refresh").as_int32(), 2);
  EXPECT_EQ(names(c), (std::vector<std::string>{"gear", "hub"}));  // the stored data again
}

}  // namespace
}  // namespace qmrt::testing

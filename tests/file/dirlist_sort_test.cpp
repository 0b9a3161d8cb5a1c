// Sorting directory lists: every sort type in both directions with
// subdirectories first and drives last, every field of every entry back whole
// (long extensions and short names, nulls, a null name), and the two
// conversions between entries and rows with their bad arguments.
#include <map>
#include <set>

#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

// One entry as the test writes it; a value of kNull stands for a null field.
struct Written {
  const char* name;  // nullptr: a null name
  const char* alt;
  bool subdirectory;
  bool drive;
  Date write_date;
  Time write_time;
  double size;
};

// Subdirectories, files and drives mixed, in the order the array holds them.
const Written kEntries[] = {
    {"b.txt", "B.TXT", false, false, {2031, 1, 2}, {10, 0, 0, 500000}, 30},
    {"[sub]", "[sub]", true, false, {2020, 1, 1}, {1, 0, 0, 0}, 0},
    {"a.doc", "A.DOC", false, false, {2031, 1, 2}, {8, 0, 0, 0}, 10},
    {"[-c-]", "[-c-]", false, true, {1900, 1, 1}, {0, 0, 0, 0}, 0},
    {"a.b.c", "AB~1.C", false, false, {2030, 12, 31}, {23, 59, 59, 0}, 20},
    {"[..]", "[..]", true, false, {2021, 1, 1}, {2, 0, 0, 0}, 0},
    {"Zeta", "ZETA", false, false, {2031, 1, 2}, {10, 0, 0, 250000}, 5368709120.0},
    {".profile", ".profile", false, false, {1999, 1, 1}, {0, 0, 0, 0}, 0},
    {"[-a-]", "[-a-]", false, true, {1900, 1, 1}, {0, 0, 0, 0}, 0},
    {"x.markdown", "a very long alternate name.markdown", false, false, {2031, 1, 3}, {0, 0, 0, 0}, 7},
    {nullptr, "NULL", false, false, {2000, 6, 6}, {12, 0, 0, 0}, 1},
    {"[b.dir]", "[B~1.DIR]", true, false, {2019, 1, 1}, {3, 0, 0, 0}, 0},
};

// What an entry holds, every field as text ("null" for a null).
using Fields = std::vector<std::string>;

class DirSortTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    srv_ = create("n_cst_filesrvwin32");
    fill_list();
  }
  // The entries in their first order, each in a record of its own.
  void fill_list() {
    list_ = ArrayValue(Array(rt().type_code(parse_type("n_cst_dirattrib"))));
    for (size_t i = 0; i < std::size(kEntries); ++i) list_.array_for_write()->push_back(record(kEntries[i], i));
  }

  Value record(const Written& e, size_t i) {
    Value r = create("n_cst_dirattrib");
    Object* o = r.object();
    auto set = [&](const char* field, Value v) {
      o->vars[static_cast<size_t>(o->cls->variable_position(field))] = v;
    };
    set("is_filename", e.name ? String(e.name) : Null(kTypeString));
    set("is_altfilename", String(e.alt));
    set("id_lastwritedate", DateValue(e.write_date));
    set("it_lastwritetime", TimeValue(e.write_time));
    set("idb_filesize", Double(e.size));
    set("ib_subdirectory", Boolean(e.subdirectory));
    set("ib_drive", Boolean(e.drive));
    // The other fields differ from entry to entry; some are null.
    set("ib_readonly", Boolean(i % 2 == 0));
    set("ib_hidden", Boolean(i % 3 == 0));
    set("ib_system", i == 4 ? Null(kTypeBoolean) : Boolean(i % 5 == 0));
    set("ib_archive", Boolean(i % 2 == 1));
    set("id_creationdate", i == 9 ? Null(kTypeDate) : DateValue(Date{2010, 1, static_cast<uint8_t>(i + 1)}));
    set("it_creationtime",
        TimeValue(Time{static_cast<uint8_t>(i), 1, 2, static_cast<uint32_t>(i * 1000 + 7)}));
    set("id_lastaccessdate", DateValue(Date{2011, 2, static_cast<uint8_t>(i + 1)}));
    return r;
  }

  void call_set(const Value& r, const char* field, Value v) {
    Object* o = r.object();
    o->vars[static_cast<size_t>(o->cls->variable_position(field))] = std::move(v);
  }

  Fields fields(const Value& e) {
    Fields f;
    for (const char* name :
         {"is_filename", "id_lastwritedate", "it_lastwritetime", "idb_filesize", "ib_readonly", "ib_hidden",
          "ib_system", "ib_subdirectory", "ib_archive", "ib_drive", "is_altfilename", "id_creationdate",
          "it_creationtime", "id_lastaccessdate"}) {
      Value v = get(e, name);
      std::string t;
      if (v.is_null())
        t = "null";
      else if (v.type() == kTypeString)
        t = v.str();
      else if (v.type() == kTypeDate)
        t = std::to_string(day_number(v.as_date()));
      else if (v.type() == kTypeTime)
        t = std::to_string(v.as_time().hour * 3600000000ll + v.as_time().minute * 60000000ll +
                           v.as_time().second * 1000000ll + v.as_time().microsecond);
      else if (v.type() == kTypeDouble)
        t = std::to_string(v.as_double());
      else
        t = std::to_string(v.to_int64()) + "/" + std::to_string(v.type());
      f.push_back(t);
    }
    return f;
  }
  std::vector<Fields> all() {
    std::vector<Fields> r;
    for (const Value& e : list_.array()->items()) r.push_back(fields(e));
    return r;
  }
  std::string names() {
    std::string r;
    for (const Value& e : list_.array()->items()) {
      Value n = get(e, "is_filename");
      r += (r.empty() ? "" : ",") + (n.is_null() ? std::string("null") : std::string(n.str()));
    }
    return r;
  }
  int16_t sort(Value type, Value ascending) {
    return call(srv_, "of_sortdirlist", {Value::reference_to(list_), std::move(type), std::move(ascending)})
        .as_int16();
  }

  Value srv_;
  Value list_;
};

TEST_F(DirSortTest, EveryColumnBothWays) {
  struct Case {
    int16_t type;
    bool ascending;
    const char* names;
  };
  const Case kCases[] = {
      {1, true, "[..],[b.dir],[sub],.profile,null,Zeta,a.doc,a.b.c,b.txt,x.markdown,[-a-],[-c-]"},
      {1, false, "[sub],[b.dir],[..],x.markdown,b.txt,a.doc,a.b.c,Zeta,.profile,null,[-c-],[-a-]"},
      {2, true, "[sub],[..],[b.dir],Zeta,null,a.b.c,a.doc,x.markdown,.profile,b.txt,[-c-],[-a-]"},
      {2, false, "[b.dir],[sub],[..],b.txt,.profile,x.markdown,a.doc,a.b.c,Zeta,null,[-c-],[-a-]"},
      {3, true, "[b.dir],[sub],[..],.profile,null,a.b.c,a.doc,Zeta,b.txt,x.markdown,[-c-],[-a-]"},
      {3, false, "[..],[sub],[b.dir],x.markdown,b.txt,Zeta,a.doc,a.b.c,null,.profile,[-c-],[-a-]"},
      {4, true, "[sub],[..],[b.dir],.profile,null,x.markdown,a.doc,a.b.c,b.txt,Zeta,[-c-],[-a-]"},
      {4, false, "[sub],[..],[b.dir],Zeta,b.txt,a.b.c,a.doc,x.markdown,null,.profile,[-c-],[-a-]"},
      // Outside 1 to 4 nothing is sorted: the entries come back in their order.
      {0, true, "b.txt,[sub],a.doc,[-c-],a.b.c,[..],Zeta,.profile,[-a-],x.markdown,null,[b.dir]"},
      {5, false, "b.txt,[sub],a.doc,[-c-],a.b.c,[..],Zeta,.profile,[-a-],x.markdown,null,[b.dir]"},
  };
  std::map<std::string, Fields> before;
  for (const Fields& f : all()) before[f[0]] = f;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.ascending ? " A" : " D"));
    fill_list();
    ASSERT_EQ(sort(Integer(c.type), Boolean(c.ascending)), 1);
    EXPECT_EQ(names(), c.names);
    // Every field of every entry back whole, and each element a record of its own.
    std::set<Object*> records;
    for (const Value& e : list_.array()->items()) {
      Fields f = fields(e);
      EXPECT_EQ(f, before[f[0]]) << f[0];
      records.insert(e.object());
    }
    EXPECT_EQ(records.size(), std::size(kEntries));
  }
}

TEST_F(DirSortTest, ShortFormNullsAndEmptyLists) {
  ASSERT_EQ(call(srv_, "of_sortdirlist", {Value::reference_to(list_), Integer(1)}).as_int16(), 1);
  EXPECT_EQ(names(), "[..],[b.dir],[sub],.profile,null,Zeta,a.doc,a.b.c,b.txt,x.markdown,[-a-],[-c-]");
  // A null sort type or direction: -1, the array untouched.
  std::vector<Object*> held;
  for (const Value& e : list_.array()->items()) held.push_back(e.object());
  EXPECT_EQ(sort(Null(kTypeInteger), Boolean(true)), -1);
  EXPECT_EQ(sort(Integer(2), Null(kTypeBoolean)), -1);
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(list_.array()->items()[i].object(), held[i]);
  // Sorting again and again keeps the count of records: none made, none left behind.
  size_t live = rt().live_object_count();
  for (int16_t t = 1; t <= 4; ++t) ASSERT_EQ(sort(Integer(t), Boolean(t % 2 == 0)), 1);
  EXPECT_EQ(rt().live_object_count(), live);
  // An element without a record sorts as an empty entry and stays.
  fill_list();
  list_.array_for_write()->push_back(ObjectValue(nullptr, rt().type_code(parse_type("n_cst_dirattrib"))));
  ASSERT_EQ(sort(Integer(1), Boolean(true)), 1);
  EXPECT_EQ(list_.array()->upper_bound(), static_cast<int64_t>(std::size(kEntries)) + 1);
  EXPECT_EQ(names(), "[..],[b.dir],[sub],.profile,null,,Zeta,a.doc,a.b.c,b.txt,x.markdown,[-a-],[-c-]");
  // An empty list stays empty.
  list_ = ArrayValue(Array(rt().type_code(parse_type("n_cst_dirattrib"))));
  EXPECT_EQ(sort(Integer(1), Boolean(true)), 1);
  EXPECT_EQ(list_.array()->upper_bound(), 0);
}

// The conversions run through the service's own slots: an application's
// override of either takes part in the sort.
TEST_F(DirSortTest, TheConversionsAnswerThroughTheObject) {
  declare("t_sorter", "n_cst_filesrvwin32",
          {{"protected function integer of_dstodirattrib(ref n_ds ads_source, ref n_cst_dirattrib anv_entry, "
            "long al_row)",
            [](Script& s) {
              Value rc = s.call_ancestor("of_dstodirattrib", s.pass_arg(1), s.pass_arg(2), s.arg(3));
              Value name = s.get(s.arg(2), "is_filename");
              if (!name.is_null()) s.set(s.arg_storage(2), "is_filename", String(std::string(name.str()) + "!"));
              s.answer(rc);
            }},
           {"protected function integer of_dirattribtods(ref n_ds ads_source, n_cst_dirattrib anv_entry, "
            "string as_sortfilename, integer ai_filegroup)",
            [](Script& s) {
              // Drives sort with the files here.
              Value group = s.arg(4).as_int16() == 100 ? Integer(1) : s.arg(4);
              s.answer(s.call_ancestor("of_dirattribtods", s.pass_arg(1), s.arg(2), s.arg(3), group));
            }}});
  srv_ = create("t_sorter");
  ASSERT_EQ(sort(Integer(1), Boolean(true)), 1);
  EXPECT_EQ(names(),
            "[..]!,[b.dir]!,[sub]!,.profile!,null,Zeta!,a.doc!,a.b.c!,[-a-]!,b.txt!,[-c-]!,x.markdown!");
}

// Without an override the sort reads each entry once and orders an index;
// with one (here passing every call on to the library's own) it goes through
// the store. Both give every field of every element alike, in every order, with
// ties, nulls, an element without a record and records held elsewhere.
TEST_F(DirSortTest, TheDirectSortAnswersAsTheStoreDoes) {
  declare("t_forwarding_sort", "n_cst_filesrvwin32",
          {{"protected function integer of_dirattribtods(ref n_ds ads_source, n_cst_dirattrib anv_entry, "
            "string as_sortfilename, integer ai_filegroup)",
            [](Script& s) {
              s.answer(s.call_ancestor("of_dirattribtods", s.pass_arg(1), s.arg(2), s.arg(3), s.arg(4)));
            }}});
  Value through_store = create("t_forwarding_sort");
  Class* own_record = declare("t_dirattrib", "n_cst_dirattrib", {});
  auto build = [&](std::vector<Value>& kept) {
    fill_list();
    auto& items = list_.array_for_write()->items();
    // Ties on every key, null keys, an element without a record, a record that
    // something else holds too, one record in two elements, and a record of an
    // application's class.
    Value tie = record(kEntries[2], 20);
    call_set(tie, "is_filename", String("a.doc"));
    items.push_back(tie);
    Value nulls = record(kEntries[0], 21);
    call_set(nulls, "id_lastwritedate", Null(kTypeDate));
    call_set(nulls, "it_lastwritetime", Null(kTypeTime));
    call_set(nulls, "idb_filesize", Null(kTypeDouble));
    items.push_back(nulls);
    items.push_back(ObjectValue(nullptr, rt().type_code(parse_type("n_cst_dirattrib"))));
    items.push_back(items[6]);
    Value own = object_of(own_record);
    for (const char* field : {"is_filename", "idb_filesize", "ib_readonly", "id_creationdate"})
      call_set(own, field, get(items[7], field));
    items.push_back(own);
    kept.push_back(items[3]);
  };
  for (int16_t type = 0; type <= 5; ++type) {
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(std::to_string(type) + (ascending ? " ascending" : " descending"));
      std::vector<Fields> got[2];
      for (int way = 0; way < 2; ++way) {
        std::vector<Value> kept;
        build(kept);
        const Fields held = fields(kept[0]);
        Value srv = way == 0 ? srv_ : through_store;
        // Twice, so that the second sort starts from an ordered list.
        for (int round = 0; round < 2; ++round)
          ASSERT_EQ(
              call(srv, "of_sortdirlist", {Value::reference_to(list_), Integer(type), Boolean(ascending)})
                  .as_int16(),
              1);
        got[way] = all();
        // The record held elsewhere stays as it was, outside the array; every
        // element has a record of its own of the plain class.
        EXPECT_EQ(fields(kept[0]), held);
        std::set<const Object*> records;
        for (const Value& e : list_.array()->items()) {
          EXPECT_NE(e.object(), kept[0].object());
          EXPECT_EQ(e.object()->cls->name, "n_cst_dirattrib");
          records.insert(e.object());
        }
        EXPECT_EQ(records.size(), list_.array()->items().size());
      }
      EXPECT_EQ(got[0], got[1]);
    }
  }
}

TEST_F(DirSortTest, ConversionsRefuseBadArguments) {
  Value ds = create("n_ds");
  call(ds, "__set_attribute_dataobject", {String("d_dirattrib")});
  Value entry = list_.array()->items()[0];
  Value no_record = ObjectValue(nullptr, entry.type());
  Value no_store = ObjectValue(nullptr, ds.type());
  auto r = [](Value& v) { return Value::reference_to(v); };
  struct Case {
    std::vector<Value> args;
  };
  const Case kToRow[] = {
      {{r(no_store), entry, String("b.txt"), Integer(1)}},
      {{r(ds), no_record, String("b.txt"), Integer(1)}},
      {{r(ds), entry, Null(kTypeString), Integer(1)}},
      {{r(ds), entry, String("b.txt"), Null(kTypeInteger)}},
  };
  for (const auto& c : kToRow) EXPECT_EQ(call(srv_, "of_dirattribtods", c.args).as_int16(), -1);
  EXPECT_EQ(call(ds, "rowcount").as_int32(), 0);
  ASSERT_EQ(call(srv_, "of_dirattribtods", {r(ds), entry, String("b.txt"), Integer(1)}).as_int16(), 1);
  EXPECT_EQ(call(ds, "getitemstring", {Long(1), String("extension")}).str(), "txt");
  EXPECT_EQ(call(ds, "getitemnumber", {Long(1), String("readonly")}).as_double(), 1.0);

  // Back into an entry: a row below 1 or null, a store without its base service.
  Value other = list_.array()->items()[1];
  Fields kept = fields(other);
  const Case kToEntry[] = {
      {{r(ds), r(other), Long(1)}},  // no base service yet
      {{r(no_store), r(other), Long(1)}},
      {{r(ds), r(no_record), Long(1)}},
  };
  for (const auto& c : kToEntry) EXPECT_EQ(call(srv_, "of_dstodirattrib", c.args).as_int16(), -1);
  ASSERT_EQ(call(ds, "of_setbase", {Boolean(true)}).as_int16(), 1);
  for (Value row : {Long(0), Long(-1), Null(kTypeLong)})
    EXPECT_EQ(call(srv_, "of_dstodirattrib", {r(ds), r(other), row}).as_int16(), -1);
  EXPECT_EQ(fields(other), kept);
  EXPECT_EQ(call(srv_, "of_dstodirattrib", {r(ds), r(other), Long(1)}).as_int16(), 1);
  EXPECT_EQ(fields(other), fields(entry));
  call(ds, "of_setbase", {Boolean(false)});
}

}  // namespace
}  // namespace qmrt::testing

// The list-view data source, first half: registration by each fill method
// against SQLite, registrations that must change nothing or clear themselves,
// calls before a registration or after the cache is off, report columns with
// their alignment, labels and pictures of items filled from rows, and the item
// keys that bind items to rows.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/data/store/data_objects.h"
#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/ui/list_view_model.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "tests/control/lvsrv_fixture.h"

namespace qmrt::testing {
namespace {

// Every row registers against the same service, each over the previous registration, under the
// method name that of_getmethod then reports.
TEST_F(LvsrvTest, RegistersByEachFillMethod) {
  std::string file = dir_.file("parts.txt");
  // A single tab-separated line, so the importfile row hands out 1 row.
  std::ofstream(file) << "5\tpin\tsmall.bmp\t1\t0\n";
  // The datastorecontrol row hands out the 2 parts held in this store.
  Value ds = parts_store({"rim", "nut"});
  Value rf = create("u_rf");
  call(rf, "__set_attribute_dataobject", {String("d_parts")});
  // One inserted row, so the rowframecontrol row hands out 1.
  call(rf, "insertrow", {Long(0)});
  Value syntax_sql = String("SELECT id, part_name FROM parts ORDER BY id");
  // Declared at run time with id and part_name variables; one instance of it makes the single row
  // of the quillobject row.
  DeclaredClass part;
  part.name = "t_part";
  part.ancestor = "nonvisualobject";
  part.variables = {"public long id", "public string part_name"};
  rt().declare_class(part);
  Value record = create("t_part");
  struct Case {
    const char* method;
    std::vector<Value> args;
    int32_t retrieved;  // rows of_retrieve hands out
    // The header of the label column; only the dataobjectdata and sql rows expect "Part Name".
    const char* header = "Part";
  };
  const Case kCases[] = {
      {"importfile", {String("part_name"), String("d_parts"), String(file)}, 1},
      {"quillobject", {String("part_name"), String("d_parts"), objects({record})}, 1},
      {"retrieve", {String("part_name"), String("d_parts"), tr_}, 3},
      {"dataobjectdata", {String("part_name"), String("d_storedparts")}, 2, "Part Name"},
      {"datastorecontrol", {String("part_name"), ds}, 2},
      {"sql", {String("part_name"), tr_, syntax_sql}, 3, "Part Name"},
      {"rowframecontrol", {String("part_name"), rf}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    // reg() must answer 1 for every fill method.
    ASSERT_EQ(reg(c.args), 1);
    EXPECT_EQ(call(src_, "of_getmethod").str(), c.method);
    Value source = source_store();
    ASSERT_TRUE(is_valid(source));
    // Rows reach a caller only through of_retrieve; the source store itself stays empty.
    EXPECT_EQ(call(source, "rowcount").to_int64(), 0) << "registration copies no rows into the source";
    Value tr = no("n_tr");
    // Only retrieve and sql keep a transaction object, so of_gettransobject answers 1 for those
    // two and -1 for the rest.
    bool with_tr = std::string(c.method) == "retrieve" || std::string(c.method) == "sql";
    EXPECT_EQ(call(src_, "of_gettransobject", {Value::reference_to(tr)}).to_int64(), with_tr ? 1 : -1);
    // Registration adds exactly one column, the label column, to the list.
    EXPECT_EQ(lv_model().total_columns(), 1);
    EXPECT_EQ(lv_model().column(1)->label, c.header);
    Value data = no("n_ds");
    // The handed-out store arrives by reference, and the answer is its row count.
    EXPECT_EQ(call(src_, "of_retrieve", {args20(), Value::reference_to(data)}).to_int64(), c.retrieved);
    // The sql form keeps the generated definition text, not an object name.
    if (with_tr) {
      // For retrieve the kept name d_parts contains no "part_name" and the header is "Part"; for
      // sql the kept text contains it and the header is "Part Name", so the header tells the two
      // apart.
      EXPECT_EQ(call(src_, "of_getdataobject").str().find("part_name") != std::string::npos,
                c.header != std::string("Part"));
    }
  }
  // Two registrations in a row leave one entry and reuse the source store.
  Value before = source_store();
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  EXPECT_EQ(source_store().object(), before.object());
  EXPECT_EQ(call(cache(), "of_getcount").to_int64(), 1);
}

TEST_F(LvsrvTest, RefusedFormsChangeNothing) {
  // A transaction object that was never connected, and a store with no rows.
  Value disconnected = create("n_tr");
  Value empty_store = create("n_ds");
  // Refused rows: a missing file, an empty object array, the unconnected transaction, a blank
  // dataobject name, the empty store and SQL that names no real table; each answers -1.
  const std::vector<Value> kRefused[] = {
      {String("part_name"), String("d_parts"), String(dir_.file("missing.txt"))},
      {String("part_name"), String("d_parts"), objects({})},
      {String("part_name"), String("d_parts"), disconnected},
      {String("part_name"), String(" ")},
      {String("part_name"), empty_store},
      {String("part_name"), tr_, String("SELECT nothing FROM nowhere")},
  };
  // A working registration comes first, so the refusals can be seen to leave it alone.
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  for (const auto& args : kRefused) EXPECT_EQ(reg(args), -1);
  // An unknown label column answers -4 rather than -1 and also changes nothing.
  EXPECT_EQ(reg({String("no_such_column"), String("d_parts"), tr_}), -4);
  // After every refusal the registration is still retrieve on d_parts, and the cache still holds
  // its entry.
  EXPECT_EQ(call(src_, "of_getmethod").str(), "retrieve");
  EXPECT_EQ(call(src_, "of_getdataobject").str(), "d_parts");
  EXPECT_EQ(call(cache(), "of_isregistered", {String("qel listview")}).to_int64(), 1);
}

TEST_F(LvsrvTest, BadMethodOrMissingCacheLeavesTheRegistrationAsItWas) {
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  Value source = source_store();
  // The general form with a keyword in capitals: refused before anything changes.
  EXPECT_EQ(reg({String("id"), String("d_storedparts"), tr_, String("Retrieve"), Null(kTypeString),
                 ArrayValue(Array(rt().find_class("quillobject")->type_word())), no("rowframe"), no("datastore"),
                 Null(kTypeString)}),
            -6);
  EXPECT_EQ(call(src_, "of_getlabelcolumn").str(), "part_name");
  EXPECT_EQ(call(src_, "of_getdataobject").str(), "d_parts");
  EXPECT_EQ(source_store().object(), source.object());
  EXPECT_EQ(call(cache(), "of_isregistered", {String("qel listview")}).to_int64(), 1);
  // No requestor: refused before the cache or the record is touched.
  Value other = create("n_cst_lvsrv_datasource");
  EXPECT_EQ(call(other, "of_register", {String("part_name"), String("d_parts"), tr_}).to_int64(), -1);
  EXPECT_EQ(call(other, "of_getmethod").str(), "");
  // The answer is not checked; the calls below only need a requestor to be set.
  call(other, "of_setrequestor", {lv_});
  // The cache switched off: -6 and the record as it was.
  EXPECT_EQ(call(other, "of_setcache", {Boolean(false)}).to_int64(), 1);
  EXPECT_EQ(call(other, "of_register", {String("part_name"), String("d_parts"), tr_}).to_int64(), -6);
  EXPECT_EQ(call(other, "of_getmethod").str(), "");
  // Nothing there to unregister, reset or retrieve: answers, not errors.
  int status = -1;  // 0: completed
  // Unregistering when nothing is registered answers 1.
  EXPECT_EQ(call(other, "of_unregister", {}, &status).to_int64(), 1);
  EXPECT_EQ(status, 0);
  Value data = no("n_ds");
  // Retrieve, reset and reset-list each answer -1, and each call completes normally.
  EXPECT_EQ(call(other, "of_retrieve", {args20(), Value::reference_to(data)}, &status).to_int64(), -1);
  EXPECT_EQ(status, 0);
  for (const char* f : {"of_reset", "of_resetlist"}) {
    EXPECT_EQ(call(other, f, {}, &status).to_int64(), -1) << f;
    EXPECT_EQ(status, 0) << f;
  }
  // Each column setter answers -1 when nothing is registered, again with a status of 0.
  for (const char* f : {"of_setpicturecolumn", "of_setstatepicturecolumn", "of_setoverlaypicturecolumn",
                        "of_setxposcolumn", "of_setyposcolumn"}) {
    EXPECT_EQ(call(other, f, {String("pic")}, &status).to_int64(), -1) << f;
    EXPECT_EQ(status, 0) << f;
  }
}

TEST_F(LvsrvTest, AStaleCacheEntryDoesNotBlockTheNextRegistration) {
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  // A holder of the handed-out store destroys it; the entry stays behind.
  Value data = no("n_ds");
  // The handed-out store holds the 3 rows of the retrieve registration.
  ASSERT_EQ(call(src_, "of_retrieve", {args20(), Value::reference_to(data)}).to_int64(), 3);
  // Destroying it makes the cache answer -1 for "qel listview", although the entry itself stays
  // behind.
  rt().destroy_object(data.object());
  EXPECT_EQ(call(cache(), "of_isregistered", {String("qel listview")}).to_int64(), -1);
  // A new registration over the stale entry still answers 1, and the cache then reports the name
  // as registered again.
  EXPECT_EQ(reg({String("part_name"), String("d_storedparts")}), 1);
  EXPECT_EQ(call(cache(), "of_isregistered", {String("qel listview")}).to_int64(), 1);
}

TEST_F(LvsrvTest, AFailedCacheRegistrationClearsTheService) {
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  // The cache refuses a file it cannot import; the old entry is gone already,
  // so the service drops the rest of the old registration with it.
  std::string file = dir_.file("bad.txt");
  // The cache cannot import this line, so the registration fails with -6.
  std::ofstream(file) << "not\ta\tnumber\there\tat all\n";
  EXPECT_EQ(reg({String("part_name"), String("d_parts"), String(file)}), -6);
  // The failure leaves no method, no valid source store and no list columns.
  EXPECT_EQ(call(src_, "of_getmethod").str(), "");
  EXPECT_FALSE(is_valid(source_store()));
  EXPECT_EQ(lv_model().total_columns(), 0);
  // A later good registration works again from this cleared state.
  EXPECT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
}

TEST_F(LvsrvTest, ReportColumnsFollowTheListView) {
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  Value source = source_store();
  // All columns: part_name is found again as column 1, the others follow.
  EXPECT_EQ(call(src_, "of_registerreportcolumn").to_int64(), 5);
  ASSERT_EQ(lv_model().total_columns(), 5);
  struct Case {
    int column;
    const char* name;
    const char* format;
    const char* type;
    int16_t alignment;
  };
  // Column 3 is not checked here; the trailing comments give each column's alignment text in the
  // definition, beside the list alignment expected for it.
  const Case kCases[] = {{1, "part_name", "", "char(20)", 0},
                         {2, "id", "", "long", 1},          // ".alignment" "2"
                         {4, "qty", "#,##0", "number", 2},  // ".alignment" "1"
                         {5, "xpos", "", "long", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Value record = create("n_cst_columnattrib");
    // The record is filled by reference from the record kept for that column.
    ASSERT_EQ(call(src_, "of_getcolumninfo", {Integer(c.column), Value::reference_to(record)}).to_int64(), 1);
    EXPECT_EQ(get(record, "is_columns").str(), c.name);
    EXPECT_EQ(get(record, "is_colformat").str(), c.format);
    EXPECT_EQ(get(record, "is_coltype").str(), c.type);
    EXPECT_EQ(lv_model().column(c.column)->alignment, c.alignment);
  }
  Value untouched = create("n_cst_columnattrib");
  // Column 6 lies beyond the 5 columns, and the record stays as it was created.
  EXPECT_EQ(call(src_, "of_getcolumninfo", {Integer(6), Value::reference_to(untouched)}).to_int64(), -1);
  EXPECT_EQ(get(untouched, "is_columns").str(), "");
  // A second registration of a name changes its column in place.
  EXPECT_EQ(call(src_, "of_registerreportcolumn",
                 {source, String("qty"), String("Count"), EnumValue(enum_alignment(), 1), Integer(0)})
                .to_int64(),
            4);
  EXPECT_EQ(lv_model().column(4)->label, "Count");
  // Both this call and the next answer -1.
  EXPECT_EQ(call(src_, "of_registerreportcolumn",
                 {source, String("x"), String("X"), EnumValue(enum_alignment(), 0), Integer(-1)})
                .to_int64(),
            -1);
  EXPECT_EQ(call(src_, "of_registerreportcolumn", {source, String("nothing"), String("N")}).to_int64(), -1);
  // Unregistering one shifts the records behind it with the list's columns.
  EXPECT_EQ(call(src_, "of_unregisterreportcolumn", {Integer(1)}).to_int64(), 1);
  EXPECT_EQ(call(src_, "of_unregisterreportcolumn", {Integer(5)}).to_int64(), -1);
  Value first = create("n_cst_columnattrib");
  ASSERT_EQ(call(src_, "of_getcolumninfo", {Integer(1), Value::reference_to(first)}).to_int64(), 1);
  EXPECT_EQ(get(first, "is_columns").str(), "id");
  EXPECT_EQ(lv_model().column(1)->label, "Id");
}

TEST_F(LvsrvTest, AColumnTheListRefusesGetsNoRecord) {
  // A list class whose addcolumn succeeds only while ii_allowed is at least 1, using up one each
  // time; the registration spends the one it starts with on part_name.
  DeclaredClass refusing;
  refusing.name = "t_refusinglist";
  refusing.ancestor = "u_lvs";
  refusing.variables = {"integer ii_allowed = 1"};
  refusing.scripts = {
      {"function integer addcolumn(string as_label, alignment aal_align, integer ai_width)", [](Script& s) {
         Value& allowed = s.var("ii_allowed");
         // Once the allowance is used up it answers -1 without reaching the ancestor's addcolumn.
         if (allowed.to_int64() < 1) return s.answer(Integer(-1));
         // The count drops before the ancestor call, so every successful add uses up one
         // allowance.
         allowed = Integer(static_cast<int16_t>(allowed.to_int64() - 1));
         s.answer(s.call_ancestor("addcolumn", s.arg(1), s.arg(2), s.arg(3)));
       }}};
  rt().declare_class(refusing);
  Value lv = list_view("t_refusinglist");
  ASSERT_EQ(call(src_, "of_setrequestor", {lv}).to_int64(), 1);
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  // The list refuses qty, so no record exists for column 2.
  EXPECT_EQ(call(src_, "of_registerreportcolumn", {source_store(), String("qty")}).to_int64(), -1);
  Value record = create("n_cst_columnattrib");
  EXPECT_EQ(call(src_, "of_getcolumninfo", {Integer(2), Value::reference_to(record)}).to_int64(), -1);
  // Column 1 still names part_name and a later column lines up with its record.
  set_variable(lv.object(), "ii_allowed", Integer(1));
  EXPECT_EQ(call(src_, "of_registerreportcolumn", {source_store(), String("id")}).to_int64(), 2);
  ASSERT_EQ(call(src_, "of_getcolumninfo", {Integer(2), Value::reference_to(record)}).to_int64(), 1);
  EXPECT_EQ(get(record, "is_columns").str(), "id");
}

TEST_F(LvsrvTest, LabelsJoinTheReportTexts) {
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  Value source = source_store();
  // pic and qty join the label column; their texts follow the label, separated by tabs.
  call(src_, "of_registerreportcolumn", {source, String("pic")});
  call(src_, "of_registerreportcolumn", {source, String("qty")});
  struct Case {
    Value name, pic;
    const char* label;
  };
  const Case kCases[] = {
      {String("axle"), String("a.bmp"), "axle\ta.bmp\t7"},
      {String(""), String("b.bmp"), "b.bmp\t7"},   // a blank first text is replaced, not followed by a tab
      {String("  "), String("c.bmp"), "c.bmp\t7"},
      {String("dial"), Null(kTypeString), "dial\t\t7"},  // a null cell is an empty text
      {Null(kTypeString), String("e.bmp"), "e.bmp\t7"},
  };
  for (const Case& c : kCases) {
    // Each row uses a fresh one-row store, whose cells are set by setitem after of_setbase(true).
    Value ds = parts_store({"x"});
    call(ds, "of_setbase", {Boolean(true)});
    call(ds, "setitem", {Long(1), String("part_name"), c.name});
    call(ds, "setitem", {Long(1), String("pic"), c.pic});
    call(ds, "setitem", {Long(1), String("qty"), Long(7)});
    // The item structure is filled by reference, and its label is the joined text.
    Value item = rt().new_structure(rt().find_class("listviewitem"));
    ASSERT_EQ(call(src_, "of_setitemattributes", {ds, Long(1), Value::reference_to(item)}).to_int64(), 1);
    EXPECT_EQ(get(item, "label").str(), c.label);
  }
}

TEST_F(LvsrvTest, PicturesByNumberAndByNameAreNotAddedTwice) {
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  Value data = no("n_ds");
  ASSERT_EQ(call(src_, "of_retrieve", {args20(), Value::reference_to(data)}).to_int64(), 3);
  Value source = source_store();
  // Copies handed-out rows 1 to 3 into the source store, so refresh has rows to show.
  call(data, "rowscopy", {Long(1), Long(3), EnumValue(data::enum_rfbuffer(), 0), source, Long(1),
                          EnumValue(data::enum_rfbuffer(), 0)});
  EXPECT_EQ(call(src_, "of_setpicturecolumn", {String("pic")}).to_int64(), 1);
  // Here "2" names a column by its number, but for the x position column "10" is read as a name
  // and refused.
  EXPECT_EQ(call(src_, "of_setstatepicturecolumn", {String("2")}).to_int64(), 1);
  EXPECT_EQ(call(src_, "of_setoverlaypicturecolumn", {String("qty")}).to_int64(), 1);
  EXPECT_EQ(call(src_, "of_setxposcolumn", {String("10")}).to_int64(), -1);  // read as a column name
  EXPECT_EQ(call(src_, "of_setxposcolumn", {String("xpos")}).to_int64(), 1);
  EXPECT_EQ(call(src_, "of_setpicturecolumn", {String("nothing")}).to_int64(), -1);
  // 100 refreshes, each showing 3 items, still leave only two picture names in each list: a name
  // already present is not added again.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(refresh(), 3);
  const ListViewModel& m = lv_model();
  EXPECT_EQ(m.pictures(PictureList::kLarge), (std::vector<std::string>{"axle.bmp", "bell.bmp"}));
  EXPECT_EQ(m.pictures(PictureList::kSmall), (std::vector<std::string>{"axle.bmp", "bell.bmp"}));
  EXPECT_TRUE(m.pictures(PictureList::kState).empty());
  ASSERT_EQ(m.total_items(), 3);
  // Picture numbers index the picture list: item 2 uses the second picture, and item 3's null name
  // gives 0.
  EXPECT_EQ(m.item(2)->picture, 2);
  EXPECT_EQ(m.item(3)->picture, 0);  // null picture name: nothing added
  EXPECT_EQ(m.item(1)->state_picture, 2);
  EXPECT_EQ(m.item(2)->overlay, 2);  // 2.9 truncated
  EXPECT_EQ(m.item(3)->x, 30);
  EXPECT_EQ(m.item(1)->label, "axle");
}

TEST_F(LvsrvTest, KeysBindItemsToRowsWhateverTheDelimiter) {
  ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
  Value source = source_store();
  // Inserting three rows and deleting the first leaves two rows, and row 2's id is 3.
  for (int i = 0; i < 3; ++i) call(source, "insertrow", {Long(0)});
  call(source, "deleterow", {Long(1)});  // row ids no longer follow row numbers
  ASSERT_EQ(refresh(), 2);
  // Keys carry the row id, not the row number: row 2 encodes as id 3, ending in the default ";".
  Value key = call(src_, "of_encodekey", {source, Long(2)});
  EXPECT_EQ(key.str(), "qel_lvi_key=3;");
  struct Case {
    Value key;
    const char* digits;
  };
  // Decoding ignores case and spaces around "="; a blank or null key gives "!", "!" gives "", and
  // the name must start the text or follow a delimiter, which may be ";" or "|".
  const Case kCases[] = {{String("qel_lvi_key=3;"), "3"},    {String("QEL_LVI_KEY = 3;"), "3"},
                         {String("!"), ""},                  {String("   "), "!"},
                         {Null(kTypeString), "!"},           {String("abcqel_lvi_key=3;"), ""},
                         {String("abc;qel_lvi_key=3;"), "3"}, {String("x|qel_lvi_key=3|"), "3"}};
  for (const Case& c : kCases) EXPECT_EQ(call(src_, "of_decodekey", {c.key}).str(), c.digits) << c.key.str();
  // Row 3 is beyond the two rows and row 0 is not a row, so both encode as "!".
  EXPECT_EQ(call(src_, "of_encodekey", {source, Long(3)}).str(), "!");
  EXPECT_EQ(call(src_, "of_encodekey", {source, Long(0)}).str(), "!");
  // A delimiter changed after the keys were written: the old keys still name their rows.
  ASSERT_EQ(call(src_, "of_setdelimiter", {String("|")}).to_int64(), 1);
  EXPECT_EQ(call(src_, "of_decodekey", {key}).str(), "3");
  EXPECT_EQ(call(src_, "of_encodekey", {source, Long(2)}).str(), "qel_lvi_key=3|");
  // of_getindex finds item 2 for row 2, and row 0 gives -1.
  EXPECT_EQ(call(src_, "of_getindex", {Long(2)}).to_int64(), 2);
  EXPECT_EQ(call(src_, "of_getindex", {Long(0)}).to_int64(), -1);
  Value store = no("n_ds");
  Value row = Long(0);
  // Item 2 maps back, through the references, to the source store object and row 2.
  EXPECT_EQ(call(src_, "of_getdatarow", {Integer(2), Value::reference_to(store), Value::reference_to(row)}).to_int64(),
            1);
  EXPECT_EQ(row.to_int64(), 2);
  EXPECT_EQ(store.object(), source.object());
  // Item 0 maps to nothing and answers -1.
  EXPECT_EQ(call(src_, "of_getdatarow", {Integer(0), Value::reference_to(store), Value::reference_to(row)}).to_int64(),
            -1);
}

TEST_F(LvsrvTest, UndoStateAndConfirmation) {
  // A fresh service cannot undo, and of_setundo refuses a null.
  EXPECT_FALSE(call(src_, "of_canundo").as_bool());
  EXPECT_EQ(call(src_, "of_setundo", {Null(kTypeBoolean)}).to_int64(), -1);
  EXPECT_EQ(call(src_, "of_setundo", {Boolean(true)}).to_int64(), 1);
  // Set directly; of_canundo answers true only while undo is on and an undo type is set.
  set_variable(src_.object(), "is_undotype", String("Insert"));
  EXPECT_TRUE(call(src_, "of_canundo").as_bool());
  call(src_, "of_setundo", {Boolean(false)});
  EXPECT_FALSE(call(src_, "of_canundo").as_bool());  // hidden, not cleared
  // Turning undo back on makes it answer true again, so the type was kept.
  call(src_, "of_setundo", {Boolean(true)});
  EXPECT_TRUE(call(src_, "of_canundo").as_bool());
  // of_refresh clears the pending undo.
  EXPECT_EQ(call(src_, "of_refresh").to_int64(), 1);
  EXPECT_FALSE(call(src_, "of_canundo").as_bool());
  EXPECT_EQ(call(src_, "of_setconfirmondelete", {Boolean(true)}).to_int64(), 1);
  EXPECT_TRUE(call(src_, "of_confirmondelete").as_bool());
  // While undoing, of_confirmondelete answers false, but of_isconfirmondelete still reports the
  // setting.
  set_variable(src_.object(), "ib_isundoing", Boolean(true));
  EXPECT_FALSE(call(src_, "of_confirmondelete").as_bool());
  EXPECT_TRUE(call(src_, "of_isconfirmondelete").as_bool());
}

}  // namespace
}  // namespace qmrt::testing

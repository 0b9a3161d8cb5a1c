// The data store n_ds through the runtime: its dataobject and item properties,
// getters and setters, statuses, retrieval and update through n_tr with the
// dberror event, pending edits, imports, the base service inv_base, whole-row
// data from objects, and definitions created from text.
#include <gtest/gtest.h>

#include <fstream>

#include "host/data/store/data_objects.h"
#include "host/data/store/data_settings.h"
#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// The parts definition most tests load. Its five columns run id, part_name, price, made, weight,
// so the column numbers used below follow that order; the text and the compute take no number. The
// hidden compute appends '!' to part_name. Retrieval binds one long argument to :low, so
// retrieve(0) reads both seeded rows and retrieve(2) reads only the second.
const char* kParts = R"json({"objects": [
    {"type": "text", "name": "id_t", "text": "Part No.", "band": "header"},
    {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "part_name", "coltype": "char(20)", "update": true, "header": "Part~r~nName"},
    {"type": "compute", "name": "label", "expression": "part_name + '!'", "visible": "0"},
    {"type": "column", "name": "price", "coltype": "decimal(2)", "update": true},
    {"type": "column", "name": "made", "coltype": "datetime", "update": true},
    {"type": "column", "name": "weight", "coltype": "number", "band": "summary"}],
  "retrieve": {"sql": "SELECT id, part_name, price, made, weight FROM parts WHERE id >= :low ORDER BY id",
               "arguments": [{"name": "low", "type": "long"}]},
  "update": {"table": "parts"}})json";

// The helpers build a store from kParts, a connected transaction over seeded data, and item
// statuses. Each test makes its own objects from them, so no state passes between tests.
class NdsTest : public RuntimeTest {
 protected:
  // The error text goes by reference so that a failed create prints the message the store wrote
  // into it.
  Value parts() {
    Value ds = create("n_ds");
    Value err = String("");
    EXPECT_EQ(call(ds, "create", {String(kParts), Value::reference_to(err)}).as_int16(), 1) << err.str();
    return ds;
  }
  // A connected n_tr on the runtime's database, with the parts table.
  Value database() {
    Value tr = create("n_tr");
    call(tr, "of_connect");
    // The NOT NULL on part_name is what the dberror test breaks on purpose.
    call(tr, "executeimmediate",
         {String("CREATE TABLE parts (id INTEGER PRIMARY KEY, part_name TEXT NOT NULL, "
                 "price NUMERIC, made DATETIME, weight REAL)")});
    // Row 1 fills every column. Row 2 leaves price, made and weight null, and the getters and
    // of_getitem cases read those nulls back.
    call(tr, "executeimmediate",
         {String("INSERT INTO parts VALUES (1, 'axle', 10.5, '2031-12-24 08:00:00', 2.5), "
                 "(2, 'bell', NULL, NULL, NULL)")});
    // The commit keeps the seeded rows out of the of_rollback calls that close several tests.
    call(tr, "commit");
    return tr;
  }
  // Reads getitemstatus in buffer 0 unless told otherwise. The tests pass column 0 here and read
  // the answer as the row's status.
  Value status(Value ds, int64_t row, int col, int16_t buffer = 0) {
    return call(ds, "getitemstatus", {Long(row), Integer(col), EnumValue(data::enum_rfbuffer(), buffer)});
  }
  // Answers only the status word the call reports, not the call's result, so a test can check that
  // a property access failed.
  int run(const Value& target, std::string_view fn, std::vector<Value> args = {}) {
    int st = 0;
    call(target, fn, std::move(args), &st);
    return st;
  }
};

TEST_F(NdsTest, DataObjectPropertyLoadsANamedDefinition) {
  // A script class that assigns dataobject through its argument's storage and reads it back. This
  // drives the property's setter and getter the way script code does, not as direct method calls.
  DeclaredClass dc;
  dc.name = "t_user";
  dc.ancestor = "nonvisualobject";
  dc.scripts = {{"function string of_use(n_ds ads, string as_name)", [](Script& s) {
                   s.set(s.arg_storage(1), "dataobject", s.arg(2));  // as a script assigns the property
                   s.answer(s.get(s.arg(1), "dataobject"));
                 }}};
  rt().declare_class(dc);
  Value user = create("t_user");
  Value ds = create("n_ds");
  EXPECT_EQ(call(ds, "__get_attribute_dataobject").str(), "");
  EXPECT_EQ(call(user, "of_use", {ds, String("d_mruservice")}).str(), "d_mruservice");
  EXPECT_EQ(call(ds, "insertrow", {Long(0)}).as_int32(), 1);
  EXPECT_EQ(call(ds, "getitemstring", {Long(1), Integer(6)}).str(), "");
  // The application's own definitions come first.
  TempDir dir;
  // Written under the same name as the definition loaded above, but holding one column and two
  // stored rows, so the test can tell which of the two definitions is loaded.
  std::ofstream(dir.file("d_mruservice.json"))
      << R"({"objects": [{"type": "column", "name": "only", "coltype": "long"}],
                                                      "data": [[1], [2]]})";
  // The folder is added after the first load. The next assignment looks the name up again, and the
  // upper-case name still finds this lower-case file.
  rt().service<data::DefinitionRegistry>().add_folder(dir.path().string());
  EXPECT_EQ(call(user, "of_use", {ds, String("D_MRUSERVICE")}).str(), "D_MRUSERVICE");
  EXPECT_EQ(call(ds, "rowcount").as_int32(), 2);  // its stored rows
  EXPECT_EQ(call(ds, "getitemnumber", {Long(2), String("only")}).as_double(), 2.0);
  // An unknown name is kept without a definition; "" clears.
  EXPECT_EQ(call(user, "of_use", {ds, String("d_nosuch")}).str(), "d_nosuch");
  EXPECT_EQ(call(ds, "insertrow", {Long(0)}).as_int32(), -1);
  EXPECT_EQ(call(user, "of_use", {ds, String("")}).str(), "");
}

// Checks the item and data properties against one inserted row.
TEST_F(NdsTest, ItemPropertyReadsAndWritesTypedValuesOfExistingRows) {
  Value ds = parts();
  call(ds, "insertrow", {Long(0)});
  // Arguments are column name, row, then value; an accepted write answers 1.
  EXPECT_EQ(call(ds, "__set_attribute_item", {String("part_name"), Long(1), String("cog")}).as_int16(), 1);
  // The column name matches in any case, and the double is stored as the decimal column's type,
  // which reads back as 2.25.
  call(ds, "__set_attribute_item", {String("PRICE"), Long(1), Double(2.25)});
  Value price = call(ds, "__get_attribute_item", {String("price"), Long(1)});
  EXPECT_EQ(price.type(), kTypeDecimal);
  EXPECT_EQ(decimal_to_text(price.as_decimal()), "2.25");
  Value made = call(ds, "__get_attribute_item", {String("made"), Long(1)});
  EXPECT_EQ(made.type(), kTypeDateTime);
  EXPECT_TRUE(made.is_null());
  // The data property takes row then column number; column 2 is part_name.
  EXPECT_EQ(call(ds, "__get_attribute_data", {Long(1), Integer(2)}).str(), "cog");
  call(ds, "__set_attribute_data", {Long(1), Integer(1), Long(42)});
  EXPECT_EQ(call(ds, "getitemnumber", {Long(1), String("id")}).as_double(), 42.0);
  // A row or column that is not there, or a value the column cannot take, fails the caller.
  EXPECT_LT(run(ds, "__get_attribute_item", {String("price"), Long(2)}), 0);
  EXPECT_LT(run(ds, "__get_attribute_item", {String("label"), Long(1)}), 0);
  EXPECT_LT(run(ds, "__set_attribute_item", {String("id"), Long(0), Long(1)}), 0);
  EXPECT_LT(run(ds, "__set_attribute_item", {String("id"), Long(1), String("x")}), 0);
}

TEST_F(NdsTest, GettersAnswerEachTypeAndDefaultsForRowsThatAreNotThere) {
  Value ds = parts();
  // One tab-separated line fills the five columns in definition order and answers 1 row.
  ASSERT_EQ(call(ds, "importstring", {String("7\tgear\t3.10\t2031-12-24 18:30:00.5\t1.25")}).as_int32(), 1);
  struct Case {
    const char* fn;
    Value column;
    std::string expected;  // as the value's text
  };
  // Turns each answer into text so that one table can check every type. A type with no case here
  // shows "?", which matches no expected value.
  auto show = [](const Value& v) -> std::string {
    if (v.is_null()) return "null";
    switch (v.type()) {
      case kTypeString:
        return std::string(v.str());
      case kTypeDouble:
        return std::to_string(v.as_double());
      case kTypeDecimal:
        return decimal_to_text(v.as_decimal());
      case kTypeDate:
        return date_text(v.as_date());
      case kTypeTime:
        return time_text(v.as_time());
      case kTypeDateTime:
        return datetime_text(v.as_datetime());
      default:
        return "?";
    }
  };
  // Each getter is called with a column name or a column number. The second call adds buffer 0 and
  // true to ask for the original value, which the test expects to equal the current one because
  // the imported row was never edited.
  const Case kCases[] = {
      {"getitemstring", String("part_name"), "gear"},
      {"getitemstring", Integer(3), "3.10"},
      {"getitemstring", String("made"), "2031-12-24 18:30:00.500000"},
      {"getitemnumber", String("weight"), std::to_string(1.25)},
      {"getitemnumber", Integer(1), std::to_string(7.0)},
      {"getitemdecimal", String("price"), "3.10"},
      {"getitemdate", String("made"), "2031-12-24"},
      {"getitemtime", String("made"), "18:30:00.500000"},
      {"getitemdatetime", Integer(4), "2031-12-24 18:30:00.500000"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(show(call(ds, c.fn, {Long(1), c.column})), c.expected) << c.fn;
    EXPECT_EQ(show(call(ds, c.fn, {Long(1), c.column, EnumValue(data::enum_rfbuffer(), 0), Boolean(true)})),
              c.expected)
        << c.fn << " original";
  }
  // Defaults for reads that find nothing: a missing row gives "", an unknown column gives 0, row 0
  // gives the date 1900-01-01, and a null row number gives null.
  EXPECT_EQ(show(call(ds, "getitemstring", {Long(2), String("part_name")})), "");
  EXPECT_EQ(show(call(ds, "getitemnumber", {Long(1), String("nosuch")})), std::to_string(0.0));
  EXPECT_EQ(show(call(ds, "getitemdate", {Long(0), Integer(4)})), "1900-01-01");
  EXPECT_EQ(show(call(ds, "getitemstring", {Null(kTypeLong), Integer(2)})), "null");
  call(ds, "setitem", {Long(1), String("part_name"), String("wheel")});
  call(ds, "setitem", {Long(1), Integer(2), String("rim")});
  // Column 9 lies past the five columns, and "x" cannot go into the long id; both calls answer -1.
  EXPECT_EQ(call(ds, "setitem", {Long(1), Integer(9), String("x")}).as_int16(), -1);
  EXPECT_EQ(call(ds, "setitem", {Long(1), String("id"), String("x")}).as_int16(), -1);
  EXPECT_EQ(show(call(ds, "getitemstring", {Long(1), Integer(2)})), "rim");
}

TEST_F(NdsTest, StatusesRowIdsAndBuffersThroughTheRuntime) {
  Value ds = parts();
  Value tr = database();
  // The store must take the transaction before retrieve can run.
  ASSERT_EQ(call(ds, "of_settransobject", {tr}).as_int16(), 1);
  ASSERT_EQ(call(ds, "retrieve", {Long(0)}).as_int32(), 2);
  // Rows read from the database start with status 0. One setitem raises both the row status and
  // the price column's status to 1.
  uint16_t st = enum_rfitemstatus();
  EXPECT_EQ(status(ds, 1, 0).type(), st);
  EXPECT_EQ(status(ds, 1, 0).enum_value(), 0);
  call(ds, "setitem", {Long(1), String("price"), Long(11)});
  EXPECT_EQ(status(ds, 1, 0).enum_value(), 1);
  EXPECT_EQ(
      call(ds, "getitemstatus", {Long(1), String("price"), EnumValue(data::enum_rfbuffer(), 0)}).enum_value(),
      1);
  EXPECT_EQ(call(ds, "modifiedcount").as_int32(), 1);
  // The pair of calls that leaves every row NotModified.
  call(ds, "setitemstatus", {Long(1), Integer(0), EnumValue(data::enum_rfbuffer(), 0), EnumValue(st, 1)});
  call(ds, "setitemstatus", {Long(1), Integer(0), EnumValue(data::enum_rfbuffer(), 0), EnumValue(st, 0)});
  EXPECT_EQ(call(ds, "modifiedcount").as_int32(), 0);
  // A null status is refused with -1.
  EXPECT_EQ(call(ds, "setitemstatus", {Long(1), Integer(0), EnumValue(data::enum_rfbuffer(), 0), Null(st)})
                .as_int16(),
            -1);
  // The row id follows a row when it is deleted. Afterwards the primary buffer no longer has it
  // (0), and buffer 1 holds it as row 1.
  int32_t id = call(ds, "getrowidfromrow", {Long(2)}).as_int32();
  EXPECT_GT(id, 0);
  EXPECT_EQ(call(ds, "deleterow", {Long(2)}).as_int16(), 1);
  EXPECT_EQ(call(ds, "getrowfromrowid", {Long(id)}).as_int32(), 0);
  EXPECT_EQ(call(ds, "getrowfromrowid", {Long(id), EnumValue(data::enum_rfbuffer(), 1)}).as_int32(), 1);
  EXPECT_EQ(call(ds, "getrowidfromrow", {Long(1), EnumValue(data::enum_rfbuffer(), 1)}).as_int32(), id);
  EXPECT_EQ(call(ds, "deletedcount").as_int32(), 1);
  EXPECT_EQ(call(ds, "filteredcount").as_int32(), 0);
  // Discarding the row from buffer 1 drops it from the deleted count, so it will not be part of
  // the next update.
  EXPECT_EQ(call(ds, "rowsdiscard", {Long(1), Long(1), EnumValue(data::enum_rfbuffer(), 1)}).as_int16(), 1);
  EXPECT_EQ(call(ds, "deletedcount").as_int32(), 0);
  EXPECT_EQ(call(ds, "reset").as_int16(), 1);
  EXPECT_EQ(call(ds, "rowcount").as_int32(), 0);
}

TEST_F(NdsTest, RetrieveAndUpdateGoThroughTheTransaction) {
  Value tr = database();
  Value ds = parts();
  EXPECT_EQ(call(ds, "retrieve", {Long(0)}).as_int32(), -1);  // no transaction yet
  // Another n_ds is refused as a transaction.
  EXPECT_EQ(call(ds, "of_settransobject", {create("n_ds")}).as_int16(), -1);
  ASSERT_EQ(call(ds, "of_settransobject", {tr}).as_int16(), 1);
  // Only id 2 meets id >= 2.
  EXPECT_EQ(call(ds, "retrieve", {Long(2)}).as_int32(), 1);
  EXPECT_EQ(get(tr, "sqlcode").as_int32(), 0);
  // An argument past the one the definition declares is accepted and ignored.
  EXPECT_EQ(call(ds, "retrieve", {Long(0), String("ignored")}).as_int32(), 2);
  call(ds, "setitem", {Long(2), String("part_name"), String("buzzer")});
  // insertrow(0) answers the new row's number.
  int64_t row = call(ds, "insertrow", {Long(0)}).as_int32();
  call(ds, "setitem", {Long(row), String("id"), Long(3)});
  call(ds, "setitem", {Long(row), String("part_name"), String("chain")});
  call(ds, "deleterow", {Long(1)});
  // Writes the edit to bell, the new chain row and the axle deletion. After the update both counts
  // are 0.
  EXPECT_EQ(call(ds, "update").as_int16(), 1);
  EXPECT_EQ(call(tr, "of_commit").as_int16(), 0);
  EXPECT_EQ(call(ds, "modifiedcount").as_int32() + call(ds, "deletedcount").as_int32(), 0);
  // A second store reads the table back to confirm what the update wrote.
  Value check = parts();
  call(check, "settransobject", {tr});
  EXPECT_EQ(call(check, "retrieve", {Long(0)}).as_int32(), 2);
  EXPECT_EQ(call(check, "getitemstring", {Long(1), String("part_name")}).str(), "buzzer");
  EXPECT_EQ(call(check, "getitemstring", {Long(2), String("part_name")}).str(), "chain");
  // Without reset the flags stay; resetupdate clears them.
  call(check, "setitem", {Long(1), Integer(2), String("bell")});
  // The second argument false keeps the modified flags after the write.
  EXPECT_EQ(call(check, "update", {Boolean(true), Boolean(false)}).as_int16(), 1);
  EXPECT_EQ(call(check, "modifiedcount").as_int32(), 1);
  EXPECT_EQ(call(check, "resetupdate").as_int16(), 1);
  EXPECT_EQ(call(check, "modifiedcount").as_int32(), 0);
  call(tr, "of_commit");
}

TEST_F(NdsTest, AFailingStatementTriggersDberrorWithTheDatabasesMessage) {
  std::string seen;
  DeclaredClass dc;
  dc.name = "t_ds";
  dc.ancestor = "n_ds";
  // The event records the message text and row number and answers 1.
  dc.scripts = {
      {"event long dberror(long sqldbcode, string sqlerrtext, string sqlsyntax, rfbuffer buffer, long row)",
       [&](Script& s) {
         seen = std::string(s.arg(2).str()) + " | row " + std::to_string(s.arg(5).as_int32());
         s.answer(Long(1));
       }}};
  rt().declare_class(dc);
  Value tr = database();
  Value ds = create("t_ds");
  Value err = String("");
  call(ds, "create", {String(kParts), Value::reference_to(err)});
  call(ds, "of_settransobject", {tr});
  call(ds, "retrieve", {Long(0)});
  // Nulling part_name on row 2 makes the update fail with the database's constraint error.
  call(ds, "setitem", {Long(2), String("part_name"), Null(kTypeString)});  // NOT NULL
  EXPECT_EQ(call(ds, "update").as_int16(), -1);
  EXPECT_NE(seen.find("NOT NULL"), std::string::npos) << seen;
  EXPECT_NE(seen.find("row 2"), std::string::npos) << seen;
  // The transaction carries the failure too: its sqlcode and sqlerrtext.
  EXPECT_EQ(get(tr, "sqlcode").as_int32(), -1);
  EXPECT_NE(get(tr, "sqlerrtext").str().find("NOT NULL"), std::string_view::npos);
  call(tr, "of_rollback");
}

TEST_F(NdsTest, AnInvalidPendingEditFailsTheUpdateAndNamesColumnAndRow) {
  Value tr = database();
  Value ds = parts();
  call(ds, "of_settransobject", {tr});
  call(ds, "retrieve", {Long(0)});
  EXPECT_EQ(call(ds, "settext", {String("x")}).as_int16(), -1);  // no current item
  call(ds, "setrow", {Long(2)});
  call(ds, "setcolumn", {String("made")});
  // The text is not a valid date but is still accepted as a pending edit, and gettext answers it.
  EXPECT_EQ(call(ds, "settext", {String("the day after")}).as_int16(), 1);
  EXPECT_EQ(call(ds, "gettext").str(), "the day after");
  // With its second argument true, update validates the pending text first and fails. accepttext
  // then fails too, and the current row and column stay on the bad item so they can be named.
  EXPECT_EQ(call(ds, "update", {Boolean(true), Boolean(true)}).as_int16(), -1);
  EXPECT_EQ(call(ds, "accepttext").as_int16(), -1);
  EXPECT_EQ(call(ds, "getcolumnname").str(), "made");
  EXPECT_EQ(call(ds, "getcolumn").as_int16(), 4);
  EXPECT_EQ(call(ds, "getrow").as_int32(), 2);
  // A valid text replaces the pending one, and the next update accepts it and writes it.
  call(ds, "settext", {String("2032-01-01 12:00:00")});
  EXPECT_EQ(call(ds, "update").as_int16(), 1);
  EXPECT_EQ(call(ds, "getitemstring", {Long(2), String("made")}).str(), "2032-01-01 12:00:00");
  call(tr, "of_rollback");
}

TEST_F(NdsTest, ImportStringAndFileAnswerRowsOrNegativeCodes) {
  TempDir dir;
  // Two lines, one ending in \n and one in \r\n, each filling only id and part_name.
  std::ofstream(dir.file("rows.txt")) << "1\tone\n2\ttwo\r\n";
  std::ofstream(dir.file("empty.txt")) << "";
  Value ds = parts();
  struct Case {
    const char* fn;
    Value arg;
    int32_t result;
  };
  // Results by case: an empty file or string gives -1, a missing file -5, a null name -3, and a
  // text that cannot go into a column -4.
  const Case kCases[] = {
      {"importfile", String(dir.file("rows.txt")), 2},
      {"importfile", String(dir.file("empty.txt")), -1},
      {"importfile", String(dir.file("missing.txt")), -5},
      {"importfile", Null(kTypeString), -3},
      {"importstring", String("3\tthree"), 1},
      {"importstring", String("x\tbad"), -4},
      {"importstring", String(""), -1},
  };
  for (const auto& c : kCases) EXPECT_EQ(call(ds, c.fn, {c.arg}).as_int32(), c.result) << c.fn;
  // 2 rows from the file plus 1 from the string; the failing imports add no row.
  EXPECT_EQ(call(ds, "rowcount").as_int32(), 3);
  EXPECT_EQ(status(ds, 3, 0).enum_value(), 3);  // NewModified
}

TEST_F(NdsTest, BaseServiceAnswersItemsHeadersAndObjects) {
  Value ds = parts();
  // Turning the service on answers 1, and turning it on again answers 0.
  EXPECT_EQ(call(ds, "of_setbase", {Boolean(true)}).as_int16(), 1);
  EXPECT_EQ(call(ds, "of_setbase", {Boolean(true)}).as_int16(), 0);
  Value base = get(ds, "inv_base");
  ASSERT_TRUE(is_valid(base));
  EXPECT_EQ(base.object()->cls->name, "n_cst_dssrv");
  // Row 1 is imported with every column set. Row 2 is a new empty row. Row 3 does not exist.
  call(ds, "importstring", {String("5\tpin\t0.10\t2031-01-02 03:04:05.000006\t0.1")});
  call(ds, "insertrow", {Long(0)});
  struct Case {
    int64_t row;
    const char* column;
    const char* text;  // nullptr: a null text
  };
  const Case kCases[] = {
      {1, "id", "5"},       {1, "price", "0.10"},  {1, "made", "2031-01-02 03:04:05.000006"},
      {1, "weight", "0.1"}, {2, "price", nullptr}, {3, "id", ""},
      {1, "nosuch", ""},    {1, "label", "pin!"},  {2, "label", nullptr},  // a computed field's value
      {3, "label", ""},
  };
  for (const auto& c : kCases) {
    Value v = call(base, "of_getitem", {Long(c.row), String(c.column)});
    if (!c.text) {
      EXPECT_TRUE(v.is_null()) << c.column;
    } else {
      EXPECT_EQ(v.str(), c.text) << c.row << " " << c.column;
    }
  }
  EXPECT_EQ(call(ds, "getitemstring", {Long(1), String("label")}).str(), "pin!");
  EXPECT_TRUE(call(ds, "getitemnumber", {Long(1), String("label")}).is_null());  // a text is no number
  // The column header comes from its definition. The id column falls back to the id_t text, and
  // price, with neither, is answered as Price.
  EXPECT_EQ(call(base, "of_getheadername", {String("part_name")}).str(), "Part Name");
  EXPECT_EQ(call(base, "of_getheadername", {String("id")}).str(), "Part No.");
  EXPECT_EQ(call(base, "of_getheadername", {String("price")}).str(), "Price");
  Value names = ArrayValue(Array(kTypeString));
  // Answers how many objects match and fills names by reference.
  EXPECT_EQ(call(base, "of_getobjects", {Value::reference_to(names), String("*"), String("*"), Boolean(true)})
                .as_int16(),
            6);
  std::vector<std::string> got;
  for (const auto& v : names.array()->items()) got.push_back(std::string(v.str()));
  // In definition order; the hidden computed field is left out.
  EXPECT_EQ(got, (std::vector<std::string>{"id_t", "id", "part_name", "price", "made", "weight"}));
  // Of the five columns, weight is in the summary band, which leaves 4 in detail.
  EXPECT_EQ(call(base, "of_getobjects",
                 {Value::reference_to(names), String("column"), String("detail"), Boolean(false)})
                .as_int16(),
            4);
  // The hidden compute is counted when the fourth argument is false.
  EXPECT_EQ(call(base, "of_getobjects",
                 {Value::reference_to(names), String("compute"), String("*"), Boolean(false)})
                .as_int16(),
            1);
  // The service ends with its store.
  rt().destroy_object(ds.object());
  EXPECT_FALSE(is_valid(base));
  Value other = parts();
  call(other, "of_setbase", {Boolean(true)});
  Value other_base = get(other, "inv_base");
  // false ends the service and invalidates its object. A null argument answers -1.
  EXPECT_EQ(call(other, "of_setbase", {Boolean(false)}).as_int16(), 1);
  EXPECT_FALSE(is_valid(other_base));
  EXPECT_EQ(call(other, "of_setbase", {Null(kTypeBoolean)}).as_int16(), -1);
}

TEST_F(NdsTest, DataFromObjectsFillsRowsFieldByField) {
  DeclaredClass rec;
  rec.name = "t_part";
  rec.ancestor = "nonvisualobject";
  // Three fields on the record class: l_id, s_name and dc_price.
  rec.variables = {"long l_id", "string s_name", "decimal dc_price"};
  rt().declare_class(rec);
  Value ds = parts();
  call(ds, "importstring", {String("1\told")});
  // The array's element type is the quillobject class, while its members are t_part objects.
  Array objects(rt().find_class("quillobject")->type_word());
  for (int i = 0; i < 2; ++i) {
    Value o = create("t_part");
    Object* obj = o.object();
    obj->vars[static_cast<size_t>(obj->cls->variable_position("l_id"))] = Long(10 + i);
    obj->vars[static_cast<size_t>(obj->cls->variable_position("s_name"))] = String(i ? "second" : "first");
    objects.push_back(o);
  }
  // Each object becomes one row, replacing the imported row, so rowcount answers 2, not 3. l_id
  // fills id and s_name fills part_name. dc_price is never assigned, so price reads "0".
  EXPECT_EQ(call(ds, "__set_attribute_data", {ArrayValue(std::move(objects))}).as_int16(), 1);
  EXPECT_EQ(call(ds, "rowcount").as_int32(), 2);
  EXPECT_EQ(call(ds, "getitemstring", {Long(1), String("part_name")}).str(), "first");
  EXPECT_EQ(call(ds, "getitemnumber", {Long(2), String("id")}).as_double(), 11.0);
  EXPECT_EQ(call(ds, "getitemstring", {Long(2), String("price")}).str(), "0");
}

TEST_F(NdsTest, CreateReplacesTheDefinitionAndSyntaxAnswersIt) {
  Value ds = create("n_ds");
  call(ds, "__set_attribute_dataobject", {String("d_mruservice")});
  Value err = String("");
  // A definition with an empty objects list is refused with a message, and the store keeps its
  // earlier definition.
  EXPECT_EQ(call(ds, "create", {String("{\"objects\": []}"), Value::reference_to(err)}).as_int16(), -1);
  EXPECT_NE(err.str(), "");
  EXPECT_EQ(call(ds, "__get_attribute_dataobject").str(), "d_mruservice");  // unchanged
  // The syntax text recreates an equal definition. The copy made from it has no dataobject name.
  std::string syntax(call(ds, "__get_attribute_syntax").str());
  Value copy = create("n_ds");
  EXPECT_EQ(call(copy, "create", {String(syntax), Value::reference_to(err)}).as_int16(), 1);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(call(copy, "__get_attribute_dataobject").str(), "");
  EXPECT_EQ(call(copy, "__get_attribute_syntax").str(), syntax);
  // A store with no definition answers empty syntax.
  EXPECT_EQ(call(create("n_ds"), "__get_attribute_syntax").str(), "");
}

TEST_F(NdsTest, AppendModeAndTheEventsTheUnitOfWorkTriggers) {
  Value tr = database();
  Value ds = parts();
  call(ds, "of_settransobject", {tr});
  // In append mode, retrieve adds rows instead of replacing them. retrieve(1) answers 2, its own
  // rows, while rowcount answers 3.
  EXPECT_EQ(call(ds, "of_setappend", {Boolean(true)}).as_int16(), 1);
  EXPECT_TRUE(call(ds, "of_isappend").as_bool());
  call(ds, "retrieve", {Long(2)});
  EXPECT_EQ(call(ds, "retrieve", {Long(1)}).as_int32(), 2);
  EXPECT_EQ(call(ds, "rowcount").as_int32(), 3);
  EXPECT_EQ(call(ds, "of_setappend", {Null(kTypeBoolean)}).as_int16(), -1);
  // Neither event has a script, so calling it by name answers kStatusUnscriptedEvent.
  for (const char* ev : {"ue_validation", "ue_updateprep"})
    EXPECT_EQ(rt().call_name(ds.object(), ScriptKind::kEvent, ev, nullptr, 0), kStatusUnscriptedEvent) << ev;
}

}  // namespace
}  // namespace qmrt::testing

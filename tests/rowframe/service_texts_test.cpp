// The exact filter, find, sort, Describe and Modify texts the library's services
// write, run through n_ds and the Rowframe control on the library's own
// definitions: each is accepted and answers what its service relies on.
#include <gtest/gtest.h>

#include "host/data/store/data_objects.h"
#include "host/data/store/definition_registry.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// The helpers drive the script-facing methods through call(), the way the library's services use
// them.
class ServiceTextsTest : public RuntimeTest {
 protected:
  // An n_ds on a named definition with rows imported as TAB-separated lines.
  Value store(const char* dataobject, const char* rows = nullptr) {
    Value ds = create("n_ds");
    call(ds, "__set_attribute_dataobject", {String(dataobject)});
    if (rows) {
      // The import must report at least one row.
      EXPECT_GT(call(ds, "importstring", {String(rows)}).as_int32(), 0);
    }
    return ds;
  }
  std::string describe(const Value& ds, const std::string& path) {
    return std::string(call(ds, "describe", {String(path)}).str());
  }
  int filter(const Value& ds, const std::string& text) {
    int16_t set = call(ds, "setfilter", {String(text)}).as_int16();
    // Filter runs only when setfilter accepted the text; otherwise setfilter's own answer comes
    // back, so a refused text reads as a result other than 1.
    return set == 1 ? call(ds, "filter").as_int16() : set;
  }
  int64_t find(const Value& ds, const std::string& text, int64_t start, int64_t end) {
    // The range goes in as Long values, so start and end are narrowed to int32.
    return call(ds, "find",
                {String(text), Long(static_cast<int32_t>(start)), Long(static_cast<int32_t>(end))})
        .as_int32();
  }
  std::string column(const Value& ds, const char* name) {
    std::string all;
    // Only the rows in view are read; filtered rows do not appear in the joined list.
    int32_t n = call(ds, "rowcount").as_int32();
    for (int32_t r = 1; r <= n; ++r) {
      if (r > 1) all += ",";
      all += std::string(call(ds, "getitemstring", {Long(r), String(name)}).str());
    }
    return all;
  }
};

TEST_F(ServiceTextsTest, TheRightsListFiltersFindsAndRestoresItsFilter) {
  // Six rows, five of them for w_main; cb_ok appears twice for w_main, with priorities 2 and 1.
  Value items = store("d_qelsecurity_controllist",
                      "w_main\tcb_ok\tD\t2\nw_main\tcb_ok\tE\t1\nw_main\trf_1.emp_id\tD\t1\n"
                      "w_main\trf_1.salary\tI\t1\nw_other\tcb_ok\tI\t1\nw_main\tuo_1.rf_10.x\tE\t1");
  // No setsort has been called, so the sort in force is the definition's.
  EXPECT_EQ(call(items, "sort").as_int16(), 1);  // the definition's "control A, priority A"
  EXPECT_EQ(describe(items, "Rowframe.Table.Filter"), "");
  // With no filter set, the described filter is ""; setting it back is accepted and leaves every
  // row in view.
  EXPECT_EQ(filter(items, describe(items, "Rowframe.Table.Filter")), 1);  // restoring "no filter"
  struct Case {
    const char* filter;  // nullptr: keep the one in force
    const char* find;
    int64_t found;       // row found from 0 to the row count
    const char* status;  // of the row found
    int32_t rows;        // in view
  } const kCases[] = {
      {"window='w_main'", "window=\"w_main\" AND control=\"cb_ok\"", 1, "E", 5},
      {nullptr, "window=\"w_main\" AND control=\"rf_1.salary\"", 4, "I", 5},
      {nullptr, "window=\"w_main\" AND control=\"nosuch\"", 0, nullptr, 5},
      {"window=\"w_main\" AND control=\"cb_ok\"", "window=\"w_main\" AND control=\"cb_ok\"", 1, "E", 2},
      {"window=\"w_main\" AND pos(control, \"rf_1\") > 0", "window=\"w_main\" AND control=\"rf_1.emp_id\"", 1,
       "D", 3},
      {"window='w_other'", "window=\"w_other\" AND control=\"cb_ok\"", 1, "I", 1},
      {"window='nosuch'", "window=\"nosuch\" AND control=\"cb_ok\"", 0, nullptr, 0},
  };
  for (const auto& c : kCases) {
    if (c.filter) {
      EXPECT_EQ(filter(items, c.filter), 1) << c.filter;
      // The text is described back exactly as it was set.
      EXPECT_EQ(describe(items, "Rowframe.Table.Filter"), c.filter);
      // The expected row numbers assume this order, so each new filter is followed by a sort.
      call(items, "sort");
    }
    int32_t rows = call(items, "rowcount").as_int32();
    EXPECT_EQ(rows, c.rows) << c.find;
    int64_t row = find(items, c.find, 0, rows);
    EXPECT_EQ(row, c.found) << c.find;
    if (c.status) {
      EXPECT_EQ(call(items, "getitemstring", {Long(static_cast<int32_t>(row)), String("status")}).str(),
                c.status);
    }
  }
  // A name with a double quote in it makes the search text no expression.
  EXPECT_LT(find(items, "window=\"w_main\" AND control=\"cb\"ok\"", 0, 5), 0);
  // The saved filter goes back in place.
  filter(items, "window='w_main'");
  // The filter text described after filtering is enough to put the same filter back later.
  std::string saved = describe(items, "Rowframe.Table.Filter");
  EXPECT_EQ(filter(items, "window=\"w_main\" AND control=\"cb_ok\""), 1);
  EXPECT_EQ(filter(items, saved), 1);
  EXPECT_EQ(call(items, "rowcount").as_int32(), 5);
  // With no definition the filter is refused.
  Value bare = create("n_ds");
  // With no dataobject there is no definition, and setfilter answers -1.
  EXPECT_EQ(call(bare, "setfilter", {String("window='w_main'")}).as_int16(), -1);
}

TEST_F(ServiceTextsTest, TheScannerClaimsRowsDescribesColumnsAndMarksTheRest) {
  Value updates = store("d_qelsecurity_templateupdate");
  // A second store on the same definition, with no rows, is used only for Describe.
  Value info = store("d_qelsecurity_templateupdate");
  EXPECT_EQ(call(updates, "importstring", {String("app\tw_main\tcb_ok\tCommandButton\tOK")}).as_int32(), 1);
  EXPECT_EQ(find(updates, "window = 'w_main' and control = 'cb_ok'", 1, call(updates, "rowcount").as_int32()),
            1);
  EXPECT_EQ(find(updates, "window = 'w_main' and control = 'cb_x'", 1, 1), 0);
  // An end of 0 with a start of 1 finds nothing and answers 0.
  EXPECT_EQ(find(updates, "window = 'w_main' and control = 'cb_ok'", 1, 0), 0);  // an empty store's range
  // Row 1, the only row imported, is discarded; the filters that follow run with no rows to scan.
  EXPECT_EQ(call(updates, "rowsdiscard", {Long(1), Long(1), EnumValue(data::enum_rfbuffer(), 0)}).as_int16(),
            1);
  EXPECT_EQ(filter(updates, "not isrownew()"), 1);
  EXPECT_EQ(filter(updates, ""), 1);
  struct Case {
    const char* path;
    const char* answer;
  } const kCases[] = {
      {"rowframe.objects", "application\twindow\tcontrol\tobject_type\tdescription"},
      {"control.type ", "column"},
      {"control.dbname ", "security_template.control"},
      {"control.coltype", "char(128)"},
      {"Rowframe.Table.UpdateTable", "security_template"},
  };
  for (const auto& c : kCases) EXPECT_EQ(describe(info, c.path), c.answer) << c.path;
  // This definition names no update table, so the answer is "?".
  EXPECT_EQ(describe(store("d_mruservice"), "Rowframe.Table.UpdateTable"), "?");
}

TEST_F(ServiceTextsTest, TheRecentFileStoreFindsFiltersAndSorts) {
  Value mru = store("d_mruservice",
                    "w_main\tw_doc\tOpen\tk1\thelp\t1\nw_other\tw_doc\tOpen\tk1\thelp\t2\n"
                    "w_main\tw_doc\tSave\tk2\thelp\t3");
  // An end one past the row count is accepted, and the first w_main row is found.
  EXPECT_EQ(find(mru, "s_id='w_main'", 0, call(mru, "rowcount").as_int32() + 1), 1);
  EXPECT_EQ(find(mru, "s_menuitemname='Open'", 2, 3), 2);
  EXPECT_EQ(find(mru, "s_menuitemname='Open'", 3, 3), 0);
  // A start past the end answers 0 rather than searching backward.
  EXPECT_EQ(find(mru, "s_menuitemname='Open'", 4, 3), 0);  // past the last row: no match, never row 3
  EXPECT_EQ(call(mru, "setsort", {String("n_identity D")}).as_int16(), 1);
  EXPECT_EQ(call(mru, "sort").as_int16(), 1);
  // n_identity D sorts descending, so the rows read 3, 2, 1.
  EXPECT_EQ(column(mru, "n_identity"), "3,2,1");
  EXPECT_EQ(filter(mru, "s_id = 'w_main'"), 1);
  // The filter keeps the sorted order: Save (identity 3) comes before Open (identity 1).
  EXPECT_EQ(column(mru, "s_menuitemname"), "Save,Open");
  EXPECT_EQ(filter(mru, ""), 1);
  EXPECT_EQ(column(mru, "n_identity"), "3,2,1");
  // A quote inside an id the service puts between quotes: refused, not a crash.
  EXPECT_LT(find(mru, "s_id='o'brien'", 0, 4), 0);
}

TEST_F(ServiceTextsTest, TheDirectorySortTakesEachSortType) {
  Value files = store("d_dirattrib");
  // filename, dates, size, flags, altname, ..., extension, sortfilename, filegroup
  const char* rows[] = {
      "b.txt\t2031-01-02\t10:00:00\t30\t0\t0\t0\t0\t0\t0\tb.txt\t\t\t\ttxt\tb\t1",
      "[sub]\t2031-01-01\t09:00:00\t0\t0\t0\t0\t1\t0\t0\t[sub]\t\t\t\t\tsub\t0",
      "a.doc\t2031-01-02\t08:00:00\t10\t0\t0\t0\t0\t0\t0\ta.doc\t\t\t\tdoc\ta\t1",
      "[-c-]\t\t\t0\t0\t0\t0\t0\t0\t1\t[-c-]\t\t\t\t\tc\t100",
  };
  for (const char* r : rows) ASSERT_EQ(call(files, "importstring", {String(r)}).as_int32(), 1);
  struct Case {
    const char* sort;
    const char* order;
  } const kCases[] = {
      {"filegroup A, sortfilename A", "[sub],a.doc,b.txt,[-c-]"},
      {"filegroup A, sortfilename D", "[sub],b.txt,a.doc,[-c-]"},
      {"filegroup A, extension D", "[sub],b.txt,a.doc,[-c-]"},
      {"filegroup A, lastwritedate D, lastwritetime D", "[sub],b.txt,a.doc,[-c-]"},
      {"filegroup A, lastwritedate A, lastwritetime A", "[sub],a.doc,b.txt,[-c-]"},
      {"filegroup A, filesize A", "[sub],a.doc,b.txt,[-c-]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(call(files, "setsort", {String(c.sort)}).as_int16(), 1) << c.sort;
    EXPECT_EQ(call(files, "sort").as_int16(), 1);
    EXPECT_EQ(column(files, "filename"), c.order) << c.sort;
  }
}

TEST_F(ServiceTextsTest, TheListViewSourceDescribesItsColumns) {
  Value ds = store("d_qelsecurity_controllist");
  struct Case {
    const char* path;
    const char* answer;
  } const kCases[] = {
      {"status.Band", "detail"},     {" status.Band", "detail"},   {"nosuch.Band", "!"},
      {"status.coltype", "char(1)"}, {"priority.coltype", "long"}, {"nosuch.coltype", "!"},
      {"status.format", "?"},        {"status.alignment", "2"},    {"window.alignment", "0"},
      {"status.width", "200"},       {"status.Type", "column"},
  };
  for (const auto& c : kCases) EXPECT_EQ(describe(ds, c.path), c.answer) << c.path;
}

TEST_F(ServiceTextsTest, ColumnRightsModifyARowframeControl) {
  // The definition is registered under the name d_emp; its band heights and emp_id's position are
  // what the placement paths below read back.
  rt().service<data::DefinitionRegistry>().add_text("d_emp", R"json({"bands": {"header": 60, "detail": 80},
    "objects": [{"type": "column", "name": "emp_id", "coltype": "long", "x": 5, "y": 4, "height": 64, "border": 2},
                {"type": "column", "name": "salary", "coltype": "decimal(2)", "border": 2}]})json");
  Value rf = create("u_rf");
  call(rf, "__set_attribute_dataobject", {String("d_emp")});
  struct Case {
    const char* modification;
    const char* describe;
    const char* answer;
  } const kCases[] = {
      {"emp_id.border=\"0\" emp_id.protect=\"1\" ", "emp_id.border emp_id.protect emp_id.visible", "0\n1\n1"},
      {"salary.border=\"0\" salary.protect=\"1\" salary.visible=\"0\" ",
       "salary.border salary.protect salary.visible", "0\n1\n0"},
      {"salary.protect=\"0\" salary.visible=\"1\" ", "salary.border salary.protect salary.visible",
       "0\n0\n1"},
      {"", "emp_id.name", "emp_id"},
  };
  for (const auto& c : kCases) {
    // Modify answers "" when every assignment is accepted. Describe takes several space-separated
    // paths and answers newline-separated values.
    EXPECT_EQ(call(rf, "modify", {String(c.modification)}).str(), "") << c.modification;
    EXPECT_EQ(describe(rf, c.describe), c.answer) << c.modification;
  }
  EXPECT_EQ(describe(rf, "rf_1.name"), "!");
  // rf_1 is not a column here: Describe answers "!" and Modify answers a non-empty error text.
  EXPECT_NE(call(rf, "modify", {String("rf_1.border=\"0\" ")}).str(), "");
  // The drop-down's placement paths.
  struct Place {
    const char* path;
    const char* answer;
  } const kPlaces[] = {
      {"Rowframe.FirstRowOnPage", "0"},
      {"emp_id.X", "5"},
      {"emp_id.Y", "4"},
      {"emp_id.Height", "64"},
      {"Rowframe.Detail.Height", "80"},
      {"Rowframe.Header.Height", "60"},
      {"Rowframe.Header.1.Height", "!"},
      {"Rowframe.Trailer.1.Height", "!"},
      {"Rowframe.HorizontalScrollSplit", "0"},
      {"Rowframe.HorizontalScrollPosition", "0"},
      {"Rowframe.HorizontalScrollPosition2", "0"},
  };
  for (const auto& p : kPlaces) EXPECT_EQ(describe(rf, p.path), p.answer) << p.path;
}

}  // namespace
}  // namespace qmrt::testing

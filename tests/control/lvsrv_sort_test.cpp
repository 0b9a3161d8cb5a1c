// The list-view sort service: header clicks that sort ascending, then
// descending, excluded columns and header sorting off; text columns sorted by
// the list view's own sort, every other type by comparisons of converted values
// (numbers as decimals, timestamps as date-times); comparisons with nulls, bad
// indexes and a list view that hands back no column record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_object.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// Wraps the elements in an array typed as string, so the list view's column types and the
// exclusion labels can take null strings and non-string values among them.
Value strings(const std::vector<Value>& elements) {
  Array a(kTypeString);
  for (const Value& e : elements) a.push_back(e);
  return ArrayValue(std::move(a));
}

// The sorter made in SetUp is the one every list() call attaches, so a case that needs a service
// with no list view, or a first click that starts ascending again, creates another with
// create("n_cst_lvsrv_sort").
class LvSortTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // A list view that answers each report column's type from `coltypes`
    // ("<null>" for a null type, "<none>" for no record) and notes its sorts.
    DeclaredClass lv;
    lv.name = "t_lvs";
    lv.ancestor = "u_lvs";
    lv.variables = {"public string coltypes[]", "public string sorts"};
    lv.scripts = {
        {"function integer of_getcolumninfo(integer ai_column, ref n_cst_columnattrib anv_colattrib)",
         [](Script& s) {
           // The column number indexes coltypes directly, so column 2 of {"char(20)", "date"}
           // reads "date".
           Value type = s.element(s.var("coltypes"), s.arg(1).to_int64());
           if (type.str() == "<none>") {
             // Nulls the by-reference record itself, so the caller gets back no record at all
             // rather than one with a null type.
             s.set_arg(2, Null(s.arg(2).type()));
           } else {
             // "<null>" becomes a null string in is_coltype; any other text is passed through as
             // the type.
             s.set(s.arg_storage(2), "is_coltype", type.str() == "<null>" ? Null(kTypeString) : type);
           }
           // Answers 1 even when no record was handed back, so only a null record shows that the
           // lookup failed.
           s.answer(Integer(1));
         }},
        {"function integer sort(grsorttype ae_sorttype, integer ai_column)",
         [](Script& s) {
           // Appends "sorttype/column;", e.g. sort type 3 on column 2 adds "3/2;", keeping every
           // sort in call order.
           s.set("sorts", String(std::string(s.var("sorts").str()) + std::to_string(s.arg(1).to_int64()) +
                                 "/" + std::to_string(s.arg(2).to_int64()) + ";"));
           // Still runs the inherited sort so the items really move and column_texts can check the
           // order.
           s.answer(s.call_ancestor("sort", s.arg(1), s.arg(2)));
         }},
    };
    rt().declare_class(lv);
    sorter = create("n_cst_lvsrv_sort");
  }
  // A list of report items (columns separated by tabs) under the given column
  // labels and types, served by the sort service with header sorting on.
  Value list(const std::vector<std::string>& labels, const std::vector<std::string>& types,
             const std::vector<std::string>& items) {
    // Columns are added before coltypes is set and items are added, so every item's tab-separated
    // texts land in existing columns.
    Value lv = create("t_lvs");
    for (const auto& l : labels)
      call(lv, "addcolumn", {String(l), EnumValue(enum_alignment(), 0), Integer(100)});
    std::vector<Value> typed;
    for (const auto& ty : types) typed.push_back(String(ty));
    set_variable(lv.object(), "coltypes", strings(typed));
    for (const auto& it : items) call(lv, "additem", {String(it), Integer(0)});
    // Both directions are wired: the list view holds the sorter in inv_sort, and the sorter takes
    // the list view as its requestor.
    set_variable(lv.object(), "inv_sort", sorter);
    EXPECT_EQ(call(sorter, "of_setrequestor", {lv}).to_int64(), 1);
    EXPECT_EQ(call(sorter, "of_setcolumnheader", {Boolean(true)}).to_int64(), 1);
    return lv;
  }
  Value trigger(const Value& target, std::string_view name, std::vector<Value> args) {
    // A negative status from the event call fails the test, but the runtime's last result is
    // returned whatever the status.
    int st =
        rt().call_name(target.object(), ScriptKind::kEvent, name, args.data(), static_cast<int>(args.size()));
    EXPECT_GE(st, 0) << "event " << name << " failed";
    return rt().context().last_result;
  }
  int64_t click(int column) {
    // The column is narrowed to a 16-bit integer to match the event's integer argument.
    return trigger(sorter, "qel_columnclick", {Integer(static_cast<int16_t>(column))}).to_int64();
  }
  std::string column_texts(const Value& lv, int column) {
    std::string all;
    // Items are numbered from 1; the total is read once, before the loop.
    for (int64_t i = 1, n = call(lv, "totalitems").to_int64(); i <= n; ++i) {
      Value text = String("");
      call(lv, "getitem",
           {Integer(static_cast<int16_t>(i)), Integer(static_cast<int16_t>(column)),
            Value::reference_to(text)});
      // Joins texts with "|" and no trailing separator, so an empty list gives "" and three items
      // give "x|y|z".
      all += std::string(text.str()) + (i < n ? "|" : "");
    }
    return all;
  }
  std::pair<int64_t, int64_t> state() {
    // Pairs the current sort column with the integer value of the current sort order.
    return {get(sorter, "ii_currentsortcol").to_int64(), get(sorter, "ie_currentsort").to_int64()};
  }
  Value sorter;
};

TEST_F(LvSortTest, ClicksSortAscendingThenDescendingAndRefusalsChangeNothing) {
  Value lv =
      list({"Name", "Born"}, {"char(20)", "date"}, {"b\t2001-05-01", "a\t1999-12-31", "c\t2000-01-01"});
  // Before any click there is no sort column and the order reads 0.
  EXPECT_EQ(state(), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(click(2), 1);
  EXPECT_EQ(column_texts(lv, 2), "1999-12-31|2000-01-01|2001-05-01");
  // A second click on the same column reverses the date order.
  EXPECT_EQ(click(2), 1);
  EXPECT_EQ(column_texts(lv, 2), "2001-05-01|2000-01-01|1999-12-31");
  // After ascending, descending and a third click, the order reads 1 again on column 2.
  EXPECT_EQ(click(2), 1);
  EXPECT_EQ(state(), std::make_pair(int64_t{2}, int64_t{1}));
  EXPECT_EQ(click(2), 1);
  // Column 1 is char(20), so this click goes through the list view's own sort.
  EXPECT_EQ(click(1), 1) << "another column after a descending sort: ascending";
  EXPECT_EQ(state(), std::make_pair(int64_t{1}, int64_t{1}));
  // Four clicks on the date column all recorded "3/2;", whatever their direction, and the char
  // column recorded "1/1;".
  EXPECT_EQ(get(lv, "sorts").str(), "3/2;3/2;3/2;3/2;1/1;");

  struct Refusal {
    Value column;
    int64_t result;
  } const kRefusals[] = {{Integer(0), -1}, {Null(kTypeInteger), -1}, {Integer(-2), -1}};
  for (const Refusal& r : kRefusals)
    EXPECT_EQ(trigger(sorter, "qel_columnclick", {r.column}).to_int64(), r.result);
  // The label list holds "BORN" while the column is "Born", so exclusion ignores case.
  Value excluded = strings({String("BORN")});
  EXPECT_EQ(call(sorter, "of_setexclude", {excluded}).to_int64(), 1);
  // An excluded column answers 0, not the -1 of a bad column.
  EXPECT_EQ(click(2), 0);
  // A null switch is refused; the false that follows turns header sorting off, and clicks then
  // answer 0.
  EXPECT_EQ(call(sorter, "of_setcolumnheader", {Null(kTypeBoolean)}).to_int64(), -1);
  EXPECT_EQ(call(sorter, "of_setcolumnheader", {Boolean(false)}).to_int64(), 1);
  EXPECT_EQ(click(1), 0);
  // Neither the refusals, the excluded column nor the disabled header changed the state or added a
  // sort.
  EXPECT_EQ(state(), std::make_pair(int64_t{1}, int64_t{1}));
  EXPECT_EQ(get(lv, "sorts").str(), "3/2;3/2;3/2;3/2;1/1;");

  Value none = create("n_cst_lvsrv_sort");
  // A service with no list view refuses a click with -1.
  EXPECT_EQ(trigger(none, "qel_columnclick", {Integer(1)}).to_int64(), -1);
}

TEST_F(LvSortTest, EachTypeSortsByItsValues) {
  struct Case {
    const char* coltype;
    std::vector<std::string> texts;
    const char* ascending;
    const char* sorts;  // the list view's sort type
  } const kCases[] = {
      {"char(20)", {"b", "B", "a"}, "a|b|B", "1/1;"},  // the list view's own sort
      {"CHAR", {"b", "a"}, "a|b", "1/1;"},
      {"date", {"2024-03-01", "2023-12-31", "2024-01-15"}, "2023-12-31|2024-01-15|2024-03-01", "3/1;"},
      {"datetime",
       {"2024-01-02 08:00:00", "2024-01-01 09:00:00"},
       "2024-01-01 09:00:00|2024-01-02 08:00:00",
       "3/1;"},
      {"timestamp",
       {"2024-01-02 08:00:00", "2024-01-01 09:00:00"},
       "2024-01-01 09:00:00|2024-01-02 08:00:00",
       "3/1;"},
      {"time", {"10:00:00", "09:30:00"}, "09:30:00|10:00:00", "3/1;"},
      {"decimal(2)", {"10.5", "-1", "10.25"}, "-1|10.25|10.5", "3/1;"},
      {"number", {"10.5", "3000000000", "10.25"}, "10.25|10.5|3000000000", "3/1;"},
      {"long", {"2147483648", "7", "-3"}, "-3|7|2147483648", "3/1;"},
      {"ulong", {"4000000000", "1"}, "1|4000000000", "3/1;"},
      {"real", {"2.5", "-1.5", "2.25"}, "-1.5|2.25|2.5", "3/1;"},
      {"blob", {"b", "a"}, "b|a", "3/1;"},    // no comparison: every pair equal
      {"<null>", {"b", "a"}, "b|a", "3/1;"},  // a null type, likewise
  };
  for (const Case& c : kCases) {
    std::vector<std::string> items(c.texts.begin(), c.texts.end());
    Value lv = list({"Value"}, {c.coltype}, items);
    EXPECT_EQ(click(1), 1) << c.coltype;
    EXPECT_EQ(column_texts(lv, 1), c.ascending) << c.coltype;
    // Char types in any letter case use sort type 1; all others use 3, and where compare answers 0
    // for every pair the items keep their added order.
    EXPECT_EQ(get(lv, "sorts").str(), c.sorts) << c.coltype;
    sorter = create("n_cst_lvsrv_sort");
  }
}

TEST_F(LvSortTest, ComparisonsFollowTheOrderAndAnswerZeroForWhatTheyCannotCompare) {
  Value lv = list({"Amount", "Odd"}, {"decimal", "<none>"}, {"5\tx", "7\ty", "5\tz"});
  auto compare = [&](Value a, Value b, Value column) {
    // Items are compared by index: with order 1, item 2 (7) against item 1 (5) answers 1.
    return trigger(sorter, "qel_sort", {std::move(a), std::move(b), std::move(column)}).to_int64();
  };
  auto order = [&](int16_t o) {
    // Writes the order straight into ie_currentsort, without any clicks.
    set_variable(sorter.object(), "ie_currentsort", EnumValue(enum_grsorttype(), o));
  };
  // Before any click the order is none: the factor is -1.
  EXPECT_EQ(compare(Integer(2), Integer(1), Integer(1)), -1);
  order(1);
  EXPECT_EQ(compare(Integer(2), Integer(1), Integer(1)), 1);
  EXPECT_EQ(compare(Integer(1), Integer(2), Integer(1)), -1);
  // Items 1 and 3 both hold 5, so they compare equal.
  EXPECT_EQ(compare(Integer(1), Integer(3), Integer(1)), 0);
  order(2);
  // Order 2 turns the sign around: 7 against 5 now answers -1.
  EXPECT_EQ(compare(Integer(2), Integer(1), Integer(1)), -1);
  // Item 0, a null item and column 0 are each answered with 0 rather than an error.
  for (auto args : std::vector<std::vector<Value>>{{Integer(0), Integer(1), Integer(1)},
                                                   {Integer(1), Null(kTypeInteger), Integer(1)},
                                                   {Integer(1), Integer(2), Integer(0)}})
    EXPECT_EQ(trigger(sorter, "qel_sort", args).to_int64(), 0);

  // A list view that hands back no column record: no runtime error, nothing sorted.
  const auto before = state();
  EXPECT_EQ(compare(Integer(1), Integer(2), Integer(2)), 0);
  // The same column, when clicked, is refused with -1 and leaves the state as it was.
  EXPECT_EQ(click(2), -1);
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(rt().raised_errors().empty());

  Value none = create("n_cst_lvsrv_sort");
  // With no list view, a comparison answers 0.
  EXPECT_EQ(trigger(none, "qel_sort", {Integer(1), Integer(2), Integer(1)}).to_int64(), 0);
}

TEST_F(LvSortTest, TheLargestRealRaisesTheOverflowError) {
  // The go-on policy records raised errors and lets the event finish, so the error can be read
  // afterwards.
  rt().set_error_policy(ErrorAnswer::kGoOn);
  // Its usual spelling, and a shorter text that rounds to it too.
  for (const char* largest : {"3.40282347E+38", "3.4028234e38"}) {
    SCOPED_TRACE(largest);
    // Clearing first makes front() the first error raised by this text alone.
    rt().clear_raised_errors();
    list({"R"}, {"real"}, {largest, "1"});
    // Compares item 1 (the largest real) with item 2 ("1") directly, without a click.
    trigger(sorter, "qel_sort", {Integer(1), Integer(2), Integer(1)});
    ASSERT_FALSE(rt().raised_errors().empty());
    EXPECT_EQ(rt().raised_errors().front(), 20525);
  }
}

TEST_F(LvSortTest, ExcludedLabelsMatchWholeWithoutRegardToCase) {
  // The labels are "Name", " Name" with a leading space, and an empty label.
  Value lv = list({"Name", " Name", ""}, {"char", "char", "char"}, {});
  // The list mixes a plain label, an empty one and a null string.
  Value labels = strings({String("name"), String(""), Null(kTypeString)});
  EXPECT_EQ(call(sorter, "of_setexclude", {labels}).to_int64(), 1);
  auto excluded = [&](Value v) { return call(sorter, "of_isexclude", {std::move(v)}).as_bool(); };
  EXPECT_TRUE(excluded(String("NAME")));
  EXPECT_FALSE(excluded(String(" name"))) << "no trimming";
  EXPECT_FALSE(excluded(String("  "))) << "a blank label, though the list holds an empty one";
  EXPECT_FALSE(excluded(Null(kTypeString)));
  // A number names a column: column 1 is "Name" and matches "name", column 2 is " Name" and does
  // not, and -1 names none.
  EXPECT_TRUE(excluded(Integer(1)));
  EXPECT_FALSE(excluded(Integer(2)));
  EXPECT_FALSE(excluded(Integer(-1)));

  Value mine = strings({String("x")});
  // The caller's array is replaced by all three entries, the null one included.
  EXPECT_EQ(call(sorter, "of_getexclude", {Value::reference_to(mine)}).to_int64(), 3);
  EXPECT_EQ(mine.array()->upper_bound(), 3);
  Value empty = strings({});
  // An empty list is refused and the earlier list stays.
  EXPECT_EQ(call(sorter, "of_setexclude", {empty}).to_int64(), -1);
  EXPECT_EQ(call(sorter, "of_getexclude", {Value::reference_to(mine)}).to_int64(), 3) << "the list was kept";

  Value none = create("n_cst_lvsrv_sort");
  call(none, "of_setexclude", {labels});
  // Without a list view, even a listed label is not excluded.
  EXPECT_FALSE(call(none, "of_isexclude", {String("name")}).as_bool()) << "no list view";
  Value fresh = create("n_cst_lvsrv_sort");
  EXPECT_EQ(call(fresh, "of_getexclude", {Value::reference_to(mine)}).to_int64(), 0);
  // A service that was never given a list hands back an empty array.
  EXPECT_EQ(mine.array()->upper_bound(), 0);
  (void)lv;
}

}  // namespace
}  // namespace qmrt::testing

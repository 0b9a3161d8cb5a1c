// Header clicks on a list view whose columns are typed by its data source: with
// nothing but the library's own bodies answering, the sort reads each item once,
// orders the items by a radix sort of keys (or, for decimals too wide for the
// keys, by the list view's merge) and moves them into place; with an override (a descendant's qel_sort, an
// application's sort event, its own GetItem or column record) every comparison
// goes through the calls. Both must leave every item alike, in the same order,
// after every click (ties keep their order; texts that convert to the default
// value tie with it; a column typed "string" compares nothing; "real" columns
// always go through the calls).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/data/store/definition_registry.h"
#include "host/ui/list_view_model.h"
#include "host/ui/ui_object.h"
#include "tests/support/random_budget.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

const char* kTyped = R"json({"objects": [
    {"type": "column", "name": "name", "coltype": "char(20)", "key": true},
    {"type": "column", "name": "born", "coltype": "date"},
    {"type": "column", "name": "seen", "coltype": "datetime"},
    {"type": "column", "name": "amount", "coltype": "number"},
    {"type": "column", "name": "price", "coltype": "decimal(2)"},
    {"type": "column", "name": "note", "coltype": "char(20)"},
    {"type": "column", "name": "at", "coltype": "time"},
    {"type": "column", "name": "ratio", "coltype": "real"},
    {"type": "column", "name": "wide", "coltype": "decimal(10)"}],
  "retrieve": {"sql": "SELECT name, born, seen, amount, price, note, at, ratio, wide FROM typed"}})json";

// Cell texts per column, drawn with ties, empty texts and texts that are no
// value of the column's type.
const std::vector<std::vector<std::string>> kCells = {
    {"Bea", "al", "Cy", "bea", "Al", "dee"},
    {"2024-03-01", "1999-12-31", "2024-03-01", "", "not a date", "2001-01-01", "1900-01-01"},
    {"2024-01-02 08:00:00", "2024-01-01 09:00:00", "2024-01-02 08:00:00.5", "", "2024-01-02 08:00:00", "x"},
    {"10.5", "3000000000", "-1.5", "", "x", "10.50", "2147483648", "0"},
    {"1.25", "-0.5", "1.250", "", "?", "100"},
    {"b", "a", "c", "a"},
    {"10:00:00", "09:30:00", "", "25:00:00", "09:30:00.000001", "10:00:00"},
    {"2.5", "-1.5", "", "2.25", "2.5"},
    // Beyond 63 bits at the common scale of ten digits.
    {"0.0000000001", "3000000000", "-2", "0.0000000001", "-2.00"},
};

class LvSortDirectTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    rt().service<data::DefinitionRegistry>().add_text("d_typed", kTyped);
    tr_ = create("n_tr");
    call(tr_, "of_connect");
    call(tr_, "executeimmediate",
         {String(
             "CREATE TABLE typed (name TEXT, born DATE, seen DATETIME, amount REAL, price REAL, note TEXT, "
             "at TIME, ratio REAL, wide REAL)")});
    // Overrides that answer as the library's own bodies do.
    declare("t_sort_forward", "n_cst_lvsrv_sort",
            {{"event long qel_sort(integer ai_index1, integer ai_index2, integer ai_column)", [](Script& s) {
                std::vector<Value> args{s.arg(1), s.arg(2), s.arg(3)};
                Class* own = s.runtime().find_class("n_cst_lvsrv_sort");
                s.runtime().call_slot(s.self(), own, 32, args.data(), 3);
                s.answer(s.runtime().context().last_result);
              }}});
    declare("t_lvs_event", "u_lvs",
            {{"event long sort(integer index1, integer index2, integer column)", [](Script& s) {
                s.answer(s.event(s.var("inv_sort"), "qel_sort", s.arg(1), s.arg(2), s.arg(3)));
              }}});
    declare("t_lvs_getitem", "u_lvs",
            {{"function integer getitem(integer ai_index, integer ai_column, ref string as_label)",
              [](Script& s) { s.answer(s.call_ancestor("getitem", s.arg(1), s.arg(2), s.pass_arg(3))); }}});
    declare("t_source_forward", "n_cst_lvsrv_datasource",
            {{"function integer of_getcolumninfo(integer ai_column, ref n_cst_columnattrib anv_colattrib)",
              [](Script& s) { s.answer(s.call_ancestor("of_getcolumninfo", s.arg(1), s.pass_arg(2))); }}});
  }

  // A list view of the class, sorted by a sort service of its class and typed by
  // a data source of its class, holding the items of kCells.
  Value list(const char* lv_class, const char* sort_class, const char* source_class) {
    Value lv = create(lv_class);
    Value sorter = create(sort_class);
    Value source = create(source_class);
    set_variable(lv.object(), "inv_sort", sorter);
    set_variable(lv.object(), "inv_datasource", source);
    call(source, "of_setrequestor", {lv});
    EXPECT_EQ(call(source, "of_register", {String("name"), String("d_typed"), tr_}).to_int64(), 1);
    EXPECT_EQ(call(source, "of_registerreportcolumn").to_int64(), 9);
    // The application retypes a column to one that qel_sort does not convert.
    Value record = ObjectValue(nullptr, rt().find_class("n_cst_columnattrib")->type_word());
    call(source, "of_getcolumninfo", {Integer(6), Value::reference_to(record)});
    set_variable(record.object(), "is_coltype", String("string"));
    EXPECT_EQ(call(sorter, "of_setrequestor", {lv}).to_int64(), 1);
    EXPECT_EQ(call(sorter, "of_setcolumnheader", {Boolean(true)}).to_int64(), 1);
    ListViewModel& m = ui_of(lv.object())->list();
    // Every list draws the same items: the seed, and their count as the rounds.
    // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
    const RandomBudget budget = random_budget(7, 60);
    uint32_t seed = budget.seed;
    for (int i = 1; i <= budget.rounds; ++i) {
      ListItem it;
      for (const auto& texts : kCells) {
        seed = seed * 1103515245u + 12345u;
        it.label += (it.label.empty() ? "" : "\t") + texts[(seed >> 8) % texts.size()];
      }
      // Some labels short (the sort holds those within its record of the item,
      // longer ones beside it); their later cells are empty.
      if (i % 4 == 0) it.label.resize(it.label.find('\t', it.label.find('\t') + 1));
      // Data of its own storage on some, none on others.
      if (i % 6 == 0)
        it.data = String("d" + std::to_string(i));
      else if (i % 9 != 0)
        it.data = Integer(static_cast<int16_t>(i));
      it.picture = static_cast<int16_t>(i % 3);
      it.x = static_cast<int16_t>(i * 10);
      it.y = static_cast<int16_t>(-i);
      it.state_picture = static_cast<int16_t>(i % 5);
      it.overlay = static_cast<int16_t>(i % 2);
      it.drop = i == 13;
      it.selected = i % 7 == 0;
      it.focused = i == 11;
      it.cut = i == 12;
      m.add_item(std::move(it));
    }
    sorters_.push_back(sorter);
    return lv;
  }
  // Every item as the list holds it.
  static std::string items(const Value& lv) {
    std::string all;
    const ListViewModel& m = ui_of(lv.object())->list();
    for (int32_t i = 1; i <= m.total_items(); ++i) {
      const ListItem& it = *m.item(i);
      const std::string data = it.data.is_null()                 ? "null"
                               : it.data.type() == kTypeString ? std::string(it.data.str())
                                                               : std::to_string(it.data.to_int64());
      all += it.label + "|" + data + "," + std::to_string(it.picture) + "," +
             std::to_string(it.x) + "," + std::to_string(it.y) + "," + std::to_string(it.state_picture) + "," +
             std::to_string(it.overlay) + "," + (it.selected ? "s" : "") + (it.focused ? "f" : "") +
             (it.cut ? "c" : "") + (it.drop ? "d" : "") + "\n";
    }
    return all;
  }
  int64_t click(const Value& sorter, int column) {
    std::vector<Value> args{Integer(static_cast<int16_t>(column))};
    EXPECT_GE(rt().call_name(sorter.object(), ScriptKind::kEvent, "qel_columnclick", args.data(), 1), 0);
    return rt().context().last_result.to_int64();
  }

  Value tr_;
  std::vector<Value> sorters_;
};

TEST_F(LvSortDirectTest, ClicksLeaveTheItemsAsTheComparisonsDo) {
  struct Variant {
    const char* lv;
    const char* sorter;
    const char* source;
  } const kVariants[] = {
      {"u_lvs", "n_cst_lvsrv_sort", "n_cst_lvsrv_datasource"},  // the library's own bodies only
      {"u_lvs", "t_sort_forward", "n_cst_lvsrv_datasource"},
      {"t_lvs_event", "n_cst_lvsrv_sort", "n_cst_lvsrv_datasource"},
      {"t_lvs_getitem", "n_cst_lvsrv_sort", "n_cst_lvsrv_datasource"},
      {"u_lvs", "n_cst_lvsrv_sort", "t_source_forward"},
  };
  std::vector<Value> lists;
  for (const Variant& v : kVariants) lists.push_back(list(v.lv, v.sorter, v.source));
  // Each column ascending and descending, and columns after one another (a sort
  // keeps the order of the items it finds equal).
  const int kClicks[] = {2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 7, 8, 8, 9, 9, 2, 1, 4, 10, 5, 1, 1, 3, 9};
  std::string before = items(lists[0]);
  for (int column : kClicks) {
    SCOPED_TRACE("column " + std::to_string(column));
    const int64_t answer = click(sorters_[0], column);
    const std::string got = items(lists[0]);
    for (size_t v = 1; v < lists.size(); ++v) {
      EXPECT_EQ(click(sorters_[v], column), answer) << kVariants[v].lv << " " << kVariants[v].sorter;
      EXPECT_EQ(items(lists[v]), got)
          << kVariants[v].lv << " " << kVariants[v].sorter << " " << kVariants[v].source;
    }
    if (column == 2) {
      EXPECT_NE(got, before) << "the dates order the items";
    }
  }
  EXPECT_TRUE(rt().raised_errors().empty());
}

}  // namespace
}  // namespace qmrt::testing

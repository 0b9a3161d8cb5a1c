// Rich-text search and replace: matches at the text's ends, no wrap, backward
// searches, whole words and letter case, replacements that the next search
// resumes after, and a replace-all loop that ends even when the replacement
// holds the text it replaces.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "host/runtime/array.h"
#include "host/ui/rich_text_model.h"
#include "host/ui/text_search.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "tests/support/random_budget.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

TEST(RichTextModelTest, FindSelectsMatchesFromTheCaretAndNeverWraps) {
  struct Case {
    const char* text;
    int64_t sel_start, sel_length;  // 0-based selection before the search
    const char* sought;
    bool forward, insensitive, whole_word;
    int32_t result;
    size_t start;  // selection start afterwards
  };
  const Case kCases[] = {
      {"abc xyz abc", 0, 0, "abc", true, false, false, 3, 0},  // at the very start
      {"abc xyz abc", 0, 3, "abc", true, false, false, 3, 8},  // after a selected match: the next one
      {"abc xyz abc", 8, 3, "abc", true, false, false, 0, 8},  // the last match selected: none, no wrap
      {"abc xyz abc", 11, 0, "abc", false, false, false, 3,
       8},  // backward from the end reaches the end's match
      {"abc xyz abc", 8, 3, "abc", false, false, false, 3, 0},
      {"abc xyz abc", 0, 3, "abc", false, false, false, 0, 0},  // backward from the first: none
      {"ABC", 0, 0, "abc", true, false, false, 0, 0},
      {"ABC", 0, 0, "abc", true, true, false, 3, 0},
      {"cat concat cat", 0, 0, "cat", true, false, true, 3, 0},
      {"concat cat", 0, 0, "cat", true, false, true, 3, 7},  // "concat" is no whole word
      {"cat_1 cat", 0, 0, "cat", true, false, true, 3, 6},
      {"ab", 0, 0, "abc", true, false, false, 0, 0},  // longer than the text
      {"", 0, 0, "a", true, false, false, 0, 0},
      {"abc", 0, 0, "", true, false, false, -1, 0},
  };
  for (const Case& c : kCases) {
    RichTextModel m;
    m.set_text(c.text);
    m.select(c.sel_start, c.sel_length);
    EXPECT_EQ(m.find(c.sought, c.forward, c.insensitive, c.whole_word), c.result)
        << c.text << " / " << c.sought;
    EXPECT_EQ(m.selection_start(), c.start) << c.text << " / " << c.sought;
  }
}

// The text kept around a gap that follows the caret answers every search,
// selection and replacement as one plain string does, in both directions and
// whatever the gap's place when the operation comes.
TEST(RichTextModelTest, TheGapNeverShowsInTextSelectionOrSearch) {
  const char* kWords[] = {"ab", "a", "b", "ab ab", "", "abc", " "};
  RichTextModel m;
  std::string ref = "ab xab ab_ b ab";
  size_t ref_start = 0, ref_length = 0;
  m.set_text(ref);
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const RandomBudget budget = random_budget(7, 3000);
  SCOPED_TRACE("seed " + std::to_string(budget.seed));
  uint32_t seed = budget.seed;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int step = 0; step < budget.rounds; ++step) {
    switch (next() % 3) {
      case 0: {
        int64_t start = static_cast<int64_t>(next() % (ref.size() + 2)), length = next() % 4;
        m.select(start, length);
        ref_start = std::min<size_t>(start, ref.size());
        ref_length = std::min<size_t>(length, ref.size() - ref_start);
        break;
      }
      case 1: {
        bool forward = next() % 2, insensitive = next() % 2, whole = next() % 2;
        const char* sought = next() % 2 ? "ab" : "B";
        auto found =
            find_text(ref, sought, forward ? ref_start + ref_length : ref_start, forward, insensitive, whole);
        int32_t expected = found ? static_cast<int32_t>(std::strlen(sought)) : 0;
        ASSERT_EQ(m.find(sought, forward, insensitive, whole), expected) << step;
        if (found) ref_start = *found, ref_length = std::strlen(sought);
        break;
      }
      default: {
        std::string with = kWords[next() % std::size(kWords)];
        m.replace_selection(with);
        ref.replace(ref_start, ref_length, with);
        ref_start += with.size();
        ref_length = 0;
        break;
      }
    }
    ASSERT_EQ(m.text(), ref) << step;
    ASSERT_EQ(m.size(), ref.size()) << step;
    ASSERT_EQ(m.selection_start(), ref_start) << step;
    ASSERT_EQ(m.selected_text(), ref.substr(ref_start, ref_length)) << step;
  }
}

TEST(RichTextModelTest, ReplaceResumesAfterTheNewTextAndReplaceAllEnds) {
  RichTextModel m;
  m.set_text("aXa");
  ASSERT_EQ(m.find("a", true, false, false), 1);
  EXPECT_EQ(m.replace_selection("aa"), 2);
  EXPECT_EQ(m.text(), "aaXa");
  EXPECT_EQ(m.selection_start(), 2u);
  EXPECT_EQ(m.find_next(), 1);  // the match after the replacement, not inside it
  EXPECT_EQ(m.selection_start(), 3u);

  // The find service's replace-all: replace the selection when it is the search
  // text, then find the next; stop when a search finds nothing.
  struct Case {
    const char* text;
    int64_t sel_start, sel_length;
    const char* sought;
    const char* replacement;
    int passes;  // passes whose search found a match
    const char* result;
  };
  const Case kCases[] = {
      {"x ab y ab z ab", 0, 0, "ab", "abab", 3, "x abab y abab z abab"},  // no match selected at the start
      {"ab y ab z ab", 0, 2, "ab", "b", 2, "b y b z b"},                  // the first match selected
      {"nothing here", 0, 0, "ab", "ba", 0, "nothing here"},
      {"abab", 0, 0, "ab", "ab", 2, "abab"},
  };
  for (const Case& c : kCases) {
    RichTextModel r;
    r.set_text(c.text);
    r.select(c.sel_start, c.sel_length);
    int passes = 0;
    bool first = true;
    for (int guard = 0; guard < 100; ++guard) {
      if (r.selected_text() == c.sought) r.replace_selection(c.replacement);
      int32_t found = first ? r.find(c.sought, true, false, false) : r.find_next();
      first = false;
      if (found < 1) break;
      ++passes;
    }
    EXPECT_EQ(passes, c.passes) << c.text;
    EXPECT_EQ(r.text(), c.result) << c.text;
  }
}

class RichTextTest : public RuntimeTest {};

TEST_F(RichTextTest, TheControlsFunctionsWorkOnTheModel) {
  std::string error;
  Object* w = build_window(rt(), nlohmann::json::parse(R"({"class": "w_doc", "controls": [
      {"name": "rte_1", "class": "u_rte", "text": "one two one", "selection": [5, 3]}]})"),
                           &error);
  ASSERT_NE(w, nullptr) << error;
  Value rte = variable(w, "control")->array()->items().at(0);
  EXPECT_EQ(call(rte, "selectedtext").str(), "two");
  EXPECT_EQ(call(rte, "find", {String("ONE"), Boolean(true), Boolean(true), Boolean(false), Boolean(true)})
                .to_int64(),
            3);
  EXPECT_EQ(call(rte, "selectedstart").to_int64(), 9);
  EXPECT_EQ(call(rte, "replacetext", {String("1")}).to_int64(), 1);
  EXPECT_EQ(call(rte, "gettext").str(), "one two 1");
  EXPECT_EQ(call(rte, "findnext").to_int64(), 0);
  EXPECT_EQ(call(rte, "setredraw", {Boolean(false)}).to_int64(), 1);
  EXPECT_EQ(call(rte, "setredraw", {Boolean(true)}).to_int64(), 1);
  EXPECT_EQ(ui_of(rte.object())->rich_text().redraw_changes(), 2);
  EXPECT_TRUE(
      call(rte, "find", {Null(kTypeString), Boolean(true), Boolean(true), Boolean(false), Boolean(true)})
          .is_null());
}

}  // namespace
}  // namespace qmrt::testing

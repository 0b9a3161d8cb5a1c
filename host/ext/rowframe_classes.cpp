// The runtime's Rowframe control and the class library's u_rf over it. The
// control carries a data store's rows and definition and declares every
// data-store function over them (host/data/store/data_functions.h); of its own it has
// the pointer's position, group breaks, scrolling, the repaint switch and the
// find-and-replace target over its cells (host/ui/rowframe_search.h) with the
// length of their text. Its title bar, border, border style, split scrolling,
// position and size are its properties; its parent is its container.
#include <algorithm>

#include "host/data/store/data_functions.h"
#include "host/runtime/host_class.h"
#include "host/ui/rowframe_model.h"

namespace qmrt {
namespace {

RowframeState& rf(Script& s) { return *rowframe_of(s.self()); }
data::DataStore& store(Script& s) { return rf(s).data.store; }

void pointerx(Script& s) { s.answer(Integer(wrap16(rf(s).pointer_x))); }

// Makes a row current and the first on the page.
void scrolltorow(Script& s) {
  if (s.any_null()) return s.answer(Integer(-1));
  int64_t row = s.arg(1).to_int64();
  data::DataStore& ds = store(s);
  if (ds.row_count() == 0) return s.answer(Integer(-1));
  row = std::clamp<int64_t>(row, 1, ds.row_count());
  if (data::accept_edit(s) != 1) return s.answer(Integer(-1));
  ds.set_current_row(row);
  rf(s).data.view.first_row_on_page = row;
  s.answer(Integer(1));
}

void setredraw(Script& s) {
  if (s.any_null()) return s.answer(Integer(-1));
  RowframeState& state = rf(s);
  bool on = s.arg(1).as_bool();
  if (on != state.redraw) ++state.redraw_changes;
  state.redraw = on;
  s.answer(Integer(1));
}

// find(text, forward, insensitive, wholeword, noscroll): the length of the match
// it selected, 0 when there is none, -1 for an empty text or an edit that does
// not go into its row.
void find_text(Script& s) {
  if (s.any_null()) return s.answer(Null(kTypeInteger));
  if (data::accept_edit(s) != 1) return s.answer(Integer(-1));
  s.answer(Integer(wrap16(rf(s).search.find(store(s), s.arg(1).str(), s.arg(2).as_bool(), s.arg(3).as_bool(),
                                            s.arg(4).as_bool()))));
}

void findnext(Script& s) {
  if (data::accept_edit(s) != 1) return s.answer(Integer(-1));
  s.answer(Integer(wrap16(rf(s).search.find_next(store(s)))));
}

void selectedtext(Script& s) { s.answer(String(rf(s).search.selected_text(store(s)))); }

void replacetext(Script& s) {
  if (s.any_null()) return s.answer(Null(kTypeInteger));
  s.answer(Integer(wrap16(rf(s).search.replace(store(s), s.arg(1).str()))));
}

// selecttext(start, length) within the current cell, from the 1-based start.
void selecttext(Script& s) {
  if (s.any_null()) return s.answer(Null(kTypeLong));
  s.answer(Long(wrap32(rf(s).search.select(store(s), s.arg(1).to_int64() - 1, s.arg(2).to_int64()))));
}

// textlength(): how much text the find-and-replace target holds over its cells.
void textlength(Script& s) { s.answer(Long(wrap32(CellSearch::text_length(store(s))))); }

}  // namespace

QMRT_HOST_CLASS(rowframe) {
  uint16_t slot = data::kFirstDataStoreSlot;
  HostClassBuilder b("rowframe", "dragobject");
  b.form(CreateForm::kNone)
      .variable("public boolean titlebar")
      .variable("public string title")
      .variable("public boolean hsplitscroll")
      .variable("public boolean hscrollbar")
      .variable("public boolean vscrollbar");
  data::add_data_functions(b, slot);
  auto add = [&](const std::string& decl, Body body = nullptr) { b.script(slot++, decl, std::move(body)); };
  add("public function integer pointerx()", pointerx);
  add("public function integer scrolltorow(long al_row)", scrolltorow);
  add("public function integer setredraw(boolean ab_redraw)", setredraw);
  add("public function integer find(string as_text, boolean ab_forward, boolean ab_insensitive, "
      "boolean ab_wholeword, boolean ab_noscroll)",
      find_text);
  add("public function integer findnext()", findnext);
  add("public function string selectedtext()", selectedtext);
  add("public function integer replacetext(string as_text)", replacetext);
  add("public function long selecttext(long al_start, long al_length)", selecttext);
  add("event long itemchanged(long row, string as_column, string as_data)");
  add("event long itemerror(long row, string as_column, string as_data)");
  add("public function long textlength()", textlength);
  b.native([](Object& o) { return std::make_unique<RowframeState>(o); });
  return b.build();
}

QMRT_HOST_CLASS(u_rf) { return HostClassBuilder("u_rf", "rowframe").form(CreateForm::kNone).build(); }

}  // namespace qmrt

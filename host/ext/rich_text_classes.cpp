// The runtime's rich-text control and the class library's u_rte over it. The
// text and selection live in a RichTextModel (host/ui/rich_text_model.h):
// Find selects a match and never wraps, FindNext repeats the last Find from the
// caret, ReplaceText leaves the caret after the new text. Positions given to and
// answered by the functions are 1-based.
#include "host/runtime/host_class.h"
#include "host/ui/ui_object.h"

namespace qmrt {
namespace {

RichTextModel& model(Script& s) { return ui_of(s.self())->rich_text(); }

bool null_guard(Script& s, uint16_t type = kTypeInteger) {
  for (int i = 1; i <= s.argc(); ++i) {
    if (!s.arg(i).is_null()) continue;
    s.answer(Null(type));
    return true;
  }
  return false;
}

// find(text, forward, insensitive, wholeword, noscroll): the length of the match
// it selected, 0 when there is none, -1 for an empty text.
void rte_find(Script& s) {
  if (null_guard(s)) return;
  s.answer(Integer(
      wrap16(model(s).find(s.arg(1).str(), s.arg(2).as_bool(), s.arg(3).as_bool(), s.arg(4).as_bool()))));
}

void rte_findnext(Script& s) { s.answer(Integer(wrap16(model(s).find_next()))); }
void rte_selectedtext(Script& s) { s.answer(String(model(s).selected_text())); }

void rte_replacetext(Script& s) {
  if (null_guard(s)) return;
  s.answer(Integer(wrap16(model(s).replace_selection(s.arg(1).str()))));
}

void rte_setredraw(Script& s) {
  if (null_guard(s)) return;
  model(s).set_redraw(s.arg(1).as_bool());
  s.answer(Integer(1));
}

// selecttext(start, length): selects from the 1-based start; answers the length selected.
void rte_selecttext(Script& s) {
  if (null_guard(s, kTypeLong)) return;
  model(s).select(s.arg(1).to_int64() - 1, s.arg(2).to_int64());
  s.answer(Long(wrap32(static_cast<int64_t>(model(s).selection_length()))));
}

void rte_selecttextall(Script& s) {
  model(s).select(0, static_cast<int64_t>(model(s).size()));
  s.answer(Long(wrap32(static_cast<int64_t>(model(s).selection_length()))));
}

void rte_selectedstart(Script& s) {
  s.answer(Long(wrap32(static_cast<int64_t>(model(s).selection_start()) + 1)));
}
void rte_selectedlength(Script& s) {
  s.answer(Long(wrap32(static_cast<int64_t>(model(s).selection_length()))));
}
void rte_gettext(Script& s) { s.answer(String(model(s).text())); }

void rte_textlength(Script& s) { s.answer(Long(wrap32(static_cast<int64_t>(model(s).size())))); }

void rte_settext(Script& s) {
  if (null_guard(s)) return;
  model(s).set_text(std::string(s.arg(1).str()));
  s.answer(Integer(1));
}

}  // namespace

QMRT_HOST_CLASS(richtextedit) {
  return HostClassBuilder("richtextedit", "dragobject")
      .form(CreateForm::kNone)
      .script(21,
              "public function integer find(string as_text, boolean ab_forward, boolean ab_insensitive, "
              "boolean ab_wholeword, boolean ab_noscroll)",
              rte_find)
      .script(22, "public function integer findnext()", rte_findnext)
      .script(23, "public function string selectedtext()", rte_selectedtext)
      .script(24, "public function integer replacetext(string as_text)", rte_replacetext)
      .script(25, "public function integer setredraw(boolean ab_redraw)", rte_setredraw)
      .script(26, "public function long selecttext(long al_start, long al_length)", rte_selecttext)
      .script(27, "public function long selecttextall()", rte_selecttextall)
      .script(28, "public function long selectedstart()", rte_selectedstart)
      .script(29, "public function long selectedlength()", rte_selectedlength)
      .script(30, "public function string gettext()", rte_gettext)
      .script(31, "public function integer settext(string as_text)", rte_settext)
      .script(32, "public function long textlength()", rte_textlength)
      .build();
}

QMRT_HOST_CLASS(u_rte) { return HostClassBuilder("u_rte", "richtextedit").form(CreateForm::kNone).build(); }

}  // namespace qmrt

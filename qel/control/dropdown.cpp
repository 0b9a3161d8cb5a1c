// The drop-down positioning service: places a drop-down user object (the
// requestor) below an ordinary control, or below the current cell of a Rowframe
// control, in the coordinates of the window that holds the control, and keeps it
// inside that window's work space (shifted left at the right edge, flipped above
// at the bottom edge). Every size comes from of_getsystemsetting and every walk
// up the containers from of_getparentwindow and of_getparentposition, called on
// the service itself so that a descendant's sizes take part.
//
// Where the cell's place cannot be worked out (no current column, a cell whose
// position the control does not answer with a number, or a position beyond what
// a 16-bit coordinate holds) the drop-down is hidden and of_position answers
// kNoPlace: placing it at a guessed spot and answering 1 would show it in the
// wrong place.
#include <cstdint>
#include <string>

#include "host/runtime/operations.h"
#include "qel/frame/module_class.h"

QEL_CLASS(
    qel_n_cst_dropdown, 111, "n_base", trigger_form, explicitly_created,
    QEL_VARIABLES(
        "protected userobject iu_requestor", "protected constant integer rfstyle_box = 1",
        "protected constant integer rfstyle_shadowbox = 2", "protected constant integer rfstyle_lowered = 3",
        "protected constant integer rfstyle_raised = 4", "protected constant integer style_box = 5",
        "protected constant integer style_shadowbox = 6", "protected constant integer style_lowered = 7",
        "protected constant integer style_raised = 8", "protected constant integer rf_hsplitbar_width = 9",
        "protected constant integer tab_border = 10", "protected constant integer misc_xposition = 11",
        "protected constant integer misc_yposition = 12", "protected constant integer rfmisc_xposition = 13",
        "protected constant integer rfmisc_yposition = 14", "protected constant integer rfdetail_height = 15",
        "protected constant integer border_check = 16"),
    QEL_FUNCTION(22, of_getparentwindow,
                 "public function integer of_getparentwindow(dragobject adrg_object, ref window aw_parent)"),
    QEL_FUNCTION(23, of_getsystemsetting, "public function integer of_getsystemsetting(integer ai_option)"),
    QEL_FUNCTION(24, of_setrequestor, "public function integer of_setrequestor(userobject au_requestor)"),
    QEL_FUNCTION(25, of_position,
                 "public function integer of_position(dragobject adrg_object, boolean ab_makevisible)"),
    QEL_FUNCTION(26, of_getparentposition,
                 "public function integer of_getparentposition(dragobject adrg_object, ref integer ai_x, "
                 "ref integer ai_y)"))

namespace {

using namespace qel::script;  // NOLINT
namespace slot = qel::slot::qel_n_cst_dropdown;

// Setting numbers (the class's constants).
enum Setting : int16_t {
  rfstyle_box = 1,
  rfstyle_shadowbox,
  rfstyle_lowered,
  rfstyle_raised,
  style_box,
  style_shadowbox,
  style_lowered,
  style_raised,
  rf_hsplitbar_width,
  tab_border,
  misc_xposition,
  misc_yposition,
  rfmisc_xposition,
  rfmisc_yposition,
  rfdetail_height,
  border_check
};

// Object kinds as TypeOf reports them.
constexpr int64_t kRowframe = 18;
constexpr int64_t kTab = 103;
constexpr int64_t kUserObject = 129;
constexpr int64_t kWindow = 135;

// Border styles as the border-style property holds them.
constexpr int64_t kShadowBox = 1;
constexpr int64_t kBox = 2;
constexpr int64_t kLowered = 5;
constexpr int64_t kRaised = 6;

// of_position's answer when the place of the current cell cannot be worked out.
constexpr int16_t kNoPlace = -4;

int64_t setting(Script& s, Setting number) {
  Value v = s.call_slot(s.this_ref(), slot::of_getsystemsetting, Integer(number));
  return v.is_null() ? 0 : v.to_int64();
}

int64_t kind_of(Script& s, const Value& object) {
  Value v = s.call(object, "typeof");
  return v.is_null() ? -1 : v.to_int64();
}

int64_t whole(const Value& v) { return v.is_null() ? 0 : v.to_int64(); }

// The border an object adds, by its style, from the four settings that begin at
// `first` (box, shadow box, lowered, raised); none without a border.
int64_t border_of(Script& s, const Value& object, Setting first) {
  if (!is_true(s.get(object, "border"))) return 0;
  switch (whole(s.get(object, "borderstyle"))) {
    case kBox:
      return setting(s, first);
    case kShadowBox:
      return setting(s, static_cast<Setting>(first + 1));
    case kLowered:
      return setting(s, static_cast<Setting>(first + 2));
    case kRaised:
      return setting(s, static_cast<Setting>(first + 3));
    default:
      return 0;
  }
}

std::string describe(Script& s, const Value& rf, const std::string& path) {
  Value v = s.call(rf, "describe", String(path));
  return v.is_null() ? std::string() : std::string(v.str());
}

// A Describe answer that must be a number; nothing when it is not.
std::optional<int64_t> number(Script& s, const Value& rf, const std::string& path) {
  std::string answer = describe(s, rf, path);
  if (!is_number_text(answer)) return std::nullopt;
  return text_to_integer(answer);
}

bool fits16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

void hide(Script& s) { s.set(s.var("iu_requestor"), "visible", Boolean(false)); }

struct Place {
  int64_t x = 0, y = 0, objheight = 0;
};

// How many times a group of level `g` begins between the first row on the page
// and the current row, counting the group the page begins inside.
int64_t group_breaks(Script& s, const Value& rf, int64_t g, int64_t ll_firstrowonpage, int64_t ll_currrow) {
  int64_t count = 0;
  Value first = s.call(rf, "findgroupchange", Long(wrap32(ll_firstrowonpage)), Integer(wrap16(g)));
  if (!first.is_null() && first.to_int64() != ll_firstrowonpage) count = 1;
  for (int64_t row = ll_firstrowonpage; row >= 0 && row <= ll_currrow;) {
    Value r = s.call(rf, "findgroupchange", Long(wrap32(row)), Integer(wrap16(g)));
    if (r.is_null() || r.to_int64() <= 0) break;
    if (r.to_int64() <= ll_currrow) ++count;
    row = r.to_int64() + 1;
  }
  return count;
}

// Below the current cell of a Rowframe control: the answer when the drop-down
// cannot go there (it is then hidden), 0 with the place otherwise.
int16_t cell_place(Script& s, const Value& rf, int64_t parentx, int64_t parenty, Place& p) {
  if (is_true(s.get(rf, "titlebar"))) {
    hide(s);
    return -2;
  }
  Value column = s.call(rf, "getcolumnname");
  const std::string ls_column = column.is_null() ? std::string() : std::string(column.str());
  const int64_t li_pointerx = whole(s.call(rf, "pointerx"));
  const int64_t ll_firstrowonpage = text_to_long(describe(s, rf, "Rowframe.FirstRowOnPage"));
  const int64_t ll_currrow = whole(s.call(rf, "getrow"));
  const int64_t li_rfx = whole(s.get(rf, "x"));
  const int64_t li_rfy = whole(s.get(rf, "y"));
  const int64_t li_rfborder = border_of(s, rf, rfstyle_box);

  std::optional<int64_t> li_colx, li_coly, li_colheight, detail;
  if (!ls_column.empty()) {
    li_colx = number(s, rf, ls_column + ".X");
    li_coly = number(s, rf, ls_column + ".Y");
    li_colheight = number(s, rf, ls_column + ".Height");
    detail = number(s, rf, "Rowframe.Detail.Height");
  }
  if (!li_colx || !li_coly || !li_colheight || !detail) {
    hide(s);
    return kNoPlace;
  }
  const int64_t li_detailheight = *detail + setting(s, rfdetail_height);
  const std::string header = describe(s, rf, "Rowframe.Header.Height");
  const int64_t li_headerheight = is_number_text(header) ? text_to_integer(header) : 0;

  // Group bands: the scan ends at the first level whose header the control does not know.
  int64_t li_groupheaderheight = 0, li_grouptrailerheight = 0;
  for (int64_t n = 1;; ++n) {
    std::string group_header = describe(s, rf, "Rowframe.Header." + std::to_string(n) + ".Height");
    std::string group_trailer = describe(s, rf, "Rowframe.Trailer." + std::to_string(n) + ".Height");
    if (group_header.find('!') != std::string::npos) break;
    int64_t breaks = group_breaks(s, rf, n, ll_firstrowonpage, ll_currrow);
    li_groupheaderheight += text_to_integer(group_header) * breaks;
    if (breaks > 1) li_grouptrailerheight += text_to_integer(group_trailer) * (breaks - 1);
  }

  const int64_t ll_rowsafterfirst = ll_currrow - ll_firstrowonpage;
  if (ll_rowsafterfirst < 0) {
    hide(s);
    return -3;
  }
  const int64_t li_hsplit = text_to_integer(describe(s, rf, "Rowframe.HorizontalScrollSplit"));
  const int64_t li_hpos1 = text_to_integer(describe(s, rf, "Rowframe.HorizontalScrollPosition"));
  const int64_t li_hpos2 = text_to_integer(describe(s, rf, "Rowframe.HorizontalScrollPosition2"));
  int64_t li_hpos = li_hpos1;
  if (is_true(s.get(rf, "hsplitscroll")) && li_hsplit > 4 && li_pointerx > li_hsplit)
    li_hpos = li_hpos2 - li_hsplit - setting(s, rf_hsplitbar_width);

  p.objheight = *li_colheight;
  p.x = parentx + li_rfx + li_rfborder + *li_colx - li_hpos + setting(s, rfmisc_xposition);
  p.y = parenty + li_rfy + li_rfborder + *li_coly + li_headerheight + li_groupheaderheight +
        li_grouptrailerheight + li_detailheight * ll_rowsafterfirst + *li_colheight +
        setting(s, rfmisc_yposition);
  return 0;
}

}  // namespace

static void of_getparentwindow(Script& s) {
  Value window_null = Null(s.runtime().find_class("window")->type_word());
  if (!is_valid(s.arg(1))) {
    s.set_arg(2, window_null);
    return s.answer(Integer(-1));
  }
  Value lpo_parent = s.call(s.arg(1), "getparent");
  while (is_valid(lpo_parent) && kind_of(s, lpo_parent) != kWindow)
    lpo_parent = s.call(lpo_parent, "getparent");
  if (!is_valid(lpo_parent)) {
    s.set_arg(2, window_null);
    return s.answer(Integer(-1));
  }
  s.set_arg(2, lpo_parent);
  s.answer(Integer(1));
}

static void of_getsystemsetting(Script& s) {
  if (s.any_null()) return s.answer(Integer(0));
  switch (s.arg(1).to_int64()) {
    case rfstyle_box:
    case rfstyle_shadowbox:
    case style_box:
    case style_shadowbox:
    case rfmisc_yposition:
    case border_check:
      return s.answer(Integer(3));
    case rfstyle_lowered:
    case rfstyle_raised:
    case style_lowered:
    case style_raised:
      return s.answer(Integer(6));
    case rf_hsplitbar_width:
      return s.answer(Integer(12));
    default:
      return s.answer(Integer(0));
  }
}

static void of_setrequestor(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Integer(-1));
  s.set("iu_requestor", s.arg(1));
  s.answer(Integer(1));
}

static void of_position(Script& s) {
  const Value adrg_object = s.arg(1);
  if (!is_valid(adrg_object) || !is_valid(s.var("iu_requestor"))) return s.answer(Integer(-1));
  Value lw_parent = Null(s.runtime().find_class("window")->type_word());
  s.call_slot(s.this_ref(), slot::of_getparentwindow, adrg_object, ref(lw_parent));
  if (!is_valid(lw_parent)) return s.answer(Integer(-1));
  Value li_parentx = Integer(0), li_parenty = Integer(0);
  s.call_slot(s.this_ref(), slot::of_getparentposition, adrg_object, ref(li_parentx), ref(li_parenty));

  Place p;
  if (kind_of(s, adrg_object) == kRowframe) {
    if (int16_t rc = cell_place(s, adrg_object, whole(li_parentx), whole(li_parenty), p))
      return s.answer(Integer(rc));
  } else {
    p.objheight = whole(s.get(adrg_object, "height"));
    p.x = whole(li_parentx) + whole(s.get(adrg_object, "x")) + setting(s, misc_xposition);
    p.y = whole(li_parenty) + whole(s.get(adrg_object, "y")) + p.objheight + setting(s, misc_yposition);
  }
  if (!fits16(p.x) || !fits16(p.y)) {
    hide(s);
    return s.answer(Integer(kNoPlace));
  }

  // Inside the work space: shifted left at the right edge, flipped above at the bottom.
  Value iu_requestor = s.var("iu_requestor");
  const int64_t li_bordercheck = setting(s, border_check);
  const int64_t width = whole(s.get(iu_requestor, "width"));
  const int64_t height = whole(s.get(iu_requestor, "height"));
  const int64_t li_wswidth = whole(s.call(lw_parent, "workspacewidth"));
  const int64_t li_wsheight = whole(s.call(lw_parent, "workspaceheight"));
  if (li_wswidth - width - li_bordercheck > 0 && p.x + width + li_bordercheck > li_wswidth)
    p.x = li_wswidth - width - li_bordercheck;
  if (p.y - p.objheight - height > 0 && p.y + height + li_bordercheck > li_wsheight)
    p.y = p.y - p.objheight - height;

  s.call(iu_requestor, "move", Integer(wrap16(p.x)), Integer(wrap16(p.y)));
  if (is_true(s.arg(2))) s.set(iu_requestor, "visible", Boolean(true));
  s.answer(Integer(1));
}

static void of_getparentposition(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Integer(-1));
  int64_t li_x = 0, li_y = 0;
  Value lpo_parent = s.call(s.arg(1), "getparent");
  while (is_valid(lpo_parent)) {
    const int64_t kind = kind_of(s, lpo_parent);
    if (kind == kWindow) break;
    if (kind == kUserObject || kind == kTab) {
      const int64_t border = kind == kTab ? setting(s, tab_border) : border_of(s, lpo_parent, style_box);
      li_x += whole(s.get(lpo_parent, "x")) + border;
      li_y += whole(s.get(lpo_parent, "y")) + border;
    }
    lpo_parent = s.call(lpo_parent, "getparent");
  }
  if (!is_valid(lpo_parent)) return s.answer(Integer(-1));
  s.set_arg(2, Integer(wrap16(li_x)));
  s.set_arg(3, Integer(wrap16(li_y)));
  s.answer(Integer(1));
}

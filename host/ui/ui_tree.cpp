/*
 * Turns a nested JSON description into a live window tree. build_window finds or declares the
 * window class, creates the object, hands it to fill_object and then marks it open. fill_object
 * walks the description's keys. "controls" and menu "items" go through build_children and
 * build_child, which create each child, attach it and recurse back into fill_object. List-view,
 * rich-text, rowframe, menu and window keys go to their own readers, and any other key sets an
 * instance variable. Nesting is bounded by kMaxDepth, counted on the object's real parent chain,
 * and the first failure is reported through the optional error string and stops the build.
 */
#include "host/ui/ui_tree.h"

#include "host/runtime/class.h"
#include "host/runtime/declaration.h"
#include "host/ui/json_values.h"
#include "host/ui/rowframe_model.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "host/ui/window_system.h"

namespace qmrt {
namespace {

using nlohmann::json;

// The deepest child level a description may reach below the object being filled; build_child
// refuses anything deeper, so a runaway description stops instead of recursing without end.
constexpr int kMaxDepth = 64;

// Stores the message only when the caller gave an error slot and always returns false.
// Pointer-returning callers pair it with ", nullptr" through the comma operator.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Starts at c itself, so a class counts as a kind of its own name; a null class is no kind of
// anything.
bool is_a(const Class* c, std::string_view name) {
  for (; c; c = c->ancestor)
    if (c->name == name) return true;
  return false;
}

// The class a description names, declared on the spot when the runtime has none.
Class* class_for(Runtime& rt, const json& desc, const char* default_class, const char* default_ancestor,
                 std::string_view must_be, std::string* error) {
  // A menu item passes "menu" as the default and may omit "class", while a control passes nullptr
  // and must name one.
  std::string name = default_class ? default_class : "";
  if (desc.contains("class")) {
    if (!desc["class"].is_string()) return fail(error, "a class is a name: " + desc["class"].dump()), nullptr;
    name = desc["class"].get<std::string>();
  }
  if (name.empty()) return fail(error, "a control needs a class"), nullptr;
  // Only a class the runtime lacks is declared. It derives from "ancestor" or the default
  // ancestor, which must already exist and be a must_be; for example, {"class": "u_address",
  // "ancestor": "userobject"} declares u_address when userobject is known and descends from
  // windowobject.
  Class* cls = rt.find_class(name);
  if (!cls) {
    std::string ancestor = default_ancestor ? default_ancestor : "";
    if (desc.contains("ancestor")) {
      if (!desc["ancestor"].is_string()) return fail(error, "an ancestor is a class name"), nullptr;
      ancestor = desc["ancestor"].get<std::string>();
    }
    if (ancestor.empty())
      return fail(error, "unknown class " + name + " and no ancestor to declare it from"), nullptr;
    Class* anc = rt.find_class(ancestor);
    if (!anc || !is_a(anc, must_be))
      return fail(error, "class " + name + ": the ancestor " + ancestor + " is no " + std::string(must_be)),
             nullptr;
    DeclaredClass d;
    d.name = name;
    d.ancestor = ancestor;
    // A refused declaration becomes the error message, so the build fails instead of throwing out
    // of the reader.
    try {
      cls = rt.declare_class(d);
    } catch (const DeclarationError& e) {
      return fail(error, e.message), nullptr;
    }
  }
  // This also checks a class that was found rather than declared, so an existing class of the
  // wrong family, or of another class kind, is refused too.
  if (!is_a(cls, must_be) || cls->kind != ClassKind::kClass)
    return fail(error, "class " + name + " is no " + std::string(must_be)), nullptr;
  return cls;
}

// Without a string "name", the object takes its class name.
std::string name_of(const json& desc, const Class* cls) {
  return desc.contains("name") && desc["name"].is_string() ? desc["name"].get<std::string>() : cls->name;
}

bool build_children(Runtime& rt, Object* parent, const json& list, std::string_view array, int depth,
                    std::string* error);

// A control or menu item of `parent`, described by `desc`.
bool build_child(Runtime& rt, Object* parent, const json& desc, std::string_view array, int depth,
                 std::string* error) {
  // depth is the parent's depth plus one, so with kMaxDepth 64 a child at depth 65 is refused
  // before anything is created.
  if (depth > kMaxDepth) return fail(error, "the description nests too deep");
  if (!desc.is_object()) return fail(error, "a control is an object: " + desc.dump());
  if (desc.contains("name") && (!desc["name"].is_string() || desc["name"].get<std::string>().empty()))
    return fail(error, "a name is a non-empty text: " + desc["name"].dump());
  // Menu items come through the "item" array and must be menus; everything else is a control that
  // must descend from windowobject.
  const bool menu = array == "item";
  Class* cls = menu ? class_for(rt, desc, "menu", "menu", "menu", error)
                    : class_for(rt, desc, nullptr, nullptr, "windowobject", error);
  if (!cls) return false;
  Object* o = rt.create_object(cls);
  if (!o) return fail(error, "cannot create " + cls->name);
  UiObject* ui = ui_of(o);
  ui->name = name_of(desc, cls);
  // A menu item's class nests in the class of the item above it, a control's in
  // the class of the window or user object that holds it.
  ui->origin = {ui->name, menu ? class_origin(parent).name : parent->cls->name, cls->name,
                built_in_kind(cls)};
  // The fresh object is destroyed at once when the parent refuses it, since nothing refers to it
  // yet.
  if (!attach_child(parent, array, o)) {
    rt.destroy_object(o);
    return fail(error, parent->cls->name + " holds no " + std::string(menu ? "menu items" : "controls"));
  }
  // A failure below leaves the child attached: the caller destroys the whole tree.
  return fill_object(rt, o, desc, error);
}

// The first failing child stops the loop, and earlier siblings stay attached.
bool build_children(Runtime& rt, Object* parent, const json& list, std::string_view array, int depth,
                    std::string* error) {
  if (!list.is_array()) return fail(error, "a list of controls or items is an array: " + list.dump());
  for (const json& desc : list)
    if (!build_child(rt, parent, desc, array, depth + 1, error)) return false;
  return true;
}

// Counts the links up the parent chain: a window with no parent is 0 and its direct control is 1.
// The bound of kMaxDepth + 1 ends the walk on a looping chain with a depth build_child refuses.
int depth_of(Object* o) {
  int d = 0;
  for (const UiObject* ui = ui_of(o); ui && is_valid(ui->parent) && d <= kMaxDepth + 1;
       ui = ui_of(ui->parent.object()))
    ++d;
  return d;
}

// Accepts only JSON integers within lo..hi inclusive. A float such as 2.0 or an out-of-range
// number leaves out untouched.
bool read_int(const json& j, int64_t lo, int64_t hi, int64_t& out) {
  if (!j.is_number_integer()) return false;
  int64_t v = j.get<int64_t>();
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// A text of the tree (a label, a rich text) into `out`, by the runtime's rule for texts.
bool read_text(const json& j, std::string& out, std::string* error) {
  auto t = text_from_json(j, error);
  if (t) out = std::move(*t);
  return t.has_value();
}

// A bare string is just the label. An object sets fields by key, e.g. {"label": "Ann", "selected":
// true, "x": 40}, and any unknown key fails the item.
bool fill_list_item(Runtime& rt, const json& desc, ListItem& it, std::string* error) {
  if (desc.is_string()) {
    return read_text(desc, it.label, error);
  }
  if (!desc.is_object()) return fail(error, "a list item is a label or an object: " + desc.dump());
  for (auto field = desc.begin(); field != desc.end(); ++field) {
    const std::string& key = field.key();
    const json& v = field.value();
    int64_t n = 0;
    auto small = [&](int16_t& target) {
      if (!read_int(v, -32768, 32767, n))
        return fail(error, "list item " + key + ": not an integer: " + v.dump());
      target = static_cast<int16_t>(n);
      return true;
    };
    auto flag = [&](bool& target) {
      if (!v.is_boolean()) return fail(error, "list item " + key + ": not a boolean: " + v.dump());
      target = v.get<bool>();
      return true;
    };
    bool ok = true;
    if (key == "label") {
      if (!v.is_string()) return fail(error, "a label is a text: " + v.dump());
      if (!read_text(v, it.label, error)) return false;
    } else if (key == "data") {
      auto d = value_from_json(rt, v, kTypeAny, false, error);
      if (!d) return false;
      it.data = std::move(*d);
    } else if (key == "picture")
      ok = small(it.picture);
    else if (key == "state")
      ok = small(it.state_picture);
    else if (key == "overlay")
      ok = small(it.overlay);
    else if (key == "x")
      ok = small(it.x);
    else if (key == "y")
      ok = small(it.y);
    else if (key == "selected")
      ok = flag(it.selected);
    else if (key == "focused")
      ok = flag(it.focused);
    else if (key == "cut")
      ok = flag(it.cut);
    else if (key == "drop")
      ok = flag(it.drop);
    else
      return fail(error, "a list item has no " + key);
    if (!ok) return false;
  }
  return true;
}

bool fill_list(Runtime& rt, UiObject& ui, const std::string& key, const json& v, std::string* error) {
  ListViewModel& m = ui.list();
  if (key == "items") {
    if (!v.is_array()) return fail(error, "items are an array");
    for (const json& desc : v) {
      ListItem it;
      if (!fill_list_item(rt, desc, it, error)) return false;
      // The model reports a full list with a result below 1; items added before that stay in the
      // list.
      if (m.add_item(std::move(it)) < 1) return fail(error, "too many list items");
    }
    return true;
  }
  if (key == "columns") {
    if (!v.is_array()) return fail(error, "columns are an array");
    for (const json& desc : v) {
      ListColumn c;
      if (desc.is_string()) {
        if (!read_text(desc, c.label, error)) return false;
      } else if (desc.is_object()) {
        for (const auto& [k, x] : desc.items()) {
          int64_t n = 0;
          if (k == "label" && x.is_string()) {
            if (!read_text(x, c.label, error)) return false;
          } else if (k == "width" && read_int(x, -32768, 32767, n)) {
            c.width = static_cast<int16_t>(n);
          } else if (k == "alignment") {
            auto a = value_from_json(rt, x, enum_alignment(), false, error);
            if (!a) return false;
            c.alignment = a->enum_value();
          } else {
            return fail(error, "a column has no " + k + " of " + x.dump());
          }
        }
      } else {
        return fail(error, "a column is a label or an object: " + desc.dump());
      }
      if (m.add_column(std::move(c)) < 1) return fail(error, "too many columns");
    }
    return true;
  }
  // pictures
  if (!v.is_object()) return fail(error, "pictures are {\"small\": [..], \"large\": [..], \"state\": [..]}");
  for (const auto& [k, names] : v.items()) {
    // The list is chosen before the key is checked, but an unknown key such as "tiny" is refused
    // just below, so it never reaches kState.
    PictureList list = k == "small"   ? PictureList::kSmall
                       : k == "large" ? PictureList::kLarge
                                      : PictureList::kState;
    if ((k != "small" && k != "large" && k != "state") || !names.is_array())
      return fail(error, "pictures have small, large and state lists, not " + k);
    for (const json& n : names) {
      if (!n.is_string()) return fail(error, "a picture is a name: " + n.dump());
      if (m.add_picture(list, n.get<std::string>()) < 1) return fail(error, "too many pictures");
    }
  }
  return true;
}

}  // namespace

// Keys come in nlohmann::json's sorted key order, so anything that must follow another key is
// deferred past the loop.
bool fill_object(Runtime& rt, Object* o, const json& desc, std::string* error) {
  UiObject* ui = ui_of(o);
  if (!ui) return fail(error, o->cls->name + " is no graphic object");
  if (!desc.is_object()) return fail(error, "a description is an object: " + desc.dump());
  // Depth comes from the object's actual position, so filling an object that already sits deep in
  // a tree still counts its children against kMaxDepth.
  const int depth = depth_of(o);
  const bool window = is_a(o->cls, "window");
  const bool menu = is_a(o->cls, "menu");
  const bool list_view = is_a(o->cls, "listview");
  const bool rich_text = is_a(o->cls, "richtextedit");
  const bool rowframe = is_a(o->cls, "rowframe");
  for (const auto& [key, v] : desc.items()) {
    if (key == "class" || key == "ancestor" || key == "name") continue;
    if (rowframe && is_rowframe_key(key)) continue;  // after the other keys, in their own order
    if (key == "controls") {
      if (menu || list_view) return fail(error, o->cls->name + " holds no controls");
      if (!build_children(rt, o, v, "control", depth, error)) return false;
    } else if (key == "items" && menu) {
      if (!build_children(rt, o, v, "item", depth, error)) return false;
    } else if ((key == "items" || key == "columns" || key == "pictures") && list_view) {
      if (!fill_list(rt, *ui, key, v, error)) return false;
    } else if (key == "text" && rich_text) {
      if (!v.is_string()) return fail(error, "a text is a string: " + v.dump());
      std::string text;
      if (!read_text(v, text, error)) return false;
      ui->rich_text().set_text(text);
    } else if (key == "selection" && rich_text) {
      // "selection" sorts before "text", so applying it here would select within a still-empty
      // text.
      continue;  // after the text, below
    } else if (key == "menu" && window) {
      Class* cls = class_for(rt, v, "menu", "menu", "menu", error);
      if (!cls) return false;
      if (!v.is_object()) return fail(error, "a menu is an object");
      Object* m = rt.create_object(cls);
      if (!m) return fail(error, "cannot create the menu");
      UiObject* mu = ui_of(m);
      mu->name = name_of(v, cls);
      // The menu is not attached as a child; the window reaches it through menuid and the menu
      // points back through parent.
      mu->parent = ObjectValue(o, o->cls->type_word());
      mu->origin = {mu->name, "", cls->name, "menu"};
      set_variable(o, "menuid", ObjectValue(m, cls->type_word()));
      // An explicit "menuname" key wins, since it sorts after "menu" and is set later in this
      // loop.
      if (string_variable(o, "menuname").empty() && !desc.contains("menuname"))
        set_variable(o, "menuname", String(mu->name));
      if (!fill_object(rt, m, v, error)) return false;
    } else if (key == "os_class" && window) {
      if (!v.is_string()) return fail(error, "os_class is a name");
      ui->os_class = v.get<std::string>();
    } else if ((key == "workspacewidth" || key == "workspaceheight") && window) {
      int64_t n = 0;
      if (!read_int(v, 0, 32767, n)) return fail(error, key + " is an integer from 0 to 32767");
      (key == "workspacewidth" ? ui->workspace_width : ui->workspace_height) = static_cast<int32_t>(n);
    } else if (!set_variable_from_json(rt, o, key, v, error)) {
      return false;
    }
  }
  if (rich_text && desc.contains("selection")) {
    const json& v = desc["selection"];
    int64_t start = 0, length = 0;
    if (!v.is_array() || v.size() != 2 || !read_int(v[0], 0, INT32_MAX, start) ||
        !read_int(v[1], 0, INT32_MAX, length))
      return fail(error, "a selection is [start, length]: " + v.dump());
    // The description counts from 1 and the model from 0, so [1, 4] becomes select(0, 4).
    ui->rich_text().select(start - 1, length);
  }
  if (rowframe && !fill_rowframe(rt, o, desc, error)) return false;
  return true;
}

void mark_window_open(Runtime& rt, Object* window) {
  UiObject* ui = ui_of(window);
  if (!ui) return;
  // An explicit os_class wins. Otherwise w_frame and its descendants get "FNWND380" and other
  // windows "FNWNS380".
  if (ui->os_class.empty()) ui->os_class = is_a(window->cls, "w_frame") ? "FNWND380" : "FNWNS380";
  ui->open = true;
  rt.service<WindowSystem>().window_opened(window);
  Value ref = ObjectValue(window, window->cls->type_word());
  // An existing global is overwritten, so after a second w_order opens, the global w_order refers
  // to the newer one.
  if (Value* g = rt.global(window->cls->name))
    *g = ref;
  else
    rt.declare_global(window->cls->name, ref);
}

Object* build_window(Runtime& rt, const json& desc, std::string* error) {
  if (!desc.is_object()) return fail(error, "a window is an object: " + desc.dump()), nullptr;
  Class* cls = class_for(rt, desc, nullptr, "window", "window", error);
  if (!cls) return nullptr;
  Object* w = rt.create_object(cls);
  if (!w) return fail(error, "cannot create " + cls->name), nullptr;
  // A window is marked open only after a complete fill, so a refused description never reaches the
  // window system or the globals.
  if (!fill_object(rt, w, desc, error)) {
    rt.destroy_object(w);
    return nullptr;
  }
  mark_window_open(rt, w);
  rt.service<UiJournal>().note("open", cls->name, "built");
  return w;
}

}  // namespace qmrt

#include "tools/qelrun/reach.h"

#include "host/runtime/array.h"
#include "host/runtime/object.h"
#include "host/runtime/text.h"
#include "host/ui/ui_object.h"

namespace qelrun {

using qmrt::Value;

namespace {

// Deeper than any window a scenario builds; it stops a walk up a broken parent chain.
constexpr int kMaxDepth = 64;

const qmrt::Array* controls_of(const qmrt::Object* o) {
  if (!qmrt::is_valid(o)) return nullptr;
  int32_t pos = o->cls->variable_position("control");
  if (pos < 0 || static_cast<size_t>(pos) >= o->vars.size()) return nullptr;
  return o->vars[static_cast<size_t>(pos)].array();
}

std::string control_name(const Value& v) {
  const qmrt::UiObject* ui = qmrt::ui_of(v.object());
  return ui ? ui->name : std::string();
}

// The element of the control array of `parent` that holds its control `name`.
const Value* control_of(const qmrt::Object* parent, std::string_view name) {
  const qmrt::Array* controls = controls_of(parent);
  if (!controls) return nullptr;
  const std::string wanted = qmrt::to_lower_ascii(name);
  for (const Value& c : controls->items())
    if (qmrt::is_valid(c) && qmrt::to_lower_ascii(control_name(c)) == wanted) return &c;
  return nullptr;
}

std::string listed(const std::vector<std::string>& names) {
  std::string r;
  for (const auto& n : names) r += (r.empty() ? "" : ", ") + n;
  return r;
}

}  // namespace

Reached follow_path(qmrt::Runtime& rt, std::string_view path, const NamedValue& named) {
  Reached r;
  const size_t dot = path.find('.');
  const std::string head(path.substr(0, dot));
  r.value = named(head);
  if (!r.value) {
    const Value* g = rt.global(head);
    if (g && g->is_object_type()) r.value = g;
  }
  if (!r.value) {
    r.why = "no object is named \"" + head + "\"";
    return r;
  }
  std::string reached = head;
  for (size_t start = dot; start != std::string_view::npos;) {
    const size_t end = path.find('.', start + 1);
    const std::string_view name = path.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    start = end;
    const qmrt::Object* o = r.value->is_object_type() ? r.value->object() : nullptr;
    if (!qmrt::is_valid(o)) {
      r.why = "\"" + reached + "\" is not a valid object";
      r.value = nullptr;
      return r;
    }
    r.value = control_of(o, name);
    if (!r.value) {
      auto names = control_names(o);
      r.why = reached + " has no control \"" + std::string(name) + "\" (" +
              (!names ? std::string("it holds no controls")
                      : names->empty() ? std::string("it holds none") : "its controls: " + listed(*names)) +
              ")";
      return r;
    }
    reached += "." + std::string(name);
  }
  return r;
}

std::optional<std::vector<std::string>> control_names(const qmrt::Object* o) {
  const qmrt::Array* controls = controls_of(o);
  if (!controls) return std::nullopt;
  std::vector<std::string> names;
  for (const Value& c : controls->items())
    if (qmrt::is_valid(c)) names.push_back(control_name(c));
  return names;
}

std::string path_of(qmrt::Runtime& rt, const qmrt::Object* o, const NameOfObject& name_of) {
  std::string below;  // ".tab_1.dw_items": the path from `p` down to `o`
  const qmrt::Object* p = o;
  for (int depth = 0; depth < kMaxDepth && qmrt::is_valid(p); ++depth) {
    if (p != o)
      if (std::string n = name_of(p); !n.empty()) return n + below;
    const qmrt::UiObject* ui = qmrt::ui_of(p);
    if (!ui) return "";
    const qmrt::Object* parent = ui->parent.object();
    if (!qmrt::is_valid(parent)) {
      const Value* g = rt.global(p->cls->name);
      return g && g->is_object_type() && g->object() == p ? p->cls->name + below : "";
    }
    const Value* held = control_of(parent, ui->name);
    if (!held || held->object() != p) return "";  // a menu, or a name two controls share
    below = "." + ui->name + below;
    p = parent;
  }
  return "";
}

}  // namespace qelrun

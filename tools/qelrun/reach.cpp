#include "tools/qelrun/reach.h"

#include <charconv>

#include "host/runtime/array.h"
#include "host/runtime/object.h"
#include "host/runtime/text.h"
#include "host/ui/ui_object.h"
#include "tools/qelrun/nearest.h"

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

// One name of a path: "tab_1", or "inv_cachelist[2]" with its index.
struct PathStep {
  std::string_view name;
  std::optional<int64_t> index;
};

// Reads one name of a path; answers "" or why it is no name.
std::string read_step(std::string_view text, PathStep& step) {
  const size_t open = text.find('[');
  step = {text.substr(0, open), std::nullopt};
  if (open == std::string_view::npos && text.find(']') == std::string_view::npos && !text.empty()) return "";
  std::string_view digits;
  if (open != std::string_view::npos && text.back() == ']')
    digits = text.substr(open + 1, text.size() - open - 2);
  int64_t index = 0;
  if (!step.name.empty() && !digits.empty() &&
      digits.find_first_not_of("0123456789") == std::string_view::npos &&
      std::from_chars(digits.data(), digits.data() + digits.size(), index).ec == std::errc()) {
    step.index = index;
    return "";
  }
  return "\"" + std::string(text) + "\" is no name, nor a name with an index from 1 (inv_list[2])";
}

// The element `index` of the array that `holder` holds; nullptr, with the reason
// in `why`, when there is none. `what` names the array in the reason.
const Value* element_of(const Value& holder, const std::string& what, int64_t index, std::string& why) {
  if (!holder.is_array()) {
    why = what + " is no array";
    return nullptr;
  }
  // A field written through the path (a structure's) must reach this holder
  // alone, so an array that other values share is made its own first. Every
  // holder a path starts from or passes through (a name the scenario gave, a
  // global, an object's variable) is writable storage.
  qmrt::Array* a = const_cast<Value&>(holder).array_for_write();
  if (const Value* element = a->get(index)) return element;
  const int64_t n = a->upper_bound();
  why = what + " has no element " + std::to_string(index) + " (" +
        (n == 0 ? std::string("it holds none") : "it holds " + std::to_string(n) + ", from 1") + ")";
  return nullptr;
}

// The array variable `name` of `o` (any access: a path only reaches).
const Value* variable_of(const qmrt::Object* o, std::string_view name, const std::string& reached,
                         std::string& why) {
  const int32_t pos = o->cls->variable_position(qmrt::to_lower_ascii(name));
  if (pos >= 0 && static_cast<size_t>(pos) < o->vars.size()) return &o->vars[static_cast<size_t>(pos)];
  why = reached + " has no instance variable \"" + std::string(name) + "\"" +
        suggestion(name, variable_names(*o->cls));
  return nullptr;
}

// The names a path may start from: those the scenario gave, and globals holding an object or an array.
std::vector<std::string> path_heads(qmrt::Runtime& rt, const GivenNames& given) {
  std::vector<std::string> r = given ? given() : std::vector<std::string>();
  for (auto& g : rt.global_names())
    if (const Value* v = rt.global(g); v && (v->is_object_type() || v->is_array())) r.push_back(std::move(g));
  return r;
}

}  // namespace

Reached follow_path(qmrt::Runtime& rt, std::string_view path, const NamedValue& named,
                    const GivenNames& given) {
  Reached r;
  auto fail = [&r](std::string why) {
    r.value = nullptr;
    r.why = std::move(why);
    return r;
  };
  size_t dot = path.find('.');
  PathStep step;
  if (std::string why = read_step(path.substr(0, dot), step); !why.empty()) return fail(why);
  const std::string head(step.name);
  r.value = named(head);
  if (!r.value) {
    const Value* g = rt.global(head);
    if (g && (g->is_object_type() || (step.index && g->is_array()))) r.value = g;
  }
  if (!r.value) return fail("no object is named \"" + head + "\"" + suggestion(head, path_heads(rt, given)));
  std::string reached = head;
  if (step.index) {
    std::string why;
    r.value = element_of(*r.value, reached, *step.index, why);
    if (!r.value) return fail(why);
    reached = std::string(path.substr(0, dot));
  }
  while (dot != std::string_view::npos) {
    const size_t start = dot + 1;
    dot = path.find('.', start);
    const std::string_view text = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (std::string why = read_step(text, step); !why.empty()) return fail(why);
    // A structure stepped through is made this holder's own (copy-on-write) for
    // the reason its arrays are (element_of): a write at the end of the path must
    // reach no other copy, at whatever depth it lies.
    const qmrt::Object* o =
        r.value->is_object_type() ? const_cast<Value&>(*r.value).object_for_write() : nullptr;
    if (!qmrt::is_valid(o)) return fail("\"" + reached + "\" is not a valid object");
    const std::string name(step.name);
    if (step.index) {
      std::string why;
      const Value* variable = variable_of(o, name, reached, why);
      r.value = variable ? element_of(*variable, reached + "." + name, *step.index, why) : nullptr;
      if (!r.value) return fail(why);
    } else {
      r.value = control_of(o, name);
      if (!r.value) {
        auto names = control_names(o);
        return fail(reached + " has no control \"" + name + "\" (" +
                    (!names           ? std::string("it holds no controls")
                     : names->empty() ? std::string("it holds none")
                                      : "its controls: " + joined(*names)) +
                    ")");
      }
    }
    reached += "." + std::string(text);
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

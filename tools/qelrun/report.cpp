/*
 * Turns each scenario step and the JSON line it produced into one terminal line of at most kWidth
 * columns, and the steps into a closing count. describe_step writes what the step did from the
 * step's keys and the line's results, with outcome, arguments and expected_text filling in its
 * parts. pretty_line fits that text between the ok/FAIL mark and the step's comment, retrying
 * describe_step with narrower value widths before it clips anything. The width being tried sits in
 * value_width, which pretty_line sets for each attempt and puts back to the widest before it
 * returns; short_value reads it.
 */
#include "tools/qelrun/report.h"

#include <algorithm>

namespace qelrun {
namespace {

// A step's line fits a terminal of this many columns: a long value is cut short
// first, then what the step did, then its note. The JSON lines keep everything.
constexpr size_t kWidth = 100;
// One argument or result: as wide as the line allows, down to the last of these.
constexpr size_t kValueWidths[] = {32, 20, 12};
// State shared by pretty_line and short_value: describe_step takes no width, so the width being
// tried reaches short_value through here.
size_t value_width = kValueWidths[0];  // the one the line being made uses
// The comment never takes this much from the step's text: with the 8-column mark, a comment counts
// for at most 100 - 8 - 40 = 52 columns of the budget.
constexpr size_t kLeastForWhat = 40;  // what the step did, before the note gives way

// A UTF-8 continuation byte (10xxxxxx); every other byte starts a character.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts characters, one column each, by skipping continuation bytes; a wide character still
// counts as one.
size_t columns(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !continuation(c); }));
}

// `s` in at most `width` columns, ending in "..." when cut; never inside a character.
std::string clipped(const std::string& s, size_t width) {
  if (columns(s) <= width) return s;
  // keep stops on the lead byte of character number width - 2, so width - 3 characters stay and
  // "..." fills the rest: width 10 on "abcdefghijkl" gives "abcdefg...". Every caller here passes
  // a width of at least 11.
  size_t keep = 0;
  for (size_t n = 0; keep < s.size(); ++keep)
    if (!continuation(s[keep]) && n++ == width - 3) break;
  return s.substr(0, keep) + "...";
}

std::string text(const Json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

// A value as a step's line shows it, cut short when long; a text keeps its closing quote.
std::string short_value(const Json& value) {
  const std::string shown = display(value);
  if (columns(shown) <= value_width) return shown;
  // A quoted text is cut without its closing quote and the quote is put back: at width 12 a
  // 20-character text shows as the opening quote, seven characters, "..." and the quote.
  if (shown.size() > 1 && shown.front() == '"' && shown.back() == '"')
    return clipped(shown.substr(0, shown.size() - 1), value_width - 1) + "\"";
  return clipped(shown, value_width);
}

// "r", "new n_cst_x" or "global".
std::string where(const Json& step) {
  if (step.contains("on")) return text(step["on"]);
  if (step.contains("class")) return "new " + text(step["class"]);
  return "global";
}

std::string arguments(const Json& step) {
  std::string r;
  // Without an args array the parentheses stay empty.
  if (!step.contains("args") || !step["args"].is_array()) return r;
  for (const auto& a : step["args"]) {
    if (!r.empty()) r += ", ";
    if (a.is_object() && a.value("ref", false)) r += "ref ";
    // An argument read from a name the scenario gave shows that name, not its value; "ref" and
    // "as_class" wrap it.
    r += a.is_object() && a.contains("from") ? text(a["from"]) : short_value(a);
    if (a.is_object() && a.contains("as_class")) r += " as " + text(a["as_class"]);
  }
  return r;
}

std::string outcome(const Json& line) {
  std::string r;
  // A missing status counts as success, so only a line that says status 0 shows as failed.
  if (line.value("status", 1) == 0) {
    r += " -- failed";
    if (line.contains("reason")) r += ": " + text(line["reason"]);
  } else if (line.contains("result")) {
    r += " -> " + short_value(line["result"]);
  }
  // The line's args, an object of names and values, follow the result in brackets, each value
  // shown whole rather than clipped.
  if (line.contains("args") && !line["args"].empty()) {
    std::string out;
    for (const auto& [n, v] : line["args"].items()) out += (out.empty() ? "" : ", ") + n + " = " + display(v);
    r += " [" + out + "]";
  }
  if (line.contains("note")) r += " (" + text(line["note"]) + ")";
  if (line.contains("errors")) r += " (runtime errors " + line["errors"].dump() + ")";
  return r;
}

// An expectation as a reader says it: "< 0", "not 1", "one of 1, 2", "nonempty",
// "containing "x"", "matching /^a/".
std::string expected_text(const Json& e) {
  // A plain value, or a typed value ({"type": ...} without "op"), is shown as the value itself.
  if (!e.is_object() || (e.contains("type") && !e.contains("op"))) return display(e);
  auto operand = [](const Json& c) {
    if (c.contains("from")) return text(c["from"]);
    if (c.contains("type")) {
      Json typed = c;
      typed.erase("op");
      return display(typed);
    }
    // A string operand keeps its quotes (< "b"), any other shows bare; a comparison without
    // "value" shows null.
    return c.contains("value") && c["value"].is_string() ? c["value"].dump() : text(c.value("value", Json()));
  };
  if (e.contains("op")) return text(e["op"]) + " " + operand(e);
  if (e.contains("from")) return text(e["from"]);
  if (e.contains("not")) return "not " + expected_text(e["not"]);
  if (e.contains("nonempty")) return e["nonempty"] == true ? "nonempty" : "empty or null";
  if (e.contains("contains")) return "containing " + e["contains"].dump();
  if (e.contains("starts_with")) return "starting " + e["starts_with"].dump();
  if (e.contains("matches")) return "matching /" + text(e["matches"]) + "/";
  if (e.contains("one_of") && e["one_of"].is_array()) {
    std::string r;
    // Each alternative is itself an expectation and is shown the same way.
    for (const auto& c : e["one_of"]) r += (r.empty() ? "" : ", ") + expected_text(c);
    return "one of " + r;
  }
  return display(e);
}

// The step's kind keys are tried in a fixed order and the first one present decides; a step
// matching none is shown as its JSON.
std::string describe_step(const Json& step, const Json& line) {
  if (step.contains("create"))
    return "create " + text(step["create"]) + (step.contains("as") ? " as " + text(step["as"]) : "") +
           outcome(line);
  if (step.contains("call"))
    return "call " + where(step) + "." + text(step["call"]) + "(" + arguments(step) + ")" + outcome(line);
  if (step.contains("event"))
    return "event " + where(step) + "." + text(step["event"]) +
           (step.contains("args") ? "(" + arguments(step) + ")" : "") + outcome(line);
  if (step.contains("system"))
    return "system " + text(step["system"]) + "(" + arguments(step) + ")" + outcome(line);
  if (step.contains("get") || step.contains("set")) {
    const bool set = step.contains("set");
    std::string r = (set ? "set " : "get ") + where(step) + "." + text(step[set ? "set" : "get"]);
    if (line.contains("value")) r += " = " + display(line["value"]);
    if (line.contains("reason")) r += " -- " + text(line["reason"]);
    return r;
  }
  if (step.contains("declare")) {
    // The ancestor comes from the line, "?" when the declare step put none there.
    std::string r = "declare " + text(step["declare"]) + " from " + text(line.value("ancestor", Json("?")));
    if (line.contains("slots")) {
      std::string slots;
      for (const auto& [label, slot] : line["slots"].items())
        slots += (slots.empty() ? "" : ", ") + label + " at slot " + slot.dump();
      r += " (" + slots + ")";
    }
    return r;
  }
  if (step.contains("calls")) {
    size_t n = line.value("count", 0);
    std::string r = text(step["calls"]) + (step.contains("on") ? " on " + text(step["on"]) : "") +
                    " was called " + std::to_string(n) + (n == 1 ? " time" : " times");
    // Only the last call's argument list is shown; value holds one list for each call.
    if (n > 0 && line.contains("value")) {
      std::string last;
      for (const auto& a : line["value"].back()) last += (last.empty() ? "" : ", ") + display(a);
      r += ", last with (" + last + ")";
    }
    return r;
  }
  if (step.contains("journal")) {
    std::string r = "journal: " + std::to_string(line.value("count", 0)) + " calls";
    for (const auto& e : line.value("value", Json::array())) {
      std::string args;
      for (const auto& a : e.value("args", Json::array())) args += (args.empty() ? "" : ", ") + display(a);
      r += "; " + text(e.value("on", Json(""))) + " " + text(e.value("script", Json(""))) + "(" + args + ")";
    }
    return r;
  }
  if (step.contains("destroy")) return "destroy " + text(step["destroy"]) + outcome(line);
  if (step.contains("host")) {
    std::string keys;
    for (const auto& [key, value] : step["host"].items())
      keys += (keys.empty() ? "" : ", ") + key + " " + value.dump();
    return "host " + keys;
  }
  if (step.contains("message_boxes")) {
    std::string r = "message boxes asked: " + std::to_string(line.value("value", Json::array()).size());
    for (const auto& box : line.value("value", Json::array()))
      r += "; \"" + text(box.value("title", Json(""))) + "\": \"" + text(box.value("text", Json(""))) +
           "\" -> " + box.value("answer", Json(0)).dump();
    return r;
  }
  if (step.contains("trace")) {
    std::string r = "trace: " + std::to_string(line.value("value", Json::array()).size()) + " entries";
    for (const auto& e : line.value("value", Json::array())) r += "; " + text(e.value("text", Json("")));
    return r;
  }
  if (step.contains("wait"))
    return "wait for " + text(step["wait"]) + (line.value("value", false) ? "" : " -- it did not appear");
  return step.dump();
}

}  // namespace

std::string pretty_line(const Json& step, const Json& line) {
  const bool ok = line.value("ok", false);
  // Both marks are 8 columns wide, so the room computed below holds for either.
  const std::string mark = ok ? "  ok    " : "  FAIL  ";
  const std::string note = step.contains("comment") ? "   # " + text(step["comment"]) : "";
  // Room for the step's text: 100 less the mark and the comment, the comment counted at most 52 so
  // the text keeps 40. A 60-column comment gives room 40, and the whole line, then 108 columns, is
  // cut to 100, which shortens the comment.
  const size_t room = kWidth - mark.size() - std::min(columns(note), kWidth - mark.size() - kLeastForWhat);
  std::string what;
  // Each value width is tried from the widest and the first text that fits is kept; when none
  // fits, the narrowest attempt is what gets clipped to the room.
  for (size_t width : kValueWidths) {
    value_width = width;
    what = describe_step(step, line);
    if (columns(what) <= room) break;
  }
  // Put back so that any later short_value call starts from the widest width.
  value_width = kValueWidths[0];
  std::string r = clipped(mark + clipped(what, room) + note, kWidth);
  if (line.contains("differs")) {
    for (const auto& d : line["differs"]) {
      std::string expected = expected_text(d["expected"]), actual = display(d["actual"]);
      // The same text of two different values: their types differ.
      if (expected == actual && d["expected"].is_object() && d["actual"].is_object()) {
        expected += " (" + text(d["expected"].value("type", Json("?"))) + ")";
        actual += " (" + text(d["actual"].value("type", Json("?"))) + ")";
      }
      // Each failed expectation adds an indented line of any length: only the step's own line is
      // held to the width.
      r += "\n          " + text(d["at"]) + ": expected " + expected + ", got " + actual;
    }
  }
  return r;
}

std::string pretty_summary(size_t steps, size_t failed) {
  std::string r = std::to_string(steps) + (steps == 1 ? " step" : " steps");
  // failed counts steps that missed, not their expectations.
  if (!failed) return r + ", every expectation met";
  return r + ", " + std::to_string(failed) + " not as expected";
}

}  // namespace qelrun

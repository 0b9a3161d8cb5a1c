/*
 * Builds the text qelrun prints for its usage line and its help topics. The values, steps and
 * usage texts are fixed literals. The settings and functions topics are built at each call from
 * the runtime's registries of host settings and system functions, so they list whatever the loaded
 * host code registers. `wrapped` fills those generated parts into indented lines, and `help_topic`
 * picks a topic's text by its exact name.
 */
#include "tools/qelrun/help.h"

#include "host/runtime/host_settings.h"
#include "host/runtime/system_functions.h"

namespace qelrun {
namespace {

// Breaks `text` into lines of at most `width` characters, each after `indent`.
std::string wrapped(std::string_view text, size_t indent, size_t width = 92) {
  // `line` collects the words of the output line being filled; it is flushed into `out` with the
  // indent whenever the next word would pass `width`.
  std::string out, line;
  size_t start = 0;
  while (start < text.size()) {
    // Words are split on single spaces only, so two spaces in a row yield an empty word, which
    // still adds one separating space.
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    // The 1 counts the space that would join the word to the line. With indent 6 and a line of 80
    // characters, a 6-letter word needs 6+80+1+6 = 93 > 92 and starts a new line. A word is never
    // broken, and the first word of a line is always taken, so one longer than `width` gets a line
    // of its own.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    // This skips the space after the word. At the last word `end` is `text.size()`, so `start`
    // passes the end and the loop stops; a trailing space ends it the same way.
    start = end + 1;
  }
  // The last partly filled line has no overflow to flush it, so it is written here. An empty text
  // gives an empty string.
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// Produces the settings topic: one entry per registered host setting, in the order
// `host_setting_names` gives them.
std::string settings_text() {
  std::string r =
      "Host settings: the keys of a scenario's \"host\" object (and of a \"host\" step), applied\n"
      "in the order written; an unknown key or a bad value makes the scenario a bad script (exit 2).\n";
  // Each setting prints its name at indent 2, then its value shape, its default and its
  // description, each wrapped at indent 6 so that long descriptions stay within the width.
  for (const auto& name : qmrt::host_setting_names()) {
    const qmrt::HostSettingInfo* info = qmrt::host_setting_info(name);
    r += "\n  " + name + "\n";
    r += wrapped("value:   " + info->shape, 6);
    r += wrapped("default: " + info->default_value, 6);
    r += wrapped(info->description, 6);
  }
  return r;
}

// Produces the functions topic: the registered system function names, filled into lines at indent
// 2, followed by one example step.
std::string functions_text() {
  std::string names;
  // The names are joined into one space-separated text so that `wrapped` can fill as many as fit
  // on each line. The empty check keeps a leading space off the first name.
  for (const auto& n : qmrt::system_function_names()) names += (names.empty() ? "" : " ") + n;
  // With no functions registered, the list shows "(none)" rather than an empty line.
  return "System functions: what a \"system\" step calls, by name (names ignore case):\n" +
         wrapped(names.empty() ? std::string("(none)") : names, 2) +
         "Example: {\"system\": \"Upper\", \"args\": [{\"type\": \"string\", \"value\": \"abc\"}],\n"
         "          \"expect\": {\"result\": {\"type\": \"string\", \"value\": \"ABC\"}}}\n";
}

// Raw string literals keep the many JSON quotes unescaped. The text ends in a newline, as the
// generated topics do.
const char* const kValues =
    R"(Values: {"type": T, "value": V}, T one of integer, uint, long, ulong, longlong, real,
double, decimal (V a text), string, char, boolean, date ("yyyy-mm-dd"), time
("hh:mm:ss[.ffffff]"), datetime ("yyyy-mm-dd hh:mm:ss[.ffffff]"), blob (V hex), enum
("name": ENUMERATION, V a number or a value name such as "stopsign!"), object (V an
object's name in the scenario, or null; "class": CLASS), any, or T[] (V an array).
"value": null is a null of the type ({"type": "long[]", "value": null} a null array).
An object is named by a name the scenario gave, a global's name, or a path of control
names from either ("w_order.tab_1.tabpage_items.dw_items"). Strings are single-byte:
U+0080-U+00FF stand for the bytes 128-255. In arguments "ref": true passes by
reference, "as": NAME names what comes back, and "as_class": CLASS passes an object as
that ancestor class of its own (the overload for that class is the one chosen).
{"from": NAME} is a value named earlier, of its own type. Expected values compare by
value; doubles and reals exactly unless the expected value carries "tolerance".
)";

const char* const kSteps = R"(A scenario: {"host": {SETTING: VALUE...}, "steps": [STEP...]}

Steps:
  {"create": CLASS, "as": NAME, "expect": {"status": 1}}
  {"call": FUNCTION, "on": NAME | "class": CLASS, "args": [VALUE...], "as": NAME,
   "expect": {"status": 1, "result": VALUE, "args": {"N": VALUE}, "errors": [NUMBER...]}}
  {"event": EVENT, "on": NAME | "class": CLASS, "as": NAME, "expect": {...as for call}}
      Triggers the event by name as triggerevent does: the result is 1 when it ran,
      -1 (noted "unscripted event") when the class does not declare or script it.
  {"event": EVENT, "on": NAME | "class": CLASS, "args": [VALUE...], "as": NAME, "expect": {...}}
      With "args" (even []) calls the event as the runtime's event call does: the
      result is the event's own; null (noted "unscripted event") when not scripted.
  {"get": VARIABLE, "on": NAME | "class": CLASS | "global": true, "as": NAME, "expect": VALUE,
   "inspect": true}
      "inspect": true reads a protected or private instance variable too (set does not).
  {"get": "controls", "on": NAME, "expect": {"type": "string[]", "value": [NAME...]}}
      The names of a window's or container's controls (tab pages of a tab), in order.
  {"set": VARIABLE, "on": NAME | "class": CLASS | "global": true, "value": VALUE}
  {"declare": CLASS, "ancestor": CLASS, "variables": {NAME: "TYPE [= VALUE]"...},
   "scripts": {LABEL: DECLARATION | {"declaration": DECLARATION, "answer": VALUE | TABLE,
   "args": {"N": VALUE}, "raise": NUMBER, "fail": true, "scripted": false}...}}
      Declared scripts record their object and arguments on every call, raise, store
      into their by-reference arguments, fail, and answer, in that order. An answer
      TABLE is [{"args": [EXPECTATION...], "answer": VALUE}..., {"answer": VALUE}]:
      the first row whose arguments meet its expectations answers (arguments past
      the row's are free); a last row without "args" is the default.
  {"calls": "CLASS.LABEL", "on": NAME, "expect": [[VALUE...]...] | COUNT, "reset": true}
      The calls of one declared script, of one object with "on"; "reset" forgets them.
  {"journal": "recorded", "on": NAME, "only": ["CLASS.LABEL"...], "expect": [{"on": NAME,
   "script": "CLASS.LABEL", "args": [VALUE...]}...] | COUNT, "reset": true}
      Every call of every declared script in the order made (of one object with
      "on", of the scripts "only" names), each entry checked by the keys it gives;
      an object the scenario did not name is CLASS#SERIAL.
  {"system": FUNCTION, "args": [VALUE...], "as": NAME, "expect": {...as for call}}
  {"destroy": NAME, "expect": {"status": 1}}
  {"host": {SETTING: VALUE...}}
  {"message_boxes": "asked", "expect": [{"title": T, "text": T, "icon": "stopsign!",
   "buttons": "ok!", "default": 1, "answer": 1, "id": ID}...], "reset": true}
  {"trace": "recorded", "expect": [{"level": 31, "text": T, "value": N}...], "reset": true}
  {"wait": FILE, "timeout": SECONDS}
      Waits until FILE exists (another process makes it), at most SECONDS (default 60,
      at most 600); the step fails when it does not appear. Scenarios of several
      processes take turns this way.
  A create, call, event, system or destroy step is expected to complete unless "expect"
  says "status": 0; any step may carry a "comment".

Paths: "on" (and an object value) may be a path of names, "w_order.tab_1.tabpage_1.dw_1":
the first a name the scenario gave or a global holding an object (an open window is in
the global named after its class), each next one a control of the object before it.
A name with an index from 1 is an element of an array: of the value the first name
gives, or of that instance variable of the object before it ("cache.inv_cachelist[2]").

Names: "as" on a create, call, event, get or system step names its object or result,
and "as" on an argument names what comes back in it; a later value written
{"from": NAME} is that value (in arguments, expectations, set).

Expectations: wherever a value is expected, besides a typed value (exact):
  {"op": "<", "value": 0}        "=", "<>", "<", "<=", ">", ">="; the value is written in
                                 the actual value's type, or typed ("type": T)
  {"not": EXPECTATION}           anything else
  {"one_of": [EXPECTATION...]}   any one of them
  {"nonempty": true}             a string, blob or array neither null nor empty
  {"contains": TEXT}             a string or char holding TEXT
  {"starts_with": TEXT}          a string or char beginning with TEXT
  {"matches": REGEX}             a string or char in which the regular expression
                                 (RE2 syntax: no back-references or look-around)
                                 finds a match; ^ and $ anchor it
  Any of these may stand for an element of an expected array, a field of a
  message-box or trace record, and an argument in a calls or journal record.
  A null satisfies no comparison or text check: expect {"type": T, "value": null} for it.
)";

}  // namespace

// The topic must match exactly, case included. Any other word gives nullopt, so the caller can
// report an unknown topic rather than print something.
std::optional<std::string> help_topic(std::string_view topic) {
  if (topic == "settings") return settings_text();
  if (topic == "steps") return std::string(kSteps);
  if (topic == "values") return std::string(kValues);
  if (topic == "functions") return functions_text();
  return std::nullopt;
}

// The full command-line summary, returned as one fixed text with its exit codes.
std::string usage() {
  return R"(usage: qelrun [--module PATH] COMMAND ...

  qelrun call CLASS FUNCTION ['ARGS-JSON']
      Creates an object of CLASS, calls FUNCTION with ARGS-JSON (an array of typed
      values), prints {"status": 1|0, "result": VALUE, "args": {"N": VALUE}} (the
      by-reference arguments after the call) and destroys the object.
      Exit 0 when the call completed, 1 when it failed, 2 on bad input.

  qelrun run SCRIPT.json [--pretty]
      Runs a scenario {"host": {...}, "steps": [...]} and prints one JSON line per
      step (--pretty: one line per step, within 100 columns, and a count). Exit 0
      when every expectation holds, 1 when one does not, 2 on a bad script. The
      script is a file, a FIFO or a device, or - for standard input; it is JSON text
      of at most 64 MiB with no NUL byte, and reading stops at either.

  qelrun classes [--json]
      Lists the classes the module registers: number, ancestor, kind, variables, slots.

  qelrun help [settings | steps | values | functions]
      This text, or one topic: the host settings with their values and defaults, the
      steps of a scenario, how values are written, the system functions.

  --module PATH   the module to load (default: $QEL_MODULE, else libqel.so beside qelrun,
                  else ../lib/libqel.so as installed)
  --version       prints qelrun's version

Exit codes: 0 done, every expectation held; 1 a call failed or an expectation did not
hold; 2 a bad command line, script or argument; 3 the module does not load (the
loader says why).
)";
}

}  // namespace qelrun

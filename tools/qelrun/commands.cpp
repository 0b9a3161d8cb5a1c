/*
 * Runs qelrun's command line: command_line scans options and words, checks each command's word
 * count and options, reads a run script before loading the module, then hands the loaded runtime
 * to command_call, command_classes or the scenario runner. command_call makes one object, calls
 * through call_function, prints one JSON line and destroys the object. command_classes turns each
 * registered class into JSON with class_json, then either dumps it or prints it with print_class.
 * Misuse is reported on err with kExitBadScript, and a module that will not load with
 * kExitNoModule.
 */
#include "tools/qelrun/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>

#include "tools/qelrun/calls.h"
#include "tools/qelrun/help.h"
#include "tools/qelrun/nearest.h"
#include "tools/qelrun/scenario.h"
#include "tools/qelrun/version.h"

namespace qelrun {
namespace {

// Gives the keyword a declaration starts with; an access outside the three cases gives an empty
// text.
const char* access_name(qmrt::Access a) {
  switch (a) {
    case qmrt::Access::kPublic:
      return "public";
    case qmrt::Access::kProtected:
      return "protected";
    case qmrt::Access::kPrivate:
      return "private";
  }
  return "";
}

// Rebuilds a variable's declaration as text: a private, non-constant, bounded long array n with
// upper 5 and no initial value reads "private long n[5]", and an unbounded array gets "[]"
// instead.
std::string variable_text(const qmrt::VarDecl& v) {
  std::string r =
      std::string(access_name(v.access)) + " " + (v.constant ? "constant " : "") + v.type.name + " " + v.name;
  if (v.type.is_array) r += v.type.bounded ? "[" + std::to_string(v.type.upper) + "]" : "[]";
  if (!v.initial.empty()) r += " = " + v.initial;
  return r;
}

// Events are shown as described, with no access in front; functions with a result get "function "
// after their access.
std::string script_text(const qmrt::ScriptDecl& s) {
  if (s.kind == qmrt::ScriptKind::kEvent) return qmrt::describe(s);
  return std::string(access_name(s.access)) + " " + (s.result ? "function " : "") + qmrt::describe(s);
}

const char* kind_name(qmrt::ClassKind k) {
  switch (k) {
    case qmrt::ClassKind::kClass:
      return "class";
    case qmrt::ClassKind::kGlobalFunction:
      return "global function";
    case qmrt::ClassKind::kStructure:
      return "structure";
  }
  return "";
}

const char* form_name(qmrt::CreateForm f) {
  switch (f) {
    case qmrt::CreateForm::kTrigger:
      return "trigger";
    case qmrt::CreateForm::kAncestor:
      return "ancestor";
    case qmrt::CreateForm::kNone:
      return "none";
  }
  return "";
}

// The form and self_instantiating fields appear only for kind class, which print_class tests with
// contains("form"). Slots are sorted by number rather than listed in the container's order. A slot
// with no declaration is listed only when it is the create or destroy slot, under that name; any
// other such slot is left out.
Json class_json(const qmrt::Class& c) {
  const qmrt::ClassDecl& d = *c.decl;
  Json j = Json::object();
  j["name"] = c.name;
  j["number"] = d.number;
  j["ancestor"] = c.ancestor ? c.ancestor->name : "";
  j["kind"] = kind_name(c.kind);
  if (c.kind == qmrt::ClassKind::kClass) {
    j["form"] = form_name(c.form);
    j["self_instantiating"] = c.self_instantiating;
  }
  Json vars = Json::array();
  for (const auto& v : d.variables) vars.push_back(Json{{"name", v.name}, {"declaration", variable_text(v)}});
  j["variables"] = std::move(vars);
  std::vector<uint16_t> own;
  for (const auto& [slot, s] : c.own_slots) own.push_back(slot);
  std::sort(own.begin(), own.end());
  Json slots = Json::array();
  for (uint16_t slot : own) {
    const auto& s = c.own_slots.at(slot);
    if (s.decl)
      slots.push_back(Json{{"slot", slot}, {"name", s.decl->name}, {"declaration", script_text(*s.decl)}});
    else if (slot == qmrt::kSlotCreate || slot == qmrt::kSlotDestroy)
      slots.push_back(Json{{"slot", slot}, {"name", slot == qmrt::kSlotCreate ? "create" : "destroy"}});
  }
  j["slots"] = std::move(slots);
  if (!d.nested.empty()) {
    Json inner = Json::array();
    for (const auto& n : d.nested) inner.push_back(n.name);
    j["structures"] = std::move(inner);
  }
  return j;
}

// Prints what class_json built, so both outputs of the classes command come from the same fields.
void print_class(const Json& j, std::ostream& out) {
  out << j["name"].get<std::string>() << " (" << j["number"] << ")\n";
  if (!j["ancestor"].get<std::string>().empty())
    out << "  ancestor   " << j["ancestor"].get<std::string>() << "\n";
  out << "  kind       " << j["kind"].get<std::string>();
  if (j.contains("form")) {
    out << ", " << j["form"].get<std::string>() << " form, "
        << (j["self_instantiating"].get<bool>() ? "self-instantiating" : "explicitly created");
  }
  out << "\n";
  if (!j["variables"].empty()) {
    out << "  variables\n";
    for (const auto& v : j["variables"])
      out << "             " << v["declaration"].get<std::string>() << "\n";
  }
  if (!j["slots"].empty()) {
    out << "  slots\n";
    for (const auto& s : j["slots"]) {
      // Slot numbers are right-aligned to five columns: slot 12 gets three spaces before it, and a
      // number of five or more digits gets none.
      std::string slot = std::to_string(s["slot"].get<int>());
      out << "    " << std::string(slot.size() < 5 ? 5 - slot.size() : 0, ' ') << slot << "   "
          << (s.contains("declaration") ? s["declaration"] : s["name"]).get<std::string>() << "\n";
    }
  }
  if (j.contains("structures")) {
    out << "  structures\n";
    for (const auto& n : j["structures"]) out << "             " << n.get<std::string>() << "\n";
  }
}

}  // namespace

int command_call(qmrt::Runtime& rt, const std::string& class_name, const std::string& function,
                 std::string_view args_json, std::ostream& out, std::ostream& err) {
  try {
    // An absent argument text means no arguments; any other text must parse as JSON.
    Json args = args_json.empty() ? Json::array() : parse_json(args_json, "the arguments are no JSON");
    qmrt::Class* c = rt.find_class(class_name);
    if (!c) unknown_class(rt, class_name);
    if (c->kind != qmrt::ClassKind::kClass) bad(class_name + " has no objects (it is no class)");
    // No object can be named here: object arguments are null.
    std::vector<Argument> arguments = read_arguments(rt, &args, nullptr);
    // Only internal errors raised from here on belong to this call, so the count before it is kept
    // to slice them off later.
    const size_t internal_before = rt.internal_errors().size();
    qmrt::Object* o = rt.create_object(c);
    CallOutcome outcome;
    // A failed creation is reported as a call that did not complete, with its reason, not as bad
    // input.
    if (!o) {
      outcome.reason = "creating an object of " + c->name + " failed";
    } else {
      try {
        outcome = call_function(rt, o, function, arguments);
      } catch (const BadScript&) {
        rt.destroy_object(o);
        throw;
      }
    }
    Json line = Json::object();
    // The outcome is put while the object still exists; always_args is true, so the line lists the
    // arguments.
    put_outcome(rt, outcome, nullptr, true, line);
    if (o) rt.destroy_object(o);
    const auto& internal = rt.internal_errors();
    if (internal.size() > internal_before)
      line["internal"] = std::vector<std::string>(
          internal.begin() + static_cast<std::ptrdiff_t>(internal_before), internal.end());
    // Invalid UTF-8 in any text is replaced rather than making the dump throw.
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    // The command succeeds only when the call completed and no new internal error was noted.
    return outcome.completed && !line.contains("internal") ? kExitOk : kExitFailed;
  } catch (const BadScript& e) {
    err << "qelrun: " << e.message << std::endl;
    return kExitBadScript;
  }
}

namespace {

// "64 MiB" for whole mebibytes, else bytes.
std::string size_text(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Exactly 64 << 20 bytes gives "64 MiB", 1000 gives "1000 bytes", and zero gives "0 bytes"
  // rather than "0 MiB".
  return bytes % kMiB == 0 && bytes > 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

// Reads in 64 KiB chunks until end of file. A read interrupted by a signal is retried, and any
// other failure answers the system's message. A refused chunk is never appended, so text never
// grows past limit.
std::string read_script(int fd, std::string& text, size_t limit) {
  text.clear();
  std::vector<char> buffer(size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) return "";
    const auto got = static_cast<size_t>(n);
    // The offset counts from the start of the whole script: after 65536 bytes read, a NUL at
    // position 4 of the next chunk is reported at offset 65540.
    if (const void* nul = std::memchr(buffer.data(), '\0', got))
      return "a NUL byte at offset " +
             std::to_string(text.size() + static_cast<size_t>(static_cast<const char*>(nul) - buffer.data())) +
             " (a script is JSON text)";
    // Written as a subtraction so no sum can overflow; this holds because text.size() never passes
    // limit. A script of exactly limit bytes is accepted, while with 10 bytes left a 20-byte chunk
    // is refused.
    if (got > limit - text.size()) return "longer than " + size_text(limit) + ", the most a script may hold";
    text.append(buffer.data(), got);
  }
}

std::string read_script_file(const std::string& path, int in, std::string& text) {
  // "-" reads the caller's descriptor, which is never closed here; a named file is opened with
  // close-on-exec and closed before returning.
  const bool standard = path == "-";
  const std::string name = standard ? std::string("standard input") : path;
  const int fd = standard ? in : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read " + name + ": " + std::strerror(errno);
  struct stat st {};
  std::string why;
  // A directory is refused by its type up front with the EISDIR message; when fstat fails, reading
  // goes ahead and reports its own error.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    why = "cannot read " + name + ": " + std::strerror(EISDIR);
  else if (std::string reason = read_script(fd, text); !reason.empty())
    why = name + ": " + reason;
  if (!standard) ::close(fd);
  return why;
}

// A class the module names but find_class cannot return with a declaration is reported and
// skipped. The other classes are still listed, and the exit code is then kExitFailed.
int command_classes(qmrt::Runtime& rt, bool json, std::ostream& out, std::ostream& err) {
  Json all = Json::array();
  bool failed = false;
  for (const auto& name : rt.module_class_names()) {
    qmrt::Class* c = rt.find_class(name);
    if (!c || !c->decl) {
      err << "qelrun: class " << name << " does not register" << std::endl;
      failed = true;
      continue;
    }
    all.push_back(class_json(*c));
  }
  if (json) {
    out << all.dump(2) << std::endl;
  } else {
    for (size_t i = 0; i < all.size(); ++i) {
      // Readable listings are separated by one blank line.
      if (i) out << "\n";
      print_class(all[i], out);
    }
  }
  return failed ? kExitFailed : kExitOk;
}

namespace {

// Known words that suggestion matches a misspelt command, option or help topic against.
const std::vector<std::string> kCommands = {"call", "run", "classes", "help"};
const std::vector<std::string> kOptions = {"--module", "--pretty", "--json", "--help", "--version"};
const std::vector<std::string> kTopics = {"settings", "steps", "values", "functions"};

// Every misuse of the command line exits as bad input, with a pointer to --help.
int misuse(std::ostream& err, const std::string& what) {
  err << "qelrun: " << what << "; see qelrun --help" << std::endl;
  return kExitBadScript;
}

// `what` and the near names, or else every name there is: "(commands: call, run)".
std::string unknown(const std::string& what, const std::string& name, const std::vector<std::string>& known,
                    const char* kinds) {
  // When a near name is found, its suggestion text follows the quoted name; otherwise every known
  // name is listed.
  std::string near = suggestion(name, known);
  if (!near.empty()) return what + " \"" + name + "\"" + near;
  return what + " \"" + name + "\" (" + kinds + ": " + joined(known) + ")";
}

std::string word_count(size_t n) { return std::to_string(n) + (n == 1 ? " word" : " words"); }

// The module's path as the loader's message gives it is said once. Looked for
// in the default places and found in none, every place is named.
std::string module_failure(const qmrt::Runtime& rt, const std::string& given) {
  // The search of default places is explained only when neither --module nor a non-empty
  // QEL_MODULE chose the path.
  const char* env = std::getenv("QEL_MODULE");
  if (given.empty() && !(env && *env)) {
    const std::vector<std::string> places = qmrt::Runtime::default_module_places();
    if (std::none_of(places.begin(), places.end(),
                     [](const std::string& p) { return ::access(p.c_str(), F_OK) == 0; })) {
      std::string listed;
      // Joins the places with commas and "nor" before the last: three places A, B, C read "A, B
      // nor C", and two read "A nor B".
      for (size_t i = 0; i < places.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == places.size() ? " nor " : ", ") + places[i];
      return "cannot find the module: it is not at " + listed + " (give --module PATH, or set QEL_MODULE)";
    }
  }
  const std::string path = given.empty() ? qmrt::Runtime::default_module_path() : given;
  std::string why = rt.module_error();
  // When the loader's message starts with "PATH: ", those characters are dropped so the path is
  // not said twice.
  if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
  return "cannot load the module " + path + ": " + why;
}

}  // namespace

// Options may stand anywhere among the words and are read left to right. --help and --version
// answer at once, so an unknown option before them is reported instead.
int command_line(const std::vector<std::string>& args, int in, std::ostream& out, std::ostream& err) {
  std::string module;
  bool pretty = false, json = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << usage();
      return kExitOk;
    }
    if (a == "--version") {
      out << "qelrun " << kVersion << std::endl;
      return kExitOk;
    }
    if (a == "--module") {
      // --module as the last word has no path to take.
      if (i + 1 == args.size()) return misuse(err, "--module needs a path");
      module = args[++i];
    } else if (a == "--pretty") {
      pretty = true;
    } else if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // "-" alone is a word: run's standard input.
      return misuse(err, "unknown option \"" + a + "\"" + suggestion(a, kOptions));
    } else {
      words.push_back(a);
    }
  }
  // With no command, the usage goes to err and the exit is bad input.
  if (words.empty()) {
    err << usage();
    return kExitBadScript;
  }
  const std::string& command = words[0];
  const size_t extra = words.size() - 1;
  if (command == "help") {
    if (extra == 0) {
      out << usage();
      return kExitOk;
    }
    if (extra > 1) return misuse(err, "help takes one topic, not " + word_count(extra));
    std::optional<std::string> text = help_topic(words[1]);
    if (!text) return misuse(err, unknown("help has no topic", words[1], kTopics, "topics"));
    out << *text;
    return kExitOk;
  }
  // The checks run in this order: the command itself, its word count, then options that belong to
  // another command.
  const bool call = command == "call", run = command == "run", classes = command == "classes";
  if (!call && !run && !classes) return misuse(err, unknown("unknown command", command, kCommands, "commands"));
  // call takes CLASS and FUNCTION, with an optional argument text as a fourth word.
  if (call && (extra < 2 || extra > 3))
    return misuse(err, "call takes CLASS FUNCTION ['ARGS-JSON'], not " + word_count(extra));
  if (run && extra == 0) return misuse(err, "run needs a script: a file, or - for standard input");
  if (run && extra > 1) return misuse(err, "run takes one script, not " + word_count(extra));
  if (classes && extra != 0) return misuse(err, "classes takes no words after it, not " + word_count(extra));
  if (pretty && !run) return misuse(err, "--pretty goes with run");
  if (json && !classes) return misuse(err, "--json goes with classes");

  // The script first: a script that cannot be read needs no module.
  std::string script;
  if (run) {
    if (std::string why = read_script_file(words[1], in, script); !why.empty()) {
      err << "qelrun: " << why << std::endl;
      return kExitBadScript;
    }
  }
  qmrt::Runtime rt;
  // An empty module text is passed as is; module_failure then names the default path in its
  // message.
  if (!rt.load_module(module)) {
    err << "qelrun: " << module_failure(rt, module) << std::endl;
    return kExitNoModule;
  }
  if (call) return command_call(rt, words[1], words[2], extra == 3 ? words[3] : "", out, err);
  if (classes) return command_classes(rt, json, out, err);
  RunOptions options;
  options.pretty = pretty;
  // Scenario messages name "-" as "standard input", as read_script_file does.
  options.script_name = words[1] == "-" ? "standard input" : words[1];
  return run_scenario_text(rt, script, options, out, err);
}

}  // namespace qelrun

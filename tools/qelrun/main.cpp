// qelrun: the command-line host. Loads the module, then calls one function
// (call), runs a scenario (run) or lists the module's classes (classes); help
// needs no module.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"
#include "tools/qelrun/commands.h"
#include "tools/qelrun/help.h"
#include "tools/qelrun/scenario.h"

namespace {

int misuse(const std::string& what) {
  std::cerr << "qelrun: " << what << " (qelrun --help shows how to use it)" << std::endl;
  return qelrun::kExitBadScript;
}

int run(const std::vector<std::string>& argv) {
  std::string module;
  bool pretty = false, json = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << qelrun::usage();
      return qelrun::kExitOk;
    }
    if (a == "--module") {
      if (i + 1 == argv.size()) return misuse("--module needs a path");
      module = argv[++i];
    } else if (a == "--pretty") {
      pretty = true;
    } else if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return misuse("unknown option " + a);
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) {
    std::cerr << qelrun::usage();
    return qelrun::kExitBadScript;
  }
  const std::string& command = words[0];
  if (command == "help") {
    if (words.size() == 1) {
      std::cout << qelrun::usage();
      return qelrun::kExitOk;
    }
    std::optional<std::string> text = words.size() == 2 ? qelrun::help_topic(words[1]) : std::nullopt;
    if (!text) return misuse("help knows settings, steps, values and functions");
    std::cout << *text;
    return qelrun::kExitOk;
  }
  const bool call = command == "call" && (words.size() == 3 || words.size() == 4);
  const bool run = command == "run" && words.size() == 2;
  const bool classes = command == "classes" && words.size() == 1;
  if (!call && !run && !classes) return misuse("bad command line");
  if ((pretty && !run) || (json && !classes)) return misuse("--pretty goes with run, --json with classes");

  qmrt::Runtime rt;
  if (!rt.load_module(module)) {
    std::cerr << "qelrun: cannot load the module "
              << (module.empty() ? qmrt::Runtime::default_module_path() : module) << std::endl;
    return qelrun::kExitBadScript;
  }
  if (call)
    return qelrun::command_call(rt, words[1], words[2], words.size() == 4 ? words[3] : "", std::cout,
                                std::cerr);
  if (run) return qelrun::command_run(rt, words[1], pretty, std::cout, std::cerr);
  return qelrun::command_classes(rt, json, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "qelrun: internal fault: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "qelrun: internal fault" << std::endl;
  }
  return qelrun::kExitBadScript;
}

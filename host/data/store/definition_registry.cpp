/*
 * Looks up Rowframe definitions by lower-cased name and caches the parsed result. Each
 * DefinitionRegistry searches its own added texts, then its folders in order, then the
 * process-wide module definitions. The module map sits behind one mutex and keeps its own lazily
 * parsed copy per entry. Adding a text or folder to a registry empties that registry's cache, so
 * the next find parses again.
 */
#include "host/data/store/definition_registry.h"

#include <mutex>

#include "host/data/store/definition_json.h"
#include "host/runtime/declaration.h"
#include "host/runtime/regular_file.h"

namespace qmrt::data {
namespace {

struct ModuleDefinition {
  std::string text;
  // Null until find first parses the text, and again after the text changes.
  std::shared_ptr<const Definition> parsed;  // on first use
};

std::mutex& module_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, ModuleDefinition>& module_definitions() {
  static std::map<std::string, ModuleDefinition> m;
  return m;
}

std::shared_ptr<const Definition> parse_named(const std::string& name, const std::string& text,
                                              std::string* error) {
  std::string message;
  auto d = parse_definition(text, &message);
  if (!d) {
    if (error) *error = name + ": " + message;
    return nullptr;
  }
  d->name = name;
  return d;
}

std::optional<std::string> read_file(const std::string& path) {
  std::string text;
  if (!read_regular_file(path, text)) return std::nullopt;
  return text;
}

}  // namespace

void register_module_definition(std::string_view name, std::string_view text) {
  std::lock_guard<std::mutex> lock(module_mutex());
  auto& entry = module_definitions()[to_lower_ascii(name)];
  // Same text keeps the existing parse; new text drops it so the next find parses the new one.
  if (entry.text == text) return;  // a module loaded again hands over the same texts
  entry.text = std::string(text);
  entry.parsed.reset();
}

std::vector<std::string> module_definition_names() {
  std::lock_guard<std::mutex> lock(module_mutex());
  std::vector<std::string> names;
  for (const auto& [n, d] : module_definitions()) names.push_back(n);
  return names;
}

void DefinitionRegistry::add_folder(std::string folder) {
  folders_.push_back(std::move(folder));
  // Clearing the cache lets a new source take effect for names already found.
  parsed_.clear();
}

void DefinitionRegistry::add_text(std::string_view name, std::string text) {
  texts_[to_lower_ascii(name)] = std::move(text);
  parsed_.clear();
}

std::shared_ptr<const Definition> DefinitionRegistry::find(std::string_view name_in, std::string* error) {
  std::string name = to_lower_ascii(name_in);
  // Only successful parses are cached, so a name whose text fails is parsed and reported again on
  // each call.
  if (auto it = parsed_.find(name); it != parsed_.end()) return it->second;
  // A name is a plain identifier; anything else could reach outside the folders.
  bool plain =
      !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
  if (plain) {
    if (auto it = texts_.find(name); it != texts_.end()) {
      auto d = parse_named(name, it->second, error);
      if (d) parsed_[name] = d;
      return d;
    }
    for (const auto& folder : folders_) {
      // The first folder with a readable file wins, even if that file then fails to parse.
      if (auto text = read_file(folder + "/" + name + ".json")) {
        auto d = parse_named(name, *text, error);
        if (d) parsed_[name] = d;
        return d;
      }
    }
    std::lock_guard<std::mutex> lock(module_mutex());
    if (auto it = module_definitions().find(name); it != module_definitions().end()) {
      // A failed parse leaves parsed null, so a later find tries again.
      if (!it->second.parsed) it->second.parsed = parse_named(name, it->second.text, error);
      return it->second.parsed;
    }
  }
  if (error) *error = "no Rowframe object named " + std::string(name_in);
  return nullptr;
}

}  // namespace qmrt::data

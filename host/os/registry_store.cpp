/*
 * Keeps a registry tree in memory and mirrors it in a JSON file at the settings' registry path.
 * Each key holds its values and subkeys in maps under lower-cased names with the first spelling
 * kept, so lookups ignore case. Every public call parses the key path and refreshes the tree from
 * the file when the file's identity or times changed, then reads or edits. An edit copies the
 * tree, writes the whole file through replace_file, and puts the copy back when that fails. With
 * an empty path the tree lives in memory only.
 */
#include "host/os/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/os/atomic_file.h"
#include "host/os/ini_grammar.h"
#include "host/runtime/regular_file.h"
#include "host/runtime/text.h"

namespace qmrt::os {
namespace {

using nlohmann::json;

// Bounds the nesting that from_json follows, so a file nested deeper is refused instead of
// recursing without limit.
constexpr int kMaxDepth = 256;
constexpr int64_t kTimeGrain = 50'000'000;

const std::pair<const char*, const char*> kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_LOCAL_MACHINE", "HKLM"},
    {"HKEY_USERS", "HKU"},         {"HKEY_CURRENT_CONFIG", "HKCC"},
};

json to_json(const RegistryStore::Key& k) {
  // Names and values are byte strings converted to UTF-8 for JSON. The maps are ordered by
  // lower-cased name, so the file lists entries in that order.
  json values = json::array();
  for (const auto& [lower, nv] : k.values)
    values.push_back({{"name", text::bytes_to_utf8(nv.first)}, {"value", text::bytes_to_utf8(nv.second)}});
  json keys = json::array();
  for (const auto& [lower, sub] : k.keys) keys.push_back(to_json(sub));
  return {{"name", text::bytes_to_utf8(k.name)}, {"values", values}, {"keys", keys}};
}

bool from_json(const json& j, RegistryStore::Key& k, int depth) {
  // "values" and "keys" may be absent. Names differing only in case share one slot and the later
  // entry wins. A subkey with an empty name refuses the whole file.
  if (depth > kMaxDepth || !j.is_object()) return false;
  auto name = j.find("name");
  if (name == j.end() || !name->is_string()) return false;
  auto n = text::utf8_to_bytes(name->get_ref<const std::string&>());
  if (!n) return false;
  k.name = *n;
  if (auto v = j.find("values"); v != j.end()) {
    if (!v->is_array()) return false;
    for (const auto& e : *v) {
      if (!e.is_object() || !e.contains("name") || !e.contains("value") || !e["name"].is_string() ||
          !e["value"].is_string())
        return false;
      auto vn = text::utf8_to_bytes(e["name"].get_ref<const std::string&>());
      auto vv = text::utf8_to_bytes(e["value"].get_ref<const std::string&>());
      if (!vn || !vv) return false;
      k.values[ini::lower(*vn)] = {*vn, *vv};
    }
  }
  if (auto s = j.find("keys"); s != j.end()) {
    if (!s->is_array()) return false;
    for (const auto& e : *s) {
      RegistryStore::Key sub;
      if (!from_json(e, sub, depth + 1) || sub.name.empty()) return false;
      k.keys[ini::lower(sub.name)] = std::move(sub);
    }
  }
  return true;
}

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

}  // namespace

std::optional<std::vector<std::string>> RegistryStore::parse_key(std::string_view key) {
  // Worked: "HKCU\Software\App" gives HKEY_CURRENT_USER, Software, App. A leading, trailing or
  // doubled backslash yields an empty part and refuses. parts[0] always exists here because the
  // key is not empty.
  if (key.empty() || key.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size() && key[i] != '\\') continue;
    std::string_view part = key.substr(start, i - start);
    if (part.empty()) return std::nullopt;
    parts.emplace_back(part);
    start = i + 1;
  }
  for (const auto& [full, alias] : kRoots) {
    if (ini::same_name(parts[0], full) || ini::same_name(parts[0], alias)) {
      parts[0] = full;
      return parts;
    }
  }
  return std::nullopt;
}

std::string RegistryStore::serialize(const Key& root) {
  json keys = json::array();
  for (const auto& [lower, k] : root.keys) keys.push_back(to_json(k));
  // deserialize requires the marker "qmrt_registry": 1; dump(1) indents by one space.
  return json{{"qmrt_registry", 1}, {"keys", keys}}.dump(1) + "\n";
}

std::optional<RegistryStore::Key> RegistryStore::deserialize(std::string_view text) {
  // With exceptions off, bad syntax gives a discarded value instead of a throw.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("qmrt_registry", 0) != 1) return std::nullopt;
  Key root;
  auto keys = j.find("keys");
  if (keys == j.end() || !keys->is_array()) return std::nullopt;
  for (const auto& e : *keys) {
    Key k;
    // Each top-level key must name a root alone and is stored under its full name, so an alias
    // written in the file becomes e.g. HKEY_CURRENT_USER.
    if (!from_json(e, k, 0) || !parse_key(k.name) || parse_key(k.name)->size() != 1) return std::nullopt;
    k.name = (*parse_key(k.name))[0];
    root.keys[ini::lower(k.name)] = std::move(k);
  }
  return root;
}

bool RegistryStore::refresh() {
  const std::string& path = settings_.registry_path();
  if (path != path_) {  // another file: nothing of the old one holds
    path_ = path;
    root_ = Key{};
    loaded_ = false;
  }
  // With an empty path nothing is read here, and persist writes nothing either.
  if (path_.empty()) return true;
  // The file is opened once; its status and its content both come from what
  // was opened, so the tree read is the file whose status is kept.
  struct stat st {};
  Descriptor fd(open_regular(path_.c_str(), O_RDONLY | O_CLOEXEC, 0, &st));
  if (fd.get() < 0) {
    // A missing file is an empty registry, not a failure; any other open error fails the call.
    if (errno != ENOENT) return false;
    if (loaded_) root_ = Key{};  // removed from outside
    loaded_ = false;
    return true;
  }
  // The same test as the profile cache: identity, size and both times must match, and both times
  // must lie more than kTimeGrain before the last read.
  bool same = loaded_ && dev_ == st.st_dev && ino_ == st.st_ino &&
              size_ == static_cast<uint64_t>(st.st_size) && mtime_ns_ == ns_of(st.st_mtim) &&
              ctime_ns_ == ns_of(st.st_ctim) && std::max(mtime_ns_, ctime_ns_) < read_ns_ - kTimeGrain;
  if (same) return true;
  std::string text;
  // A failed read or a file that does not parse returns false and keeps the previous tree and
  // status.
  if (!read_descriptor(fd.get(), text)) return false;
  auto tree = deserialize(text);
  if (!tree) return false;
  root_ = std::move(*tree);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = static_cast<uint64_t>(st.st_size);
  mtime_ns_ = ns_of(st.st_mtim);
  ctime_ns_ = ns_of(st.st_ctim);
  read_ns_ = now_ns();
  loaded_ = true;
  return true;
}

bool RegistryStore::persist() {
  if (path_.empty()) return true;
  if (replace_file(path_, serialize(root_)) != 0) {
    loaded_ = false;  // read the file again before trusting the tree
    return false;
  }
  // Clearing loaded_ makes refresh read the written file back, so the kept status is that of the
  // new file. persist answers whatever that refresh answers.
  loaded_ = false;
  return refresh();
}

RegistryStore::Key* RegistryStore::find(const std::vector<std::string>& path, bool create) {
  Key* k = &root_;
  for (const auto& part : path) {
    auto it = k->keys.find(ini::lower(part));
    if (it == k->keys.end()) {
      if (!create) return nullptr;
      // A missing key is created with the spelling used in the path, a root key included.
      it = k->keys.emplace(ini::lower(part), Key{part, {}, {}}).first;
    }
    k = &it->second;
  }
  return k;
}

std::optional<std::string> RegistryStore::get(std::string_view key, std::string_view value_name) {
  auto path = parse_key(key);
  if (!path || !refresh()) return std::nullopt;
  Key* k = find(*path, false);
  if (!k) return std::nullopt;
  auto v = k->values.find(ini::lower(value_name));
  if (v == k->values.end()) return std::nullopt;
  return v->second.second;
}

bool RegistryStore::set(std::string_view key, std::string_view value_name, std::string_view value) {
  auto path = parse_key(key);
  if (!path || !refresh()) return false;
  // The whole tree is copied before the change so that a failed write can restore it.
  Key saved = root_;
  Key* k = find(*path, true);
  auto& slot = k->values[ini::lower(value_name)];
  // An existing value keeps its first spelling: setting "Name" and then "NAME" still lists "Name".
  if (slot.first.empty()) slot.first = std::string(value_name);
  slot.second = std::string(value);
  if (persist()) return true;
  root_ = std::move(saved);
  return false;
}

bool RegistryStore::remove_value(std::string_view key, std::string_view value_name) {
  auto path = parse_key(key);
  if (!path || !refresh()) return false;
  Key* k = find(*path, false);
  if (!k || !k->values.count(ini::lower(value_name))) return false;
  Key saved = root_;
  k->values.erase(ini::lower(value_name));
  if (persist()) return true;
  root_ = std::move(saved);
  return false;
}

bool RegistryStore::remove_key(std::string_view key) {
  auto path = parse_key(key);
  // A path of fewer than two parts would remove a root key, and is refused.
  if (!path || path->size() < 2 || !refresh()) return false;
  std::vector<std::string> parent(path->begin(), path->end() - 1);
  Key* p = find(parent, false);
  if (!p || !p->keys.count(ini::lower(path->back()))) return false;
  Key saved = root_;
  p->keys.erase(ini::lower(path->back()));
  if (persist()) return true;
  root_ = std::move(saved);
  return false;
}

std::optional<std::vector<std::string>> RegistryStore::subkeys(std::string_view key) {
  auto path = parse_key(key);
  if (!path || !refresh()) return std::nullopt;
  Key* k = find(*path, false);
  std::vector<std::string> r;
  if (!k) {
    // A missing root key answers an empty list; a missing deeper key answers nullopt.
    if (path->size() > 1) return std::nullopt;
    return r;  // a root key always exists
  }
  // Names come out in lower-cased order, each in its kept spelling.
  for (const auto& [lower, sub] : k->keys) r.push_back(sub.name);
  return r;
}

std::optional<std::vector<std::string>> RegistryStore::value_names(std::string_view key) {
  auto path = parse_key(key);
  if (!path || !refresh()) return std::nullopt;
  Key* k = find(*path, false);
  std::vector<std::string> r;
  if (!k) {
    if (path->size() > 1) return std::nullopt;
    return r;
  }
  for (const auto& [lower, nv] : k->values) r.push_back(nv.first);
  return r;
}

}  // namespace qmrt::os

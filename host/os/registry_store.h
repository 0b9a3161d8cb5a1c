// The registry of the stand-in: a tree of keys under the five root keys, each
// key holding string values by name; key and value names match without regard
// to case and keep the case they were first written in. The tree lives in one
// file (a host setting; none keeps it in memory), written whole to a temporary
// file and renamed over the old one on every change, and read again when the
// file changes. A file that cannot be read is never overwritten.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/os_settings.h"

namespace qmrt::os {

class RegistryStore {
 public:
  explicit RegistryStore(const OsSettings& settings) : settings_(settings) {}

  // The components of a key path, the root spelled out in full
  // ("HKCU\Software" gives HKEY_CURRENT_USER, Software); nullopt for an empty
  // path, one led by "\", one with an empty component, or one under no root.
  static std::optional<std::vector<std::string>> parse_key(std::string_view key);

  std::optional<std::string> get(std::string_view key, std::string_view value_name);
  bool set(std::string_view key, std::string_view value_name, std::string_view value);
  bool remove_value(std::string_view key, std::string_view value_name);
  bool remove_key(std::string_view key);  // with everything below it; never a root
  std::optional<std::vector<std::string>> subkeys(std::string_view key);
  std::optional<std::vector<std::string>> value_names(std::string_view key);

  // The file's text for a tree, and the tree of a text (for tests and fuzzing).
  struct Key {
    std::string name;
    std::map<std::string, Key> keys;                                    // by lower-case name
    std::map<std::string, std::pair<std::string, std::string>> values;  // lower-case name -> (name, value)
  };
  static std::string serialize(const Key& root);
  static std::optional<Key> deserialize(std::string_view text);

 private:
  bool refresh();  // false when the file exists but cannot be read
  bool persist();
  Key* find(const std::vector<std::string>& path, bool create);

  const OsSettings& settings_;
  Key root_;
  std::string path_;  // the file the tree was read from
  uint64_t dev_ = 0, ino_ = 0, size_ = 0;
  int64_t mtime_ns_ = 0, ctime_ns_ = 0, read_ns_ = 0;
  bool loaded_ = false;
};

}  // namespace qmrt::os

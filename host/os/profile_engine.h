// Profile (INI) files as the runtime's profile functions read and write them.
// A document keeps every line with its own terminator (LF, CRLF, a lone CR, or
// none at the end), so a change touches one line and every other byte stays.
// Reading looks at the first occurrence of a section only, as the INI file
// service's key listing does; within it the first line of a key answers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct stat;

namespace qmrt::os {

class IniDocument {
 public:
  static IniDocument parse(std::string_view bytes);

  // The key's value (trimmed), or nullopt when the section or key is missing.
  std::optional<std::string_view> get(std::string_view section, std::string_view key) const;
  // Sets a key: replaces the value of its first line in the section's first
  // occurrence, or adds the key at the end of that occurrence, or adds the
  // section at the end. New lines end like the document's first line (`eol`
  // when it has none). Answers false, changing nothing, for a value holding CR
  // or LF, a section name holding "]", "=" or a line break, or a key that is empty or
  // holds "=" or a line break or begins with ";".
  bool set(std::string_view section, std::string_view key, std::string_view value, std::string_view eol);

  std::string bytes() const;
  size_t line_count() const { return lines_.size(); }
  // Section names in file order, every occurrence.
  std::vector<std::string> sections() const;

 private:
  struct Line {
    std::string text;
    std::string eol;
  };
  struct Section {
    size_t header = 0;
    size_t last = 0;                               // the last line of the first occurrence that is not blank
    std::unordered_map<std::string, size_t> keys;  // lower-case key -> its first line
  };
  void index();

  std::vector<Line> lines_;
  std::unordered_map<std::string, Section> sections_;  // lower-case name -> first occurrence
};

// Parsed files of one runtime, re-read when a file changes (its size, change
// time, modification time or inode). File times tick coarsely, so a file
// changed within the last moments before it was read is read again until its
// times are safely in the past.
class ProfileCache {
 public:
  // The document of the file open as `fd` (a regular file, whose status is
  // `st`), kept under `path`; nullptr when it cannot be read.
  const IniDocument* load(const std::string& path, int fd, const struct stat& st);
  // The document kept under `path` while its file, looked at as `st`, is as it
  // was read; nullptr when it must be read (again).
  const IniDocument* find(const std::string& path, const struct stat& st) const;
  // Remembers what was just written to `path`, now the file of status `st`.
  void stored(const std::string& path, IniDocument doc, const struct stat& st);
  void forget(const std::string& path) { entries_.erase(path); }

 private:
  struct Entry {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    int64_t read_ns = 0;  // when it was read
    IniDocument doc;
  };
  static bool same_file(const Entry& e, const struct stat& st);
  static Entry entry_of(const struct stat& st, IniDocument doc);
  std::map<std::string, Entry> entries_;
};

}  // namespace qmrt::os

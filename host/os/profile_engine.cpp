/*
 * Keeps a profile file as a list of lines, each with its own terminator, plus an index that maps
 * lower-case section names to their first occurrence and lower-case keys to their first line.
 * parse splits the bytes, get reads through the index, and set edits or inserts lines and then
 * rebuilds the index, since an insertion shifts every stored line number. ProfileCache keeps a
 * parsed document per path together with the file's identity, size and times at reading. It hands
 * the document out only while a new stat agrees with them and those times were safely older than
 * the read.
 */
#include "host/os/profile_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "host/os/atomic_file.h"
#include "host/os/ini_grammar.h"
#include "host/runtime/regular_file.h"

namespace qmrt::os {
namespace {

bool blank(std::string_view s) { return ini::trim(s).empty(); }

}  // namespace

IniDocument IniDocument::parse(std::string_view bytes) {
  IniDocument d;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n' && bytes[i] != '\r') continue;
    // "\r\n" counts as one terminator and a lone '\r' as one. So "a\r\nb\rc" gives a with CRLF, b
    // with CR, and c with none; a final terminator adds no empty line.
    size_t eol = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
    d.lines_.push_back({std::string(bytes.substr(start, i - start)), std::string(bytes.substr(i, eol))});
    i += eol - 1;
    start = i + 1;
  }
  if (start < bytes.size()) d.lines_.push_back({std::string(bytes.substr(start)), ""});
  d.index();
  return d;
}

void IniDocument::index() {
  sections_.clear();
  Section* current = nullptr;  // the first occurrence being read, if any
  bool in_section = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view text = lines_[i].text;
    // Key lines are tested before headers, so a line holding '=' inside a section is never a
    // header. Before the first header, key lines are ignored.
    if (in_section && !ini::is_comment(text) && ini::has_equals(text)) {
      if (current) {
        std::string_view key = ini::key_name(text);
        if (!key.empty()) current->keys.emplace(ini::lower(key), i);
        current->last = i;
      }
      continue;
    }
    if (ini::is_header(text)) {
      in_section = true;
      auto [it, first] = sections_.try_emplace(ini::lower(ini::header_name(text)));
      // In a repeated section current is null, so its key lines are consumed but not indexed.
      // emplace keeps a key's first line.
      current = first ? &it->second : nullptr;
      if (current) current->header = current->last = i;
      continue;
    }
    // last also moves over comment lines, so a new key goes after them but before trailing blank
    // lines.
    if (current && !blank(text)) current->last = i;
  }
}

std::optional<std::string_view> IniDocument::get(std::string_view section, std::string_view key) const {
  auto s = sections_.find(ini::lower(section));
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.keys.find(ini::lower(ini::trim(key)));
  if (k == s->second.keys.end()) return std::nullopt;
  return ini::key_value(lines_[k->second].text);
}

bool IniDocument::set(std::string_view section, std::string_view key_in, std::string_view value,
                      std::string_view eol_default) {
  std::string_view key = ini::trim(key_in);
  auto breaks = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  // A section name with "=" would read as a key line of the section before it.
  if (breaks(value) || breaks(section) || breaks(key) ||
      section.find_first_of("]=") != std::string_view::npos || key.empty() ||
      key.find('=') != std::string_view::npos || key.front() == ';')
    return false;
  std::string eol(eol_default);
  // New lines take the document's first terminator, and the default only when no line has one.
  for (const Line& l : lines_)
    if (!l.eol.empty()) {
      eol = l.eol;
      break;
    }
  auto terminate_last = [&] {
    if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol;
  };
  auto s = sections_.find(ini::lower(section));
  if (s != sections_.end()) {
    auto k = s->second.keys.find(ini::lower(key));
    if (k != s->second.keys.end()) {
      // Only the value changes: the key as written, "=", and the blanks after it stay.
      std::string& text = lines_[k->second].text;
      // "Name = old" is cut after "= " and becomes "Name = new"; everything after the blanks is
      // replaced.
      size_t cut = text.find('=') + 1;
      while (cut < text.size() && (text[cut] == ' ' || text[cut] == '\t')) ++cut;
      text = text.substr(0, cut) + std::string(value);
    } else {
      size_t at = s->second.last;
      // If that line ends the file without a terminator, it gets one first, or the new line would
      // join it.
      if (lines_[at].eol.empty()) lines_[at].eol = eol;
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                    Line{std::string(key) + "=" + std::string(value), eol});
    }
  } else {
    terminate_last();
    lines_.push_back({"[" + std::string(section) + "]", eol});
    lines_.push_back({std::string(key) + "=" + std::string(value), eol});
  }
  index();
  return true;
}

std::string IniDocument::bytes() const {
  std::string r;
  for (const Line& l : lines_) r += l.text + l.eol;
  return r;
}

std::vector<std::string> IniDocument::sections() const {
  std::vector<std::string> r;
  for (const Line& l : lines_)
    if (ini::is_header(l.text)) r.emplace_back(ini::header_name(l.text));
  return r;
}

namespace {
constexpr int64_t kTimeGrain = 50'000'000;  // coarser than any file-system clock tick

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}
}  // namespace

bool ProfileCache::same_file(const Entry& e, const struct stat& st) {
  // Worked: for a read at 1.000 s, an mtime of 0.980 s is not below 0.950 s, so the entry never
  // counts as the same and the file is read again. An mtime of 0.900 s passes.
  return e.dev == st.st_dev && e.ino == st.st_ino && e.size == static_cast<uint64_t>(st.st_size) &&
         e.mtime_ns == ns_of(st.st_mtim) && e.ctime_ns == ns_of(st.st_ctim) &&
         std::max(e.mtime_ns, e.ctime_ns) < e.read_ns - kTimeGrain;
}

ProfileCache::Entry ProfileCache::entry_of(const struct stat& st, IniDocument doc) {
  return Entry{st.st_dev,         st.st_ino,         static_cast<uint64_t>(st.st_size),
               ns_of(st.st_mtim), ns_of(st.st_ctim), now_ns(),
               std::move(doc)};
}

const IniDocument* ProfileCache::find(const std::string& path, const struct stat& st) const {
  auto it = entries_.find(path);
  // Only regular files are answered from the cache.
  return it != entries_.end() && S_ISREG(st.st_mode) && same_file(it->second, st) ? &it->second.doc : nullptr;
}

const IniDocument* ProfileCache::load(const std::string& path, int fd, const struct stat& st) {
  if (const IniDocument* doc = find(path, st)) return doc;
  // The content comes from the descriptor whose status was compared, never
  // from the name again.
  std::string bytes;
  if (!read_descriptor(fd, bytes)) {
    // A failed read drops the entry, so no older document is served for this path.
    entries_.erase(path);
    return nullptr;
  }
  // The pointer stays valid until this path's entry is replaced or erased, since std::map nodes do
  // not move.
  return &(entries_[path] = entry_of(st, IniDocument::parse(bytes))).doc;
}

void ProfileCache::stored(const std::string& path, IniDocument doc, const struct stat& st) {
  // The status is that of a file just written and the read time is now. So the grain test makes
  // later finds miss until the file's times are old enough.
  entries_[path] = entry_of(st, std::move(doc));
}

}  // namespace qmrt::os

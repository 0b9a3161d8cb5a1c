#include "qel/file/path_tree.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/runtime/text.h"
#include "qel/file/dirattrib_records.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// Only reparse points: the exclusive bit and the reparse-point bit.
constexpr int32_t kLinksOnly = 32768 + 1024;


// How a path reads: its drive, whether it starts at a root, and its
// components with "." and ".." worked out ("up" counts the ".." that climb
// above the start of a relative path).
struct Shape {
  char drive = 0;
  bool absolute = false;
  bool share = false;  // \\server\share\...: the share is the root
  int64_t up = 0;
  std::vector<std::string_view> parts;

  size_t floor() const { return share ? 2 : 0; }
};

struct Separators {
  char own = '/';
  bool windows = false;
  bool is(char c) const { return c == '/' || c == own; }
};

Separators separators_of(std::string_view separator) {
  Separators s;
  if (separator.size() == 1) s.own = separator[0];
  s.windows = s.own == '\\';
  return s;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

Shape shape_of(std::string_view path, const Separators& seps) {
  Shape sh;
  if (seps.windows && path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    sh.drive = upper(path[0]);
    path.remove_prefix(2);
  }
  sh.absolute = !path.empty() && seps.is(path[0]);
  sh.share = seps.windows && sh.drive == 0 && path.size() >= 2 && seps.is(path[0]) && seps.is(path[1]);
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = at;
    while (end < path.size() && !seps.is(path[end])) ++end;
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // Windows drops trailing blanks and dots from a name ("a.." is "a").
    if (seps.windows && part != "..") {
      while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.remove_suffix(1);
      if (part.empty()) continue;
    }
    if (part != "..") {
      sh.parts.push_back(part);
    } else if (sh.parts.size() > sh.floor()) {
      sh.parts.pop_back();
    } else if (!sh.absolute) {
      ++sh.up;
    }
  }
  return sh;
}

// Ends the records of a listing that only the listing holds.
void end_listing(Script& s, Value& list) {
  EntryRecords records(s, list);
  list = Value();
  records.end_unused();
}

// Whether the directory named is a link (a reparse point): its own entry, found
// by a listing that takes reparse points only. The service's listing answers,
// so this holds whichever way the system reports a link to a directory.
bool is_link(Script& s, const Value& name, const Value& separator) {
  if (name.is_null()) return false;
  Separators seps = separators_of(separator.is_null() ? std::string_view() : separator.str());
  std::string_view path = name.str();
  while (!path.empty() && seps.is(path.back())) path.remove_suffix(1);
  if (path.empty()) return false;
  Value probe = s.new_array("n_cst_dirattrib");
  Value found = s.call(s.this_ref(), "of_dirlist", String(path), Long(kLinksOnly), ref(probe));
  end_listing(s, probe);
  return !found.is_null() && found.to_int64() > 0;
}

}  // namespace

bool needs_current(std::string_view path, std::string_view separator) {
  Shape sh = shape_of(path, separators_of(separator));
  return !sh.absolute && (sh.up > 0 || sh.parts.empty());
}

std::string resolved_name(std::string_view path, std::string_view separator, std::string_view current) {
  Separators seps = separators_of(separator);
  Shape sh = shape_of(path, seps);
  if (needs_current(path, separator) && !current.empty()) {
    Shape base = shape_of(current, seps);
    for (int64_t i = 0; i < sh.up && base.parts.size() > base.floor(); ++i) base.parts.pop_back();
    base.parts.insert(base.parts.end(), sh.parts.begin(), sh.parts.end());
    sh = std::move(base);
  } else if (sh.up > 0) {
    sh.parts.insert(sh.parts.begin(), static_cast<size_t>(sh.up), std::string_view(".."));
  }
  std::string out;
  if (sh.drive != 0) out += std::string(1, sh.drive) + ":";
  if (sh.share) out += std::string(2, seps.own);
  else if (sh.absolute) out += seps.own;
  for (size_t i = 0; i < sh.parts.size(); ++i) {
    if (i > 0) out += seps.own;
    out += sh.parts[i];
  }
  return out.empty() ? "." : out;
}

std::optional<bool> root_by_text(std::string_view path, std::string_view separator) {
  Shape sh = shape_of(path, separators_of(separator));
  if (sh.absolute) return sh.parts.size() <= sh.floor();
  if (sh.up == 0 && !sh.parts.empty()) return false;
  return std::nullopt;
}

bool names_a_root(std::string_view path, std::string_view separator, std::string_view current) {
  if (auto known = root_by_text(path, separator)) return *known;
  Separators seps = separators_of(separator);
  Shape sh = shape_of(path, seps);
  Shape base = shape_of(current, seps);
  // Without the current directory, or on another drive than the one it is on,
  // the path cannot be told apart from a root.
  if (current.empty() || !base.absolute || (sh.drive != 0 && sh.drive != base.drive)) return true;
  for (int64_t i = 0; i < sh.up && base.parts.size() > base.floor(); ++i) base.parts.pop_back();
  return base.parts.size() + sh.parts.size() <= base.floor();
}

void parse_path(Script& s) {
  const Value& as_path = s.arg(1);
  if (as_path.is_null() || text::trim(as_path.str()).empty()) return s.answer(Integer(-1));
  const Value& is_separator = s.var("is_separator");
  std::string_view path = as_path.str();

  // The drive: up to the first colon, and the separator right after it.
  std::string_view drive;
  if (size_t colon = path.find(':'); colon != std::string_view::npos) {
    size_t end = colon + 1;
    if (!is_separator.is_null() && text::mid(path, static_cast<int64_t>(end) + 1, 1) == is_separator.str())
      end = std::min(path.size(), end + 1);
    drive = path.substr(0, end);
    path.remove_prefix(end);
  }

  // The directory path: up to the last separator, that separator included.
  Value lnv_string = s.local("n_cst_string");
  Value ll_pos = s.call(lnv_string, "of_lastpos", String(path), is_separator, Long(0));
  std::string_view dirpath, filepart = path;
  if (!ll_pos.is_null() && ll_pos.to_int64() > 0) {
    size_t end = static_cast<size_t>(ll_pos.to_int64() - 1) + is_separator.str().size();
    dirpath = path.substr(0, std::min(end, path.size()));
    filepart = path.substr(dirpath.size());
  }

  // The name and the extension after its last period, unless the caller passed
  // a null extension: then the name keeps its extension.
  std::string_view filename = filepart, ext;
  if (!s.arg(5).is_null()) {
    Value ll_period = s.call(lnv_string, "of_lastpos", String(filepart), String("."));
    if (!ll_period.is_null() && ll_period.to_int64() > 0) {
      auto p = static_cast<size_t>(ll_period.to_int64());
      filename = filepart.substr(0, p - 1);
      ext = filepart.substr(std::min(p, filepart.size()));
    }
  }
  s.set_arg(2, String(drive));
  s.set_arg(3, String(dirpath));
  s.set_arg(4, String(filename));
  s.set_arg(5, String(ext));
  s.answer(Integer(1));
}

void delete_tree(Script& s) {
  const Value self = s.this_ref();
  const Value& as_directoryname = s.arg(1);
  const Value is_separator = s.var("is_separator");
  std::string_view separator = is_separator.is_null() ? std::string_view() : is_separator.str();

  // "." and ".." are worked out in the text before anything is asked, so the
  // delete acts on what the name ends in: "l/." and "l/x/.." name l itself,
  // never what a link l leads to.
  std::optional<bool> root;
  Value ls_name = as_directoryname;
  if (!as_directoryname.is_null()) {
    std::string current;
    root = root_by_text(as_directoryname.str(), separator);
    if (!root || needs_current(as_directoryname.str(), separator)) {
      Value asked = s.call(self, "of_getcurrentdirectory");
      if (!asked.is_null()) current = std::string(asked.str());
      if (!root) root = names_a_root(as_directoryname.str(), separator, current);
    }
    if (!*root) ls_name = String(resolved_name(as_directoryname.str(), separator, current));
  }

  Value exists = s.call(self, "of_directoryexists", ls_name);
  bool named = !exists.is_null() && !exists.as_bool();
  // A link is no directory to the existence query; it still goes, as the link
  // it is.
  if (named && (root.value_or(false) || !is_link(s, ls_name, is_separator))) return s.answer(Integer(1));
  // A root is never deleted: not a drive's, not the file system's, not one
  // reached through "..".
  if (root.value_or(false)) return s.answer(Integer(-1));

  // Below the directory the walk holds each level open and never follows a
  // link, whatever appears while it runs; a link named itself goes alone.
  Value emptied = s.sys("qmrt_emptydirectory", ls_name, is_separator);
  if (emptied.is_null() || emptied.to_int64() < 0) return s.answer(Integer(-1));
  if (emptied.to_int64() == 0) return s.answer(Integer(1));
  s.answer(s.call(self, "of_removedirectory", ls_name));
}

}  // namespace qel::file

#include "qel/file/path_tree.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/runtime/text.h"
#include "qel/file/dirattrib_records.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// The listing of one level of the delete: every subdirectory, every plain file
// and every entry with one of the read-only, hidden, system or archive bits
// (1 + 2 + 4 + 16 + 32), and every link (reparse point, 1024), which is deleted
// as the link it is.
constexpr int32_t kTreeMask = 55 + 1024;
// Only reparse points: the exclusive bit and the reparse-point bit.
constexpr int32_t kLinksOnly = 32768 + 1024;

Value joined(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return Null(kTypeString);
  return String(std::string(a.str()) + std::string(b.str()));
}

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

// The working directory of a level: the name and a separator at its end.
Value with_separator(const Value& name, const Value& separator) {
  if (name.is_null() || separator.is_null()) return name;
  if (text::right(name.str(), 1) == separator.str()) return name;
  return joined(name, separator);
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
  const Value as_directoryname = s.arg(1);
  Value exists = s.call(self, "of_directoryexists", as_directoryname);
  if (!exists.is_null() && !exists.as_bool()) return s.answer(Integer(1));

  const Value is_separator = s.var("is_separator");
  // A root is never deleted: not a drive's, not the file system's, not one
  // reached through "..".
  if (!as_directoryname.is_null()) {
    std::string_view separator = is_separator.is_null() ? std::string_view() : is_separator.str();
    std::optional<bool> root = root_by_text(as_directoryname.str(), separator);
    if (!root) {
      Value current = s.call(self, "of_getcurrentdirectory");
      root = names_a_root(as_directoryname.str(), separator, current.is_null() ? "" : current.str());
    }
    if (*root) return s.answer(Integer(-1));
  }
  // A link is removed as the link it is; what it leads to is never entered.
  if (is_link(s, as_directoryname, is_separator))
    return s.answer(s.call(self, "of_removedirectory", as_directoryname));

  Value ls_working = with_separator(as_directoryname, is_separator);
  Value lnv_list = s.new_array("n_cst_dirattrib");
  Value ll_count =
      s.call(self, "of_dirlist", joined(ls_working, s.var("is_allfiles")), Long(kTreeMask), ref(lnv_list));
  int64_t count = ll_count.is_null() ? 0 : ll_count.to_int64();
  Value failed;  // the negative answer that ends the walk
  for (int64_t i = 1; i <= count && failed.is_null(); ++i) {
    Value entry = s.element(lnv_list, i);
    Value ls_name = s.get(entry, "is_filename");
    if (is_true(s.get(entry, "ib_subdirectory"))) {
      if (ls_name.is_null() || ls_name.str() == "[..]") continue;
      // The listing's brackets off: the directory's own name.
      std::string_view inner = ls_name.str();
      inner = inner.size() < 2 ? std::string_view() : inner.substr(1, inner.size() - 2);
      Value rc = s.call(self, "of_deltree", joined(ls_working, String(inner)));
      if (!rc.is_null() && rc.to_int64() < 0) failed = rc;
    } else {
      Value deleted = s.sys("filedelete", joined(ls_working, ls_name));
      if (!deleted.is_null() && !deleted.as_bool()) failed = Integer(-1);
    }
  }
  end_listing(s, lnv_list);
  if (!failed.is_null()) return s.answer(failed);
  s.answer(s.call(self, "of_removedirectory", as_directoryname));
}

}  // namespace qel::file

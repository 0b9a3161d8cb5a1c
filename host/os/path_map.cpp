/*
 * Translates between Windows-style paths and POSIX paths through a table of drives, each with a
 * root directory, and matches find patterns. map_windows_path turns '/' into '\', refuses
 * forbidden characters and '\\' prefixes, and takes the drive and starting components from the
 * path or from cwd. It then folds each token onto a stack of components that '..' never pops past
 * the drive's root, and joins that stack under the root. windows_form goes the other way, through
 * the drive whose root is the longest prefix of the POSIX path. match is a backtracking wildcard
 * matcher in which '?' and each step of a '*' consume one UTF-8 sequence.
 */
#include "host/os/path_map.h"

#include "host/os/win32_records.h"

namespace qmrt::os {
namespace {

constexpr size_t kMaxComponent = 255;
constexpr size_t kMaxWindowsPath = 32767;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Empty pieces are kept, so a leading, doubled or trailing backslash shows up as "": "\a\" gives
// "", "a", "", and an empty string gives one "".
std::vector<std::string> split_backslash(std::string_view s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\') {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A separator goes in only when the text does not already end with one. So root "/" with a, b
// gives "/a/b", root "/srv/c" gives "/srv/c/a/b", and no parts leave the root unchanged.
std::string join(const std::string& root, const std::vector<std::string>& parts, char sep) {
  std::string r = root;
  for (const auto& p : parts) {
    if (r.empty() || r.back() != sep) r += sep;
    r += p;
  }
  return r;
}

// Length of the UTF-8 sequence that starts at s[i] (1 for a stray byte).
size_t char_length(std::string_view s, size_t i) {
  // A byte below 0xC0 counts as 1. A truncated sequence, or one with a following byte that is not
  // a continuation byte, also counts as 1, so callers always advance.
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Greedy, backtracking only to the last '*'. star_p is the pattern position after it, and star_n
// is the name position it was last tried from; on a mismatch the star absorbs one more character.
// Traced for "a*c" against "abbc": 'a' matches, '*' sets star_n to 1, 'c' fails against 'b' twice
// as star_n moves on, then 'c' matches. Literals compare byte by byte and fold only ASCII letters.
bool match(std::string_view p, std::string_view n, bool ignore_case) {
  size_t pi = 0, ni = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  auto same = [&](char a, char b) { return ignore_case ? fold(a) == fold(b) : a == b; };
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = ++pi;
      star_n = ni;
    } else if (pi < p.size() && p[pi] == '?') {
      ++pi;
      ni += char_length(n, ni);
    } else if (pi < p.size() && same(p[pi], n[ni])) {
      ++pi;
      ++ni;
    } else if (star_p != std::string_view::npos) {
      pi = star_p;
      star_n += char_length(n, star_n);
      ni = star_n;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool path_under(std::string_view path, std::string_view dir) {
  // "/" needs its own case because "/a" has 'a', not a separator, after the one-character prefix.
  // Elsewhere only whole components count, so "/srv" holds "/srv/x" but not "/srvx".
  if (dir == "/") return !path.empty() && path.front() == '/';
  return path.substr(0, dir.size()) == dir && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool is_windows_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool has_wildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool wildcard_match(std::string_view pattern, std::string_view name, bool ignore_case) {
  // For "*.*" and "README", the full pattern needs a dot and fails, and then "*" matches.
  if (match(pattern, name, ignore_case)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
    return match(pattern.substr(0, pattern.size() - 2), name, ignore_case);
  return false;
}

uint32_t map_windows_path(const std::map<char, Drive>& drives, std::string_view cwd, std::string_view path,
                          bool allow_wildcards, MappedPath& out) {
  if (path.empty()) return kErrorPathNotFound;
  if (path.size() > kMaxWindowsPath) return kErrorFilenameExcedRange;
  std::string p(path);
  // This one pass refuses control characters and the characters forbidden anywhere in a path, and
  // turns '/' into '\' so every later step sees one separator. Colons and wildcards are judged per
  // component below.
  for (char& c : p) {
    if (static_cast<unsigned char>(c) < 32) return kErrorInvalidName;
    if (c == '"' || c == '<' || c == '>' || c == '|') return kErrorInvalidName;
    if (c == '/') c = '\\';
  }
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return kErrorBadPathName;  // UNC and device paths

  // cwd_parts takes what follows "C:\" and drops empty pieces, so "C:\dir\sub" gives dir, sub and
  // "C:\" gives none.
  char cwd_letter = cwd.size() >= 2 && cwd[1] == ':' ? upper(cwd[0]) : 0;
  std::vector<std::string> parts;
  auto cwd_parts = [&] {
    std::vector<std::string> r;
    for (auto& s : split_backslash(cwd.size() > 3 ? cwd.substr(3) : std::string_view()))
      if (!s.empty()) r.push_back(s);
    return r;
  };
  char letter = 0;
  std::string_view rest;
  // A path on a drive other than cwd's starts at that drive's root, so with cwd "D:\x" the path
  // "C:name" maps as "C:\name".
  if (p.size() >= 2 && p[1] == ':' && is_letter(p[0])) {
    letter = upper(p[0]);
    rest = std::string_view(p).substr(2);
    // "C:name" is relative to the current directory when that lies on C:.
    if ((rest.empty() || rest.front() != '\\') && letter == cwd_letter) parts = cwd_parts();
  } else if (p.front() == '\\') {
    if (!cwd_letter) return kErrorPathNotFound;
    letter = cwd_letter;
    rest = p;
  } else {
    if (!cwd_letter) return kErrorPathNotFound;
    letter = cwd_letter;
    parts = cwd_parts();
    rest = p;
  }
  // The lookup uses the upper-cased letter, so only upper-case keys of the table are ever found.
  auto drive = drives.find(letter);
  if (drive == drives.end()) return kErrorPathNotFound;

  std::vector<std::string> tokens = split_backslash(rest);
  // For "dir\*.txt\" the tokens are dir, *.txt, "", and last_named is 1, so the wildcard stays
  // allowed.
  size_t last_named = tokens.size();
  for (size_t i = tokens.size(); i-- > 0;)
    if (!tokens[i].empty()) {
      last_named = i;
      break;
    }
  out = MappedPath{};
  // "C:\" has no named token, so it is not flagged.
  out.trailing_separator = !rest.empty() && rest.back() == '\\' && last_named < tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string& t = tokens[i];
    // A '..' at the root is dropped, so "C:\..\a" maps to a directly under the root.
    if (t.empty() || t == ".") continue;
    if (t == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (t.find(':') != std::string::npos) return kErrorInvalidName;
    bool wild = has_wildcards(t);
    if (wild && !(allow_wildcards && i == last_named)) return kErrorInvalidName;
    // Trimming runs after the '..' test, so "..." trims to nothing and is skipped. Wildcard tokens
    // keep their dots, so "*.*" stays a pattern.
    if (!wild) {
      // Windows drops trailing blanks and dots from a name.
      while (!t.empty() && (t.back() == ' ' || t.back() == '.')) t.pop_back();
      if (t.empty()) continue;
    }
    if (t.size() > kMaxComponent) return kErrorFilenameExcedRange;
    parts.push_back(t);
  }
  out.drive = letter;
  out.root = drive->second.root;
  // Worked: with root "/srv/c", cwd "C:\work" and path "sub/../f.txt", the parts go work, sub,
  // back to work, then f.txt. That gives posix "/srv/c/work/f.txt" and windows "C:\work\f.txt".
  out.posix = join(out.root, parts, '/');
  out.windows = join(std::string(1, letter) + ":\\", parts, '\\');
  out.is_root = parts.empty();
  out.last = parts.empty() ? std::string() : parts.back();
  return 0;
}

uint32_t map_posix_path(std::string_view path, MappedPath& out) {
  // out is cleared before the checks, so a refused path leaves it empty.
  out = MappedPath{};
  if (path.empty()) return kErrorPathNotFound;
  if (path.find('\0') != std::string_view::npos) return kErrorInvalidName;
  out.posix = std::string(path);
  out.windows = out.posix;
  out.root = "/";
  out.trailing_separator = path.size() > 1 && path.back() == '/';
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  out.is_root = trimmed == "/";
  size_t slash = trimmed.find_last_of('/');
  out.last = std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  return 0;
}

std::string windows_form(const std::map<char, Drive>& drives, std::string_view posix) {
  // With root "/srv" on C and "/srv/d" on D, "/srv/d/x" lies under both and D wins by its longer
  // root, giving "D:\x". A path equal to a root gives "D:\".
  const std::pair<const char, Drive>* best = nullptr;
  for (const auto& d : drives)
    if (path_under(posix, d.second.root) && (!best || d.second.root.size() > best->second.root.size()))
      best = &d;
  if (!best) return {};
  // Under root "/" the whole path is kept and its leading empty piece is skipped.
  std::string_view rest = posix.substr(best->second.root == "/" ? 0 : best->second.root.size());
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '/') {
      std::string_view part = rest.substr(start, i - start);
      start = i + 1;
      if (part.empty() || part == ".") continue;
      // '..' and any name Windows cannot show refuse the whole path with "" instead of being
      // skipped.
      if (part == ".." || !is_windows_name(part)) return {};
      parts.emplace_back(part);
    }
  }
  return join(std::string(1, best->first) + ":\\", parts, '\\');
}

}  // namespace qmrt::os

#include "tools/qelrun/nearest.h"

#include <algorithm>
#include <limits>

#include "host/runtime/class.h"
#include "host/runtime/enums.h"
#include "host/runtime/value_json.h"
#include "tools/qelrun/value_json.h"

namespace qelrun {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A slip is a few edits at most; a name further off, or one longer than any
// name a scenario writes by hand, gets no suggestion. Both bounds keep the work
// small whatever the names: a band of 2 * kMostEdits + 1 cells a row, and no
// comparison at all past kLongestName.
constexpr size_t kMostEdits = 3;
constexpr size_t kLongestName = 256;

// Edit distance with adjacent swaps (optimal string alignment), ignoring case,
// computed only within `limit` of the diagonal: anything past it answers
// limit + 1. Three rows of full width are kept, but only the band and the two
// cells beside it are written, so a row costs O(limit), not O(length).
size_t distance(std::string_view a, std::string_view b, size_t limit) {
  const size_t n = a.size(), m = b.size();
  const size_t far = limit + 1;
  if ((n > m ? n - m : m - n) > limit) return far;
  std::vector<size_t> before(m + 1, far), previous(m + 1, far), current(m + 1, far);
  for (size_t j = 0; j <= std::min(m, limit); ++j) previous[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    const size_t lo = i > limit ? i - limit : 1, hi = std::min(m, i + limit);
    current[lo - 1] = lo == 1 ? std::min(i, far) : far;
    if (hi < m) current[hi + 1] = far;
    size_t row_min = far;
    for (size_t j = lo; j <= hi; ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      size_t d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d = std::min(d, before[j - 2] + 1);
      current[j] = std::min(d, far);
      row_min = std::min(row_min, current[j]);
    }
    if (row_min > limit) return far;
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[m];
}

}  // namespace

std::vector<std::string> nearest_names(std::string_view wanted, const std::vector<std::string>& known,
                                       size_t most) {
  if (wanted.size() > kLongestName) return {};
  // One edit in three characters, at least one: "crate" finds "create", "xy" finds nothing of "as".
  const size_t limit = std::min(kMostEdits, std::max<size_t>(1, (wanted.size() + 1) / 3));
  size_t best = std::numeric_limits<size_t>::max();
  std::vector<std::string> r;
  for (const auto& name : known) {
    const size_t d = distance(wanted, name, std::min(limit, best));
    if (d > limit || d > best || d >= std::max(wanted.size(), name.size())) continue;
    if (d < best) {
      best = d;
      r.clear();
    }
    if (r.size() < most && std::find(r.begin(), r.end(), name) == r.end()) r.push_back(name);
  }
  return r;
}

std::string did_you_mean(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string r = "did you mean ";
  for (size_t i = 0; i < names.size(); ++i)
    r += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("\"" + names[i] + "\"");
  return r + "?";
}

std::string suggestion(std::string_view wanted, const std::vector<std::string>& known) {
  std::string r = did_you_mean(nearest_names(wanted, known));
  return r.empty() ? r : " (" + r + ")";
}

std::string joined(const std::vector<std::string>& names) {
  std::string r;
  for (const auto& n : names) r += (r.empty() ? "" : ", ") + n;
  return r;
}

std::vector<std::string> class_names(qmrt::Runtime& rt) {
  std::vector<std::string> r = rt.module_class_names();
  const size_t from_module = r.size();
  for (size_t i = 0; i < from_module; ++i)
    if (r[i].rfind("qel_", 0) == 0) r.push_back(r[i].substr(4));
  for (auto& n : qmrt::host_class_names()) r.push_back(std::move(n));
  for (const qmrt::Class* c : rt.loaded_classes()) r.push_back(c->name);
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  return r;
}

void unknown_class(qmrt::Runtime& rt, const std::string& name) {
  bad("unknown class " + qmrt::json_shown(Json(name)) + suggestion(name, class_names(rt)));
}

std::vector<std::string> script_names(const qmrt::Class& cls) {
  std::vector<std::string> r;
  for (const auto& [slot, decl] : cls.all_declarations())
    if (decl) r.push_back(decl->name);
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  return r;
}

std::vector<std::string> variable_names(const qmrt::Class& cls) {
  std::vector<std::string> r;
  for (const auto& v : cls.variables)
    if (v.decl) r.push_back(v.decl->name);
  return r;
}

std::vector<std::string> enum_value_names() {
  std::vector<std::string> r;
  for (const qmrt::EnumType* e : qmrt::registered_enums())
    for (const auto& [name, code] : e->values) r.push_back(name);
  return r;
}

}  // namespace qelrun

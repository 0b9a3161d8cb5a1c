// Filter, sort, find and group breaks of the data-store engine: the rows of the
// primary buffer against compiled expressions (store/expression.h).
#include <algorithm>

#include "host/data/store/cell_values.h"
#include "host/data/store/data_store.h"

namespace qmrt::data {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The keys of a sort text: split at the commas outside texts and parentheses.
std::vector<std::string_view> split_keys(std::string_view text) {
  std::vector<std::string_view> keys;
  size_t start = 0;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == '~')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      keys.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  keys.push_back(text.substr(start));
  return keys;
}

}  // namespace

void DataStore::take_criteria() {
  expressions_.clear();
  filter_text_.clear();
  filter_ = nullptr;
  sort_text_.clear();
  sort_keys_.clear();
  sorted_text_.clear();
  sorted_keys_.clear();
  if (!def_) return;
  set_filter(def_->filter);
  set_sort(def_->sort);
}

std::shared_ptr<const Expression> DataStore::expression(std::string_view text, std::string* error) {
  if (!def_) {
    if (error) *error = "the data store has no definition";
    return nullptr;
  }
  return expressions_.get(text, *def_, error);
}

bool DataStore::evaluate(std::string_view text, int64_t row, Buffer b, ExprValue& out, std::string* error) {
  auto e = expression(text, error);
  if (!e) return false;
  const Row* r = row == 0 ? nullptr : row_at(row, b);
  if (row != 0 && !r) {
    if (error) *error = "no row " + std::to_string(row);
    return false;
  }
  e->evaluate(RowContext{r, row}, out);
  return true;
}

// --- filter ---------------------------------------------------------------------

int DataStore::set_filter(std::string_view text, std::string* error) {
  std::string_view t = trim(text);
  if (t.empty()) {
    filter_text_.clear();
    filter_ = nullptr;
    if (error) error->clear();
    return 1;
  }
  auto e = expression(t, error);
  if (!e) return -1;
  if (e->type() != ExprType::kBool && e->type() != ExprType::kNumber) {
    if (error) *error = "a filter is a condition, not a " + std::string(expr_type_name(e->type()));
    return -1;
  }
  filter_text_.assign(text);
  filter_ = std::move(e);
  return 1;
}

int DataStore::filter() {
  changed();
  if (!def_) return -1;
  auto& primary = buffer(Buffer::kPrimary);
  auto& held = buffer(Buffer::kFilter);
  auto& [shown, hidden] = dealing_;
  primary.take(shown);
  held.take(hidden);
  if (!sorted_keys_.empty()) {
    shown.insert(shown.end(), hidden.begin(), hidden.end());
    hidden.clear();
    order_rows(shown, sorted_keys_);
  }
  // The rows only move between the two buffers: those kept are counted by
  // status, the rest of each status are held back.
  auto& kept_count = counts_[static_cast<size_t>(Buffer::kPrimary)];
  auto& held_count = counts_[static_cast<size_t>(Buffer::kFilter)];
  int64_t total[4];
  for (size_t status = 0; status < 4; ++status) {
    total[status] = kept_count[status] + held_count[status];
    kept_count[status] = 0;
  }
  // The rows in view, then those held back (or all of them in the sorted
  // order), are tested a run at a time and dealt out while the run's rows are
  // at hand. Nothing in the loop over a run's rows waits for its own previous
  // round: each row gets its place as it goes to one of two lists, and the
  // kept rows are counted by status in four 16-bit fields of one number; the
  // lists join the buffers, and the counts the store's, once per run.
  constexpr size_t kRun = 64;
  int8_t truths[kRun];
  Row* kept[kRun];
  Row* left[kRun];
  ExprValue scratch;
  int64_t number = 1;
  for (const auto* rows : {&shown, &hidden}) {
    for (size_t at = 0, n = rows->size(); at < n; at += kRun) {
      Row* const* run = rows->data() + at;
      const size_t count = std::min(kRun, n - at);
      // The test asks for the rows of its run some places ahead of the one it
      // is at; the next run's first rows are asked for here.
      for (size_t i = at + count; i < n && i < at + count + Expression::kAhead; ++i) {
        __builtin_prefetch((*rows)[i]);
        __builtin_prefetch(reinterpret_cast<const char*>((*rows)[i]) + 64);
      }
      if (filter_)
        filter_->truths(run, count, number, truths, scratch);
      else
        std::fill(truths, truths + count, 1);
      number += static_cast<int64_t>(count);
      const uint32_t kept_slot = primary.back_slot(), left_slot = held.back_slot();
      uint32_t nkept = 0, nleft = 0;
      uint64_t kept_by_status = 0;
      for (size_t i = 0; i < count; ++i) {
        Row* r = run[i];
        const bool pass = truths[i] == 1;
        const Buffer b = pass ? Buffer::kPrimary : Buffer::kFilter;
        if (r->buffer != b) r->buffer = b;
        const uint32_t slot = pass ? kept_slot + nkept : left_slot + nleft;
        if (r->slot != slot) r->slot = slot;
        kept_by_status += pass ? uint64_t{1} << (16 * static_cast<unsigned>(r->status)) : 0;
        kept[nkept] = r;
        left[nleft] = r;
        nkept += pass;
        nleft += !pass;
      }
      primary.append_placed(kept, nkept);
      held.append_placed(left, nleft);
      for (size_t status = 0; status < 4; ++status)
        kept_count[status] += static_cast<int64_t>((kept_by_status >> (16 * status)) & 0xffff);
    }
  }
  for (size_t status = 0; status < 4; ++status) held_count[status] = total[status] - kept_count[status];
  shown.clear();
  hidden.clear();
  if (current_id_ && current_row() == 0) pending_.reset();
  return 1;
}

// --- sort -----------------------------------------------------------------------

std::optional<std::vector<DataStore::SortKey>> DataStore::parse_sort(std::string_view text,
                                                                     std::string* error) {
  std::vector<SortKey> keys;
  if (trim(text).empty()) return keys;
  int n = 0;
  for (std::string_view part : split_keys(text)) {
    ++n;
    std::string_view key = trim(part);
    SortKey k;
    if (key.size() >= 3 && (key[key.size() - 2] == ' ' || key[key.size() - 2] == '\t')) {
      char d = key.back();
      if (d == 'a' || d == 'A' || d == 'd' || d == 'D') {
        k.descending = d == 'd' || d == 'D';
        key = trim(key.substr(0, key.size() - 1));
      }
    }
    if (key.empty()) {
      if (error) *error = "sort key " + std::to_string(n) + " is empty";
      return std::nullopt;
    }
    std::string why;
    k.expression = expression(key, &why);
    if (!k.expression) {
      if (error) *error = "sort key " + std::to_string(n) + ": " + why;
      return std::nullopt;
    }
    k.column = k.expression->column();
    keys.push_back(std::move(k));
  }
  return keys;
}

int DataStore::set_sort(std::string_view text, std::string* error) {
  if (!def_) {
    if (error) *error = "the data store has no definition";
    return -1;
  }
  auto keys = parse_sort(text, error);
  if (!keys) return -1;
  sort_text_ = std::string(text);
  sort_keys_ = std::move(*keys);
  if (error) error->clear();
  return 1;
}

void DataStore::order_rows(std::vector<Row*>& rows, const std::vector<SortKey>& keys) const {
  if (keys.empty() || rows.size() < 2) return;
  bool columns_only = std::all_of(keys.begin(), keys.end(), [](const SortKey& k) { return k.column > 0; });
  if (columns_only) {
    std::vector<ColumnKind> kinds;
    for (const auto& k : keys) kinds.push_back(def_->columns[static_cast<size_t>(k.column - 1)].type.kind);
    auto before = [&](const Row* a, const Row* b) {
      for (size_t i = 0; i < keys.size(); ++i) {
        int c = compare_cells(a->cell(keys[i].column), b->cell(keys[i].column), kinds[i]);
        if (c != 0) return keys[i].descending ? c > 0 : c < 0;
      }
      return false;
    };
    // Rows are mostly in order already: sorted again after a retrieval appended
    // some, or put back together by a filter from two sorted buffers. Only the
    // part after the ordered start is sorted and merged in, which orders the rows
    // exactly as a stable sort of them all would.
    size_t ordered = 1;
    while (ordered < rows.size() && !before(rows[ordered], rows[ordered - 1])) ++ordered;
    if (ordered == rows.size()) return;
    auto middle = rows.begin() + static_cast<ptrdiff_t>(ordered);
    std::stable_sort(middle, rows.end(), before);
    std::inplace_merge(rows.begin(), middle, rows.end(), before);
    return;
  }
  // Keys that are expressions are worked out once per row.
  const size_t nk = keys.size();
  std::vector<ExprValue> values(rows.size() * nk);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t k = 0; k < nk; ++k)
      keys[k].expression->evaluate(RowContext{rows[r], static_cast<int64_t>(r) + 1}, values[r * nk + k]);
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < nk; ++k) {
      int c = compare_values(values[a * nk + k], values[b * nk + k]);
      if (c != 0) return keys[k].descending ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<Row*> sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(rows[i]);
  rows = std::move(sorted);
}

int DataStore::sort() {
  changed();
  if (!def_) return -1;
  auto& primary = buffer(Buffer::kPrimary);
  std::vector<Row*> rows(primary.begin(), primary.end());
  order_rows(rows, sort_keys_);
  primary.assign(rows);
  sorted_text_ = sort_text_;
  sorted_keys_ = sort_keys_;
  return 1;
}

// --- find -----------------------------------------------------------------------

int64_t DataStore::find(std::string_view text, int64_t start, int64_t end, std::string* error) {
  auto e = expression(text, error);
  if (!e) return -1;
  if (start < 0) {
    if (error) *error = "a negative start row";
    return -1;
  }
  const auto& v = buffer(Buffer::kPrimary);
  const int64_t n = static_cast<int64_t>(v.size());
  if (start == 0) start = 1;
  if (end < 1 || start > n) return 0;
  end = std::min(end, n);
  if (auto hit = find_index_.find(*this, *e, start, end)) return *hit;
  const int64_t step = start <= end ? 1 : -1;
  ExprValue scratch;
  for (int64_t row = start;; row += step) {
    if (e->test(RowContext{v[static_cast<size_t>(row - 1)], row}, scratch)) return row;
    if (row == end) return 0;
  }
}

int64_t DataStore::find_group_change(int64_t row, int level) const {
  if (!def_ || level < 1 || static_cast<size_t>(level) > def_->groups.size()) return -1;
  const auto& v = buffer(Buffer::kPrimary);
  const int64_t n = static_cast<int64_t>(v.size());
  for (int64_t r = std::max<int64_t>(row, 1); r <= n; ++r) {
    if (r == 1) return 1;
    const Row* before = v[static_cast<size_t>(r - 2)];
    const Row* here = v[static_cast<size_t>(r - 1)];
    for (int g = 0; g < level; ++g)
      for (int col : def_->groups[static_cast<size_t>(g)].columns)
        if (!before->cell(col).same_value(here->cell(col))) return r;
  }
  return 0;
}

// --- definition changes -----------------------------------------------------------

int DataStore::change_definition(std::shared_ptr<const Definition> def) {
  changed();
  if (!def_ || !def || def->columns.size() != def_->columns.size()) return -1;
  for (size_t i = 0; i < def->columns.size(); ++i)
    if (!(def->columns[i].type == def_->columns[i].type)) return -1;
  def_ = std::move(def);
  find_index_.reset();
  // Expressions are bound to the definition: bind the criteria again.
  expressions_.clear();
  std::string filter_text = filter_text_, sort_text = sort_text_, sorted_text = sorted_text_;
  if (set_filter(filter_text) != 1) set_filter("");
  if (set_sort(sort_text) != 1) set_sort("");
  auto sorted = parse_sort(sorted_text, nullptr);
  sorted_keys_ = sorted ? std::move(*sorted) : std::vector<SortKey>{};
  if (!sorted) sorted_text_.clear();
  return 1;
}

}  // namespace qmrt::data

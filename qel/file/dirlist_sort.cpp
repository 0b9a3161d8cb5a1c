#include "qel/file/dirlist_sort.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/datetime.h"
#include "host/runtime/text.h"
#include "qel/file/dirattrib_records.h"
#include "qel/file/direct_listing.h"
#include "qel/slots.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// Groups, sorted ascending whatever the direction: subdirectories first, then
// files, then drives.
constexpr int16_t kSubdirectoryGroup = 0;
constexpr int16_t kFileGroup = 1;
constexpr int16_t kDriveGroup = 100;

bool negative(const Value& v) { return !v.is_null() && v.to_int64() < 0; }

// The name an entry sorts by: a subdirectory's without the brackets of the
// listing ("[..]" gives ".."), a drive's letter, a file's name. An entry
// without a name sorts by the empty name, and keeps its place in the list.
std::string_view sort_name(const Value& name, int16_t group) {
  if (name.is_null()) return {};
  std::string_view n = name.str();
  if (group == kSubdirectoryGroup) return n.size() < 2 ? std::string_view() : n.substr(1, n.size() - 2);
  if (group == kDriveGroup) return text::mid(n, 3, 1);
  return n;
}

// The store's sort criteria for a sort type; "" for a type that sorts nothing.
std::string criteria(int16_t sort_type, bool ascending) {
  const char* d = ascending ? "A" : "D";
  std::string head = "filegroup A, ";
  switch (sort_type) {
    case 1:
      return head + "sortfilename " + d;
    case 2:
      return head + "extension " + d;
    case 3:
      return head + "lastwritedate " + d + ", lastwritetime " + d;
    case 4:
      return head + "filesize " + d;
    default:
      return {};
  }
}

// One item of a row, written through the store's object property.
void put(Script& s, const Value& store, const Value& row, const char* column, Value v) {
  s.call(store, "__set_attribute_item", String(column), row, std::move(v));
}

// The fields of an entry that the round trip through the store carries, in
// the order of kEntry below.
constexpr const char* kEntryFields[] = {
    "is_filename",     "is_altfilename",  "id_lastwritedate",  "it_lastwritetime", "idb_filesize",
    "id_creationdate", "it_creationtime", "id_lastaccessdate", "ib_readonly",      "ib_system",
    "ib_hidden",       "ib_subdirectory", "ib_archive",        "ib_drive"};
enum { kFileName, kAltFileName, kWriteDate, kWriteTime, kFileSize, kEntryCount = std::size(kEntryFields) };

// One entry as the store would hold it: its group, the two parts of its sort
// name, and where its values are (which the store and its base service hand
// back unchanged, as text that reads back to the same value). A plain record
// that nothing but the array holds moves to its new place as it is; any other
// entry (no record, a record held elsewhere too or of another class) has its
// values copied aside for a record of its own, as the round trip gives it.
struct Row {
  size_t element;  // its place in the array before the sort
  int32_t copy;    // its values in the copies, or -1 when its record moves
  int16_t group;
  std::string_view name, extension;  // in its file name
};

// The store's comparison of two items of one column: nulls first, texts byte
// by byte, numbers, dates and times by value.
int compare_items(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? -1 : 1);
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (a.type()) {
    case kTypeDate:
      return sign(day_number(a.as_date()), day_number(b.as_date()));
    case kTypeTime:
      return sign(seconds_of_day(a.as_time()) * 1'000'000 + a.as_time().microsecond,
                  seconds_of_day(b.as_time()) * 1'000'000 + b.as_time().microsecond);
    case kTypeDouble:
      return sign(a.as_double(), b.as_double());
    default:
      return sign(a.str().compare(b.str()), 0);
  }
}

int compare_texts(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Whether nothing but the library's own bodies would take part in the round
// trip through the store: the service's two record functions and the
// conversion service's flag texts.
bool sort_is_direct(Script& s) {
  Runtime& rt = s.runtime();
  const Class* self = s.self() ? s.self()->cls : nullptr;
  const Class* service = rt.find_class("qel_n_cst_filesrv");
  const Class* conversion = rt.find_class("n_cst_conversion");
  const Class* library = rt.find_class("qel_n_cst_conversion");
  return library_answers(self, service, qel::slot::qel_n_cst_filesrv::of_dirattribtods) &&
         library_answers(self, service, qel::slot::qel_n_cst_filesrv::of_dstodirattrib) &&
         library_answers(conversion, library, qel::slot::qel_n_cst_conversion::of_string_format) &&
         library_answers(conversion, library, qel::slot::qel_n_cst_conversion::of_boolean_text);
}

// The sort without the store: each entry's sort values are read where they
// are, an index of the rows is ordered as the store orders them (the same
// stable order), and the array is rebuilt in that order from the records that
// move as they are and new records for the others. False, with nothing
// changed, when an entry holds what the store might not hand back as it is (a
// file size that is negative or no finite number); the caller then goes
// through the store.
bool sort_directly(Script& s, int16_t sort_type, bool ascending) {
  const Array* list = s.arg(1).array();
  const std::vector<Value> none;
  const std::vector<Value>& elements = list ? list->items() : none;
  Class* record_class = s.runtime().find_class("n_cst_dirattrib");
  Positions<kEntryCount> own(kEntryFields), other(kEntryFields);
  std::vector<Row> rows;
  rows.reserve(elements.size());
  std::deque<std::array<Value, kEntryCount>> copies;
  Value blank;                  // stands for an element that holds no record: a record at its initial values
  const int32_t* at = nullptr;  // the plain record's fields
  auto moves = [&](const Value& e) {
    const Object* o = is_valid(e) ? e.object() : nullptr;
    return o && o->holders == 1 && o->cls == record_class && (at = own.of(o)) != nullptr;
  };
  auto value = [&](const Row& r, size_t f) -> const Value& {
    return r.copy < 0 ? elements[r.element].object()->vars[static_cast<size_t>(at[f])]
                      : copies[static_cast<size_t>(r.copy)][f];
  };
  for (size_t i = 0; i < elements.size(); ++i) {
    Row& row = rows.emplace_back(Row{i, -1, kFileGroup, {}, {}});
    if (!moves(elements[i])) {
      Value entry = elements[i];
      if (!is_valid(entry)) {
        if (!is_valid(blank)) blank = s.create("n_cst_dirattrib");
        entry = blank;
      }
      row.copy = static_cast<int32_t>(copies.size());
      auto& fields = copies.emplace_back();
      const int32_t* from = other.of(entry.object());
      for (size_t f = 0; f < kEntryCount; ++f)
        fields[f] = from ? entry.object()->vars[static_cast<size_t>(from[f])] : s.get(entry, kEntryFields[f]);
    }
    const Value& size = value(row, kFileSize);
    if (!size.is_null() && (!std::isfinite(size.as_double()) || std::signbit(size.as_double()))) {
      if (is_valid(blank)) s.destroy(blank);
      return false;
    }
    row.group = is_true(value(row, 11))   ? kSubdirectoryGroup
                : is_true(value(row, 13)) ? kDriveGroup
                                          : kFileGroup;
    // The sort name splits at its first period; ".." stays whole.
    std::string_view sortname = sort_name(value(row, kFileName), row.group);
    size_t period = sortname.find('.');
    if (period != std::string_view::npos && sortname != "..") {
      row.extension = sortname.substr(period + 1);
      sortname = sortname.substr(0, period);
    }
    row.name = sortname;
  }
  if (is_valid(blank)) s.destroy(blank);

  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!criteria(sort_type, ascending).empty()) {
    auto key = [&](const Row& a, const Row& b) {
      if (a.group != b.group) return a.group < b.group ? -1 : 1;
      int c = 0;
      switch (sort_type) {
        case 1:
          c = compare_texts(a.name, b.name);
          break;
        case 2:
          c = compare_texts(a.extension, b.extension);
          break;
        case 3:
          c = compare_items(value(a, kWriteDate), value(b, kWriteDate));
          if (c == 0) c = compare_items(value(a, kWriteTime), value(b, kWriteTime));
          break;
        default:
          c = compare_items(value(a, kFileSize), value(b, kFileSize));
          break;
      }
      return ascending ? c : -c;
    };
    auto before = [&](size_t a, size_t b) { return key(rows[a], rows[b]) < 0; };
    // As the store sorts: the part after the ordered start sorted, merged in.
    size_t ordered = 1;
    while (ordered < order.size() && !before(order[ordered], order[ordered - 1])) ++ordered;
    if (ordered < order.size()) {
      auto middle = order.begin() + static_cast<ptrdiff_t>(ordered);
      std::stable_sort(middle, order.end(), before);
      std::inplace_merge(order.begin(), middle, order.end(), before);
    }
  }

  // The records that move outlive the old array; every other record it alone
  // held ends with it, as when the round trip replaces the array.
  std::vector<Value> moving(rows.size());
  for (const Row& r : rows)
    if (r.copy < 0) moving[r.element] = elements[r.element];
  s.set_arg(1, s.new_array("n_cst_dirattrib"));
  s.arg_storage(1).array_for_write()->items().reserve(order.size());
  // The array is found again for each element: making a record runs scripts,
  // and an array found before them is good only until something copies it.
  auto append = [&](Value v) { s.arg_storage(1).array_for_write()->push_back(std::move(v)); };
  for (size_t i : order) {
    const Row& r = rows[i];
    if (r.copy < 0) {
      append(std::move(moving[r.element]));
      continue;
    }
    Value entry = s.create("n_cst_dirattrib");
    const int32_t* to = other.of(entry.object());
    for (size_t f = 0; f < kEntryCount; ++f) {
      Value& v = copies[static_cast<size_t>(r.copy)][f];
      if (to)
        entry.object_for_write()->vars[static_cast<size_t>(to[f])] = std::move(v);
      else
        s.set(entry, kEntryFields[f], std::move(v));
    }
    append(std::move(entry));
  }
  return true;
}

}  // namespace

void sort_dirlist(Script& s) {
  if (s.arg(2).is_null() || s.arg(3).is_null()) return s.answer(Integer(-1));
  if (sort_is_direct(s) && sort_directly(s, s.arg(2).as_int16(), s.arg(3).as_bool()))
    return s.answer(Integer(1));
  const Value self = s.this_ref();
  Value lds_files = s.create("n_ds");
  s.set(lds_files, "dataobject", String("d_dirattrib"));
  if (negative(s.call(lds_files, "of_setbase", Boolean(true)))) {
    s.destroy(lds_files);
    return s.answer(Integer(-1));
  }

  // Every entry becomes a row, in the array's order.
  Value blank;  // stands for an element that holds no record: a record at its initial values
  const Value& list = s.arg(1);
  int64_t upper = list.array() ? list.array()->upper_bound() : 0;
  for (int64_t i = 1; i <= upper; ++i) {
    Value lnv_direntry = s.element(s.arg(1), i);
    if (!is_valid(lnv_direntry)) {
      if (!is_valid(blank)) blank = s.create("n_cst_dirattrib");
      lnv_direntry = blank;
    }
    int16_t group = is_true(s.get(lnv_direntry, "ib_subdirectory")) ? kSubdirectoryGroup
                    : is_true(s.get(lnv_direntry, "ib_drive"))      ? kDriveGroup
                                                                    : kFileGroup;
    std::string name(sort_name(s.get(lnv_direntry, "is_filename"), group));
    s.call(self, "of_dirattribtods", ref(lds_files), lnv_direntry, String(name), Integer(group));
  }
  if (is_valid(blank)) s.destroy(blank);

  std::string sort = criteria(s.arg(2).as_int16(), s.arg(3).as_bool());
  if (!sort.empty()) {
    s.call(lds_files, "setsort", String(sort));
    s.call(lds_files, "sort");
  }

  // The array again, one element per row in the rows' order.
  EntryRecords records(s, s.arg(1));
  s.set_arg(1, s.new_array("n_cst_dirattrib"));
  Value ll_rows = s.call(lds_files, "rowcount");
  int64_t rows = ll_rows.is_null() ? 0 : ll_rows.to_int64();
  for (int64_t row = 1; row <= rows; ++row) {
    Value lnv_direntry = records.take();
    s.call(self, "of_dstodirattrib", ref(lds_files), ref(lnv_direntry), Long(wrap32(row)));
    s.store_element(s.arg_storage(1), row, std::move(lnv_direntry));
  }
  records.end_unused();
  s.destroy(lds_files);
  s.answer(Integer(1));
}

void dirattrib_to_store(Script& s) {
  const Value& ads_source = s.arg(1);
  const Value& anv_entry = s.arg(2);
  if (!is_valid(ads_source) || !is_valid(anv_entry)) return s.answer(Integer(-1));
  if (s.arg(3).is_null() || s.arg(4).is_null()) return s.answer(Integer(-1));

  // The sort name splits at its first period; ".." stays whole.
  std::string_view sortname = s.arg(3).str(), name = sortname, extension;
  if (size_t period = sortname.find('.'); period != std::string_view::npos && sortname != "..") {
    name = sortname.substr(0, period);
    extension = sortname.substr(period + 1);
  }

  Value ll_row = s.call(ads_source, "insertrow", Long(0));
  if (ll_row.is_null() || ll_row.to_int64() < 1) return s.answer(Integer(-1));

  const Value store = ads_source;
  const Value entry = anv_entry;
  const struct {
    const char* column;
    const char* field;
  } kValues[] = {{"filename", "is_filename"},           {"lastwritedate", "id_lastwritedate"},
                 {"lastwritetime", "it_lastwritetime"}, {"filesize", "idb_filesize"},
                 {"altfilename", "is_altfilename"},     {"creationdate", "id_creationdate"},
                 {"creationtime", "it_creationtime"},   {"lastaccessdate", "id_lastaccessdate"}};
  for (const auto& v : kValues) put(s, store, ll_row, v.column, s.get(entry, v.field));
  // Each flag as 1 or 0 (a null flag as a null item).
  Value lnv_conv = s.local("n_cst_conversion");
  const struct {
    const char* column;
    const char* field;
  } kFlags[] = {{"readonly", "ib_readonly"},         {"system", "ib_system"},   {"hidden", "ib_hidden"},
                {"subdirectory", "ib_subdirectory"}, {"archive", "ib_archive"}, {"drive", "ib_drive"}};
  for (const auto& f : kFlags) {
    Value ls_flag = s.call(lnv_conv, "of_string", s.get(entry, f.field), String("ZEROONE"));
    put(s, store, ll_row, f.column, s.sys("integer", ls_flag));
  }
  put(s, store, ll_row, "extension", String(extension));
  put(s, store, ll_row, "sortfilename", String(name));
  put(s, store, ll_row, "filegroup", s.arg(4));
  s.answer(Integer(1));
}

void store_to_dirattrib(Script& s) {
  const Value& ads_source = s.arg(1);
  const Value& al_row = s.arg(3);
  if (!is_valid(ads_source) || !is_valid(s.arg(2))) return s.answer(Integer(-1));
  if (al_row.is_null() || al_row.to_int64() < 1) return s.answer(Integer(-1));
  Value inv_base = s.get(ads_source, "inv_base");
  if (!is_valid(inv_base)) return s.answer(Integer(-1));

  auto item = [&](const char* column) { return s.call(inv_base, "of_getitem", al_row, String(column)); };
  Value lnv_conv = s.local("n_cst_conversion");
  Value& entry = s.arg_storage(2);
  const struct {
    const char* column;
    const char* field;
  } kFlags[] = {{"readonly", "ib_readonly"},         {"system", "ib_system"},   {"hidden", "ib_hidden"},
                {"subdirectory", "ib_subdirectory"}, {"archive", "ib_archive"}, {"drive", "ib_drive"}};
  Value flags[std::size(kFlags)];
  for (size_t i = 0; i < std::size(kFlags); ++i) flags[i] = item(kFlags[i].column);
  Value ls_lastwritedate = item("lastwritedate"), ls_lastwritetime = item("lastwritetime");
  Value ls_filesize = item("filesize");
  Value ls_creationdate = item("creationdate"), ls_creationtime = item("creationtime");
  Value ls_lastaccessdate = item("lastaccessdate");
  Value ls_filename = item("filename"), ls_altfilename = item("altfilename");

  s.set(entry, "is_filename", ls_filename);
  s.set(entry, "is_altfilename", ls_altfilename);
  s.set(entry, "id_lastwritedate", s.sys("date", ls_lastwritedate));
  s.set(entry, "id_creationdate", s.sys("date", ls_creationdate));
  s.set(entry, "id_lastaccessdate", s.sys("date", ls_lastaccessdate));
  s.set(entry, "it_lastwritetime", s.sys("time", ls_lastwritetime));
  s.set(entry, "it_creationtime", s.sys("time", ls_creationtime));
  s.set(entry, "idb_filesize", s.sys("double", ls_filesize));
  for (size_t i = 0; i < std::size(kFlags); ++i)
    s.set(entry, kFlags[i].field, s.call(lnv_conv, "of_boolean", flags[i]));
  s.answer(Integer(1));
}

}  // namespace qel::file

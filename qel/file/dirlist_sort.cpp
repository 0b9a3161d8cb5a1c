#include "qel/file/dirlist_sort.h"

#include <string>
#include <string_view>

#include "host/runtime/array.h"
#include "host/runtime/text.h"
#include "qel/file/dirattrib_records.h"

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
std::string sort_name(const Value& name, int16_t group) {
  if (name.is_null()) return {};
  std::string_view n = name.str();
  if (group == kSubdirectoryGroup)
    return std::string(n.size() < 2 ? std::string_view() : n.substr(1, n.size() - 2));
  if (group == kDriveGroup) return std::string(text::mid(n, 3, 1));
  return std::string(n);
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

}  // namespace

void sort_dirlist(Script& s) {
  if (s.arg(2).is_null() || s.arg(3).is_null()) return s.answer(Integer(-1));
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
    std::string name = sort_name(s.get(lnv_direntry, "is_filename"), group);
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
  const Value entry = s.arg(2);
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

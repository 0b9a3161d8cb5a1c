// The Windows file services' directory listing and the attributes of one file,
// through the directory search (first entry, next entry, close) and the
// set-attributes call of the variant's own declarations.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "host/runtime/array.h"
#include "host/runtime/class.h"
#include "host/runtime/object.h"
#include "host/runtime/text.h"
#include "qel/file/dirattrib_records.h"
#include "qel/file/direct_listing.h"
#include "qel/file/filesrv_windows.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// The attribute word that tells that a word could not be computed.
constexpr uint32_t kNoWord = 0xFFFFFFFFu;
// Listing masks: the exclusive bit and the bit that adds the drives.
constexpr int64_t kExclusive = 32768;
constexpr int64_t kDrives = 16384;
// The error of a directory search that came to the end of its listing.
constexpr int64_t kNoMoreFiles = 18;

// The flags of an entry by bit number of its attribute word (counted from 1).
struct Flag {
  const char* field;  // of the directory-entry record
  uint16_t bit;
};
constexpr Flag kFlags[] = {
    {"ib_readonly", 1}, {"ib_hidden", 2}, {"ib_system", 3}, {"ib_subdirectory", 5}, {"ib_archive", 6}};

// A file time of the search record into a date and a time, through the
// service's own conversion; what it leaves (the values given when it fails)
// goes into the record's fields.
void convert_into(Script& s, const Value& finddata, const char* filetime, Value& entry,
                  const char* date_field, const char* time_field) {
  Value ld_date = s.get(entry, date_field);
  Value lt_time = time_field ? s.get(entry, time_field) : TimeValue(kDefaultTime);
  s.call(s.this_ref(), "of_convertfiledatetimetoqm", windows_field(finddata, filetime), ref(ld_date),
         ref(lt_time));
  s.set(entry, date_field, ld_date);
  if (time_field) s.set(entry, time_field, lt_time);
}

// The size of the search record: both words unsigned, exact up to 2^53 bytes.
double size_of(const Value& finddata) {
  uint64_t high = windows_field(finddata, "ul_filesizehigh").as_uint32();
  uint64_t low = windows_field(finddata, "ul_filesizelow").as_uint32();
  return static_cast<double>((high << 32) | low);
}

// A name that would read as a pattern: its directory is listed with the
// all-files pattern and the entry of exactly that name (or that alternate name)
// answers, so "a*b" is the file a*b and never another one that the pattern
// matches. The record holds that entry's data; the search is closed again.
bool find_literal(Script& s, const WindowsCalls& os, std::string_view directory, std::string_view leaf,
                  Value& finddata) {
  const Value self = s.this_ref();
  finddata = s.local("os_finddata");
  Value ls_pattern = String(std::string(directory) + "*");
  Value ll_handle = s.call(self, os.findfirstfile, ref(ls_pattern), ref(finddata));
  if (ll_handle.is_null() || ll_handle.to_int64() < 1) return false;
  bool found = false;
  for (;;) {
    if (windows_chars(finddata, "ch_filename") == leaf ||
        windows_chars(finddata, "ch_alternatefilename") == leaf) {
      found = true;
      break;
    }
    if (!is_true(s.call(self, os.findnextfile, ll_handle, ref(finddata)))) break;
  }
  s.call(self, "findclose", ll_handle);
  return found;
}

// One entry through the service's own calls: the three file times through its
// conversion, the attribute bits through the numerical service.
void fill_entry(Script& s, const Value& finddata, Value& entry, const Value& numerical) {
  std::string name = windows_chars(finddata, "ch_filename");
  std::string alt = windows_chars(finddata, "ch_alternatefilename");
  if (text::trim(alt).empty()) alt = name;
  convert_into(s, finddata, "str_creationtime", entry, "id_creationdate", "it_creationtime");
  convert_into(s, finddata, "str_lastaccesstime", entry, "id_lastaccessdate", nullptr);
  convert_into(s, finddata, "str_lastwritetime", entry, "id_lastwritedate", "it_lastwritetime");
  s.set(entry, "idb_filesize", Double(size_of(finddata)));
  Value ll_word = Long(wrap32(windows_field(finddata, "ul_fileattributes").to_int64()));
  for (const Flag& f : kFlags) s.set(entry, f.field, s.call(numerical, "of_getbit", ll_word, UInt(f.bit)));
  s.set(entry, "ib_drive", Boolean(false));
  // Subdirectories are told by their brackets, in both names.
  if (is_true(s.get(entry, "ib_subdirectory"))) {
    name = "[" + name + "]";
    alt = "[" + alt + "]";
  }
  s.set(entry, "is_filename", String(name));
  s.set(entry, "is_altfilename", String(alt));
}

// The search record's fields and the entry record's, in the order the direct
// steps use them.
enum FindField { kAttributes, kName, kAltName, kCreation, kLastAccess, kLastWrite, kSizeHigh, kSizeLow };
constexpr const char* kFindFields[] = {"ul_fileattributes", "ch_filename",        "ch_alternatefilename",
                                       "str_creationtime",  "str_lastaccesstime", "str_lastwritetime",
                                       "ul_filesizehigh",   "ul_filesizelow"};
enum EntryField {
  kFileName, kAltFileName, kCreationDate, kCreationTime, kLastAccessDate, kLastWriteDate, kLastWriteTime,
  kFileSize, kDrive, kFirstFlag  // then the flags in kFlags' order
};
constexpr const char* kEntryFields[] = {"is_filename",      "is_altfilename",   "id_creationdate",
                                        "it_creationtime",  "id_lastaccessdate", "id_lastwritedate",
                                        "it_lastwritetime", "idb_filesize",     "ib_drive",
                                        "ib_readonly",      "ib_hidden",        "ib_system",
                                        "ib_subdirectory",  "ib_archive"};
constexpr const char* kFileTimeFields[] = {"ul_lowdatetime", "ul_highdatetime"};

// One entry filled by the direct steps: what the declared conversions, of_getbit
// and the named stores would have left in it.
class DirectEntries {
 public:
  // False when a record is not laid out as expected; the caller then takes the
  // steps through the slots.
  bool fill(const Value& finddata, Value& entry) {
    const int32_t* f = find_.of(finddata.object());
    const int32_t* e = entry_.of(entry.object());
    if (!f || !e) return false;
    const auto& from = finddata.object()->vars;
    auto& to = entry.object_for_write()->vars;
    auto field = [&](FindField x) -> const Value& { return from[static_cast<size_t>(f[x])]; };
    auto slot = [&](int x) -> Value& { return to[static_cast<size_t>(e[x])]; };
    // Every file time is read before anything is written, so that a record
    // that is not as expected leaves the entry to the calls.
    std::optional<LocalFileTime> times[3];
    const FindField kTimes[] = {kCreation, kLastAccess, kLastWrite};
    for (size_t i = 0; i < 3; ++i)
      if (!local_time_of(field(kTimes[i]), times[i])) return false;
    std::string name = chars_of(field(kName));
    std::string alt = chars_of(field(kAltName));
    if (text::trim(alt).empty()) alt = name;
    // A time that does not convert leaves the fields as they are.
    if (times[0]) slot(kCreationDate) = DateValue(times[0]->date), slot(kCreationTime) = TimeValue(times[0]->time);
    if (times[1]) slot(kLastAccessDate) = DateValue(times[1]->date);
    if (times[2]) slot(kLastWriteDate) = DateValue(times[2]->date), slot(kLastWriteTime) = TimeValue(times[2]->time);
    uint64_t high = field(kSizeHigh).as_uint32(), low = field(kSizeLow).as_uint32();
    slot(kFileSize) = Double(static_cast<double>((high << 32) | low));
    Value ll_word = Long(wrap32(field(kAttributes).to_int64()));
    for (size_t i = 0; i < std::size(kFlags); ++i)
      slot(kFirstFlag + static_cast<int>(i)) = bit_of_long(ll_word, kFlags[i].bit);
    slot(kDrive) = Boolean(false);
    if (is_true(slot(kFirstFlag + 3))) {  // ib_subdirectory: told by brackets in both names
      name = "[" + name + "]";
      alt = "[" + alt + "]";
    }
    slot(kFileName) = String(name);
    slot(kAltFileName) = String(alt);
    return true;
  }

 private:
  // A file time record's local date and time (nothing when it does not
  // convert). False when the record is not a file time with both words.
  bool local_time_of(const Value& filetime, std::optional<LocalFileTime>& out) {
    const int32_t* t = time_.of(filetime.object());
    if (!t) return false;
    auto& v = filetime.object()->vars;
    const Value& low = v[static_cast<size_t>(t[0])];
    const Value& high = v[static_cast<size_t>(t[1])];
    if (low.is_null() || high.is_null()) return false;
    out = local_file_time(low.as_uint32(), high.as_uint32());
    return true;
  }
  Positions<std::size(kFindFields)> find_{kFindFields};
  Positions<std::size(kEntryFields)> entry_{kEntryFields};
  Positions<std::size(kFileTimeFields)> time_{kFileTimeFields};
};

}  // namespace

const Value& windows_field(const Value& record, std::string_view field) {
  static const Value kNone;
  Object* o = record.object();
  int32_t at = o ? o->cls->variable_position(field) : -1;
  return at < 0 ? kNone : o->vars[static_cast<size_t>(at)];
}

std::string windows_chars(const Value& record, std::string_view field) {
  return chars_of(windows_field(record, field));
}

std::string chars_of(const Value& chars) {
  std::string text;
  if (const Array* a = chars.is_array() ? chars.array() : nullptr) {
    for (const Value& c : a->items()) {
      if (c.is_null() || c.as_char() == 0) break;
      text += static_cast<char>(c.as_char());
    }
  } else if (chars.type() == kTypeString) {
    text = text::until_nul(chars.str());
  }
  return text;
}

bool windows_find_first(Script& s, const WindowsCalls& os, const Value& name, Value& finddata) {
  if (os.literal_names && !name.is_null()) {
    std::string_view path = name.str();
    size_t slash = path.find_last_of('/');
    std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (leaf.find_first_of("*?") != std::string_view::npos)
      return find_literal(s, os, path.substr(0, slash == std::string_view::npos ? 0 : slash + 1), leaf,
                          finddata);
  }
  finddata = s.local("os_finddata");
  Value ls_name = name;
  Value ll_handle = s.call(s.this_ref(), os.findfirstfile, ref(ls_name), ref(finddata));
  if (ll_handle.is_null() || ll_handle.to_int64() < 1) return false;
  s.call(s.this_ref(), "findclose", ll_handle);
  return true;
}

void windows_dirlist(Script& s, const WindowsCalls& os) {
  const Value self = s.this_ref();
  // The caller's array is emptied first, whatever the outcome.
  EntryRecords records(s, s.arg(3));
  s.set_arg(3, s.new_array("n_cst_dirattrib"));

  Value lstr_finddata = s.local("os_finddata");
  Value ls_filespec = s.arg(1);
  Value ll_handle = s.call(self, os.findfirstfile, ref(ls_filespec), ref(lstr_finddata));
  if (ll_handle.is_null() || ll_handle.to_int64() < 1) {
    records.end_unused();
    return s.answer(Long(-1));
  }

  Value lnv_numerical = s.local("n_cst_numerical");
  int32_t count = 0;
  auto next_record = [&]() {
    Value entry = records.take();
    s.store_element(s.arg_storage(3), ++count, entry);
    return entry;
  };
  // Where only the library's bodies answer, the entries are filled directly.
  const bool direct = listing_is_direct(s);
  DirectEntries entries;
  for (;;) {
    Value ul_word = windows_field(lstr_finddata, "ul_fileattributes");
    std::string name = windows_chars(lstr_finddata, "ch_filename");
    Value keep;
    if (direct) {
      MaskTest t = mask_test(String(name), s.arg(2), ul_word);
      Value common = t.decided ? Value() : bitwise_and(t.word, t.mask);
      keep = Boolean(t.decided ? *t.decided : !common.is_null() && common.to_int64() > 0);
    } else {
      keep = s.call(self, "of_includefile", String(name), s.arg(2), ul_word);
    }
    if (is_true(keep)) {
      Value entry = next_record();
      if (!direct || !entries.fill(lstr_finddata, entry)) fill_entry(s, lstr_finddata, entry, lnv_numerical);
    }
    if (!is_true(s.call(self, os.findnextfile, ll_handle, ref(lstr_finddata)))) break;
  }
  // A search that ended before the end of its listing (its folder renamed,
  // removed or made anew meanwhile) says so: the listing is not whole, and
  // fails as one that found nothing does.
  Value ll_error = s.call(self, "getlasterror");
  s.call(self, "findclose", ll_handle);
  if (!ll_error.is_null() && ll_error.to_int64() != kNoMoreFiles) {
    EntryRecords listed(s, s.arg(3));
    s.set_arg(3, s.new_array("n_cst_dirattrib"));
    listed.end_unused();
    records.end_unused();
    return s.answer(Long(-1));
  }

  // The drives, when the mask asks for them, in letter order.
  Value mask = s.arg(2);
  int64_t ll_mask = mask.is_null() ? 0 : mask.to_int64();
  if (!mask.is_null() && ll_mask >= kExclusive) ll_mask -= kExclusive;
  if (!mask.is_null() && ll_mask >= kDrives) {
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      Value type = s.call(self, "of_getdrivetype", String(std::string(1, letter)));
      if (type.is_null() || type.to_int64() <= 1) continue;
      Value entry = next_record();
      std::string drive = std::string("[-") + letter + "-]";
      s.set(entry, "is_filename", String(drive));
      s.set(entry, "is_altfilename", String(drive));
      for (const Flag& f : kFlags) s.set(entry, f.field, Boolean(false));
      s.set(entry, "ib_drive", Boolean(true));
    }
  }
  records.end_unused();
  s.answer(Long(count));
}

void windows_getfileattributes(Script& s, const WindowsCalls& os) {
  Value lstr_finddata;
  if (!windows_find_first(s, os, s.arg(1), lstr_finddata)) return s.answer(Integer(-1));
  Value lnv_numerical = s.local("n_cst_numerical");
  Value ll_word = Long(wrap32(windows_field(lstr_finddata, "ul_fileattributes").to_int64()));
  int arg = 2;
  for (const Flag& f : kFlags) s.set_arg(arg++, s.call(lnv_numerical, "of_getbit", ll_word, UInt(f.bit)));
  s.answer(Integer(1));
}

void windows_setfileattributes(Script& s, const WindowsCalls& os) {
  const Value self = s.this_ref();
  Value ul_word =
      s.call(self, "of_calculatefileattributes", s.arg(1), s.arg(2), s.arg(3), s.arg(4), s.arg(5));
  if (ul_word.is_null() || static_cast<uint32_t>(ul_word.to_int64()) == kNoWord) return s.answer(Integer(-1));
  Value ls_name = s.arg(1);
  // A refusal of the system is a failure like any other: -1.
  s.answer(Integer(is_true(s.call(self, os.setfileattributes, ref(ls_name), ul_word)) ? 1 : -1));
}

}  // namespace qel::file

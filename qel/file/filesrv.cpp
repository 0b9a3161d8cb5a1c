// The file service's neutral base: every file and directory operation that the
// library offers, in slot order. The portable ones work here (path assembly,
// whole-file reading, writing and copying, attribute words and listing masks,
// the date and time narrowers, path parsing, the recursive delete and the
// sorting of directory lists); each one that needs the operating system
// answers a fixed failure value and touches none of its by-reference arguments,
// and the variant of the running system replaces it. Operations call each
// other on the object itself, so that the running variant's overrides answer.
#include "qel/file/direct_listing.h"
#include "qel/file/dirlist_sort.h"
#include "qel/file/path_tree.h"
#include "qel/file/whole_file.h"
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

// Slot numbers run from 22 to 71 without a gap; each overload of a script name has its own slot
// and its own C++ function, with a suffix giving its argument count or kind.
QEL_CLASS(
    qel_n_cst_filesrv, 76, "n_base", trigger_form, explicitly_created,
    QEL_VARIABLES("protected string is_separator", "protected string is_allfiles",
                  "protected n_ds ids_files"),
    QEL_FUNCTION(22, of_getseparator, "public function string of_getseparator()"),
    QEL_FUNCTION(
        23, of_assemblepath_4,
        "public function string of_assemblepath(string as_drive, string as_dirpath, string as_filename, "
        "string as_ext)"),
    QEL_FUNCTION(24, of_createdirectory,
                 "public function integer of_createdirectory(string as_directoryname)"),
    QEL_FUNCTION(25, of_getcurrentdirectory, "public function string of_getcurrentdirectory()"),
    QEL_FUNCTION(26, of_directoryexists,
                 "public function boolean of_directoryexists(string as_directoryname)"),
    QEL_FUNCTION(27, of_changedirectory,
                 "public function integer of_changedirectory(string as_newdirectory)"),
    QEL_FUNCTION(28, of_removedirectory,
                 "public function integer of_removedirectory(string as_directoryname)"),
    QEL_FUNCTION(
        29, of_assemblepath_3,
        "public function string of_assemblepath(string as_drive, string as_dirpath, string as_filename)"),
    QEL_FUNCTION(
        30, of_filecopy_3,
        "public function integer of_filecopy(string as_sourcefile, string as_targetfile, boolean ab_append)"),
    QEL_FUNCTION(31, of_fileread_blob,
                 "public function long of_fileread(string as_filename, ref blob ablb_data)"),
    QEL_FUNCTION(32, of_fileread_texts,
                 "public function long of_fileread(string as_filename, ref string as_text[])"),
    QEL_FUNCTION(
        33, of_filewrite_text_3,
        "public function integer of_filewrite(string as_filename, string as_text, boolean ab_append)"),
    QEL_FUNCTION(
        34, of_filewrite_blob_3,
        "public function integer of_filewrite(string as_filename, blob ablb_data, boolean ab_append)"),
    QEL_FUNCTION(35, of_filewrite_text_2,
                 "public function integer of_filewrite(string as_filename, string as_text)"),
    QEL_FUNCTION(36, of_filewrite_blob_2,
                 "public function integer of_filewrite(string as_filename, blob ablb_data)"),
    QEL_FUNCTION(37, of_filecopy_2,
                 "public function integer of_filecopy(string as_sourcefile, string as_targetfile)"),
    QEL_FUNCTION(38, of_filerename,
                 "public function integer of_filerename(string as_sourcefile, string as_targetfile)"),
    QEL_FUNCTION(39, of_dirlist,
                 "public function long of_dirlist(string as_filespec, long al_filetyp, ref n_cst_dirattrib "
                 "anv_dirlist[])"),
    QEL_FUNCTION(
        40, of_setfileattributes,
        "public function integer of_setfileattributes(string as_filename, boolean ab_readonly, boolean "
        "ab_hidden, "
        "boolean ab_system, boolean ab_archive)"),
    QEL_FUNCTION(
        41, of_getfileattributes,
        "public function integer of_getfileattributes(string as_filename, ref boolean ab_readonly, "
        "ref boolean ab_hidden, ref boolean ab_system, ref boolean ab_subdirectory, ref boolean ab_archive)"),
    QEL_FUNCTION(42, of_setfilereadonly,
                 "public function integer of_setfilereadonly(string as_filename, boolean ab_readonly)"),
    QEL_FUNCTION(43, of_setfilehidden,
                 "public function integer of_setfilehidden(string as_filename, boolean ab_hidden)"),
    QEL_FUNCTION(44, of_setfilesystem,
                 "public function integer of_setfilesystem(string as_filename, boolean ab_system)"),
    QEL_FUNCTION(45, of_setfilearchive,
                 "public function integer of_setfilearchive(string as_filename, boolean ab_archive)"),
    QEL_FUNCTION(46, of_getlongfilename, "public function string of_getlongfilename(string as_altfilename)"),
    QEL_FUNCTION(47, of_getaltfilename, "public function string of_getaltfilename(string as_longfilename)"),
    QEL_FUNCTION(48, of_getfilesize, "public function double of_getfilesize(string as_filename)"),
    QEL_FUNCTION(
        49, of_calculatefileattributes,
        "protected function ulong of_calculatefileattributes(string as_filename, boolean ab_readonly, "
        "boolean ab_hidden, boolean ab_system, boolean ab_archive)"),
    QEL_FUNCTION(50, of_includefile,
                 "protected function boolean of_includefile(string as_filename, long al_attribmask, ulong "
                 "aul_fileattrib)"),
    QEL_FUNCTION(51, of_getlastwritedatetime,
                 "public function integer of_getlastwritedatetime(string as_filename, ref date ad_date, ref "
                 "time at_time)"),
    QEL_FUNCTION(52, of_getcreationdatetime,
                 "public function integer of_getcreationdatetime(string as_filename, ref date ad_date, ref "
                 "time at_time)"),
    QEL_FUNCTION(53, of_getlastwritedate,
                 "public function integer of_getlastwritedate(string as_filename, ref date ad_date)"),
    QEL_FUNCTION(54, of_getlastwritetime,
                 "public function integer of_getlastwritetime(string as_filename, ref time at_time)"),
    QEL_FUNCTION(55, of_getcreationtime,
                 "public function integer of_getcreationtime(string as_filename, ref time at_time)"),
    QEL_FUNCTION(56, of_getcreationdate,
                 "public function integer of_getcreationdate(string as_filename, ref date ad_date)"),
    QEL_FUNCTION(57, of_getlastaccessdate,
                 "public function integer of_getlastaccessdate(string as_filename, ref date ad_date)"),
    QEL_FUNCTION(
        58, of_setlastwritedatetime,
        "public function integer of_setlastwritedatetime(string as_filename, date ad_date, time at_time)"),
    QEL_FUNCTION(59, of_setcreationdatetime,
                 "public function integer of_setcreationdatetime(string as_filename, date ad_filedate, time "
                 "at_filetime)"),
    QEL_FUNCTION(60, of_setlastaccessdate,
                 "public function integer of_setlastaccessdate(string as_filename, date ad_date)"),
    QEL_FUNCTION(61, of_deltree, "public function integer of_deltree(string as_directoryname)"),
    QEL_FUNCTION(
        62, of_parsepath_5,
        "public function integer of_parsepath(string as_path, ref string as_drive, ref string as_dirpath, "
        "ref string as_filename, ref string as_ext)"),
    QEL_FUNCTION(
        63, of_parsepath_4,
        "public function integer of_parsepath(string as_path, ref string as_drive, ref string as_dirpath, "
        "ref string as_filename)"),
    QEL_FUNCTION(
        64, of_sortdirlist_3,
        "public function integer of_sortdirlist(ref n_cst_dirattrib anv_dirlist[], integer ai_sorttype, "
        "boolean ab_ascending)"),
    QEL_FUNCTION(
        65, of_sortdirlist_2,
        "public function integer of_sortdirlist(ref n_cst_dirattrib anv_dirlist[], integer ai_sorttype)"),
    QEL_FUNCTION(66, of_getvolumes, "public function integer of_getvolumes(ref string as_volumes[])"),
    QEL_FUNCTION(
        67, of_dirattribtods,
        "protected function integer of_dirattribtods(ref n_ds ads_source, n_cst_dirattrib anv_entry, "
        "string as_sortfilename, integer ai_filegroup)"),
    QEL_FUNCTION(
        68, of_dstodirattrib,
        "protected function integer of_dstodirattrib(ref n_ds ads_source, ref n_cst_dirattrib anv_entry, "
        "long al_row)"),
    QEL_FUNCTION(69, of_getdrivetype, "public function integer of_getdrivetype(string as_drive)"),
    QEL_FUNCTION(70, of_getdiskspace,
                 "public function integer of_getdiskspace(string as_drive, ref long al_totalspace, ref long "
                 "al_freespace)"),
    QEL_FUNCTION(71, of_getallfilesspecifier, "public function string of_getallfilesspecifier()"))

namespace {

// Text operations with the script language's nulls: a null part makes the
// result null.
Value trimmed(const Value& v) { return v.is_null() ? Null(kTypeString) : String(text::trim(v.str())); }

// A null on either side nulls the whole result, so in of_assemblepath a null drive or directory
// makes the answer null.
Value joined(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return Null(kTypeString);
  return String(std::string(a.str()) + std::string(b.str()));
}

// The failure answers of the operations that need the operating system.
void fail_integer(Script& s) { s.answer(Integer(-1)); }
// The failure answer for of_dirlist, whose script type is long.
void fail_long(Script& s) { s.answer(Long(-1)); }

// One attribute set, the others keeping the file's current values (a null flag
// keeps an attribute as it is). `position` is the flag's place among read-only,
// hidden, system and archive.
void set_one_attribute(Script& s, int position) {
  // A null flag tells of_setfileattributes to keep that attribute as it is.
  Value lb_keep = Null(kTypeBoolean);
  Value flags[4] = {lb_keep, lb_keep, lb_keep, lb_keep};
  // Positions 0 to 3 follow the argument order of of_setfileattributes: read-only, hidden, system,
  // archive.
  flags[position] = s.arg(2);
  // The answer is whatever of_setfileattributes answers; in this base that is always -1.
  s.answer(s.call(s.this_ref(), "of_setfileattributes", s.arg(1), flags[0], flags[1], flags[2], flags[3]));
}

// A date or a time of a file, through the reader of both; the other half goes
// to a local and is dropped.
void date_of(Script& s, const char* reader) {
  // Receives the time half and is dropped; pass_arg hands the caller's own date variable on, so
  // the reader writes it directly.
  Value lt_time = TimeValue(Time{0, 0, 0, 0});
  s.answer(s.call(s.this_ref(), reader, s.arg(1), s.pass_arg(2), ref(lt_time)));
}

void time_of(Script& s, const char* reader) {
  // Receives the date half and is dropped while the caller's time variable is written.
  Value ld_date = DateValue(Date{1900, 1, 1});
  s.answer(s.call(s.this_ref(), reader, s.arg(1), ref(ld_date), s.pass_arg(2)));
}

}  // namespace

// Answers the separator as the object holds it; a null separator comes back as null.
static void of_getseparator(Script& s) { s.answer(s.var("is_separator")); }

// Example: drive "C:", directory "\dir", file "a", extension "txt" and separator "\" give
// "C:\dir\a.txt". With an empty drive and directory the path starts with the separator.
static void of_assemblepath_4(Script& s) {
  const Value& is_separator = s.var("is_separator");
  Value ls_path = joined(trimmed(s.arg(1)), trimmed(s.arg(2)));
  // A null path or separator makes the comparison null: nothing is added.
  if (!ls_path.is_null() && !is_separator.is_null()) {
    std::string_view path = ls_path.str();
    // Only the last byte of the path is compared with the whole separator text.
    std::string_view last = path.empty() ? std::string_view() : path.substr(path.size() - 1);
    if (last != is_separator.str()) ls_path = joined(ls_path, is_separator);
  }
  ls_path = joined(ls_path, trimmed(s.arg(3)));
  Value ls_ext = trimmed(s.arg(4));
  // A null or empty extension adds no period, while a null file name above makes the whole path
  // null.
  if (!ls_ext.is_null() && !ls_ext.str().empty()) ls_path = joined(joined(ls_path, String(".")), ls_ext);
  s.answer(ls_path);
}

static void of_createdirectory(Script& s) { fail_integer(s); }
// No current directory here: an empty string rather than a failure code.
static void of_getcurrentdirectory(Script& s) { s.answer(String("")); }
// False in this base for every name.
static void of_directoryexists(Script& s) { s.answer(Boolean(false)); }
static void of_changedirectory(Script& s) { fail_integer(s); }
static void of_removedirectory(Script& s) { fail_integer(s); }

static void of_assemblepath_3(Script& s) {
  // An empty extension, so no period is added.
  s.answer(s.call(s.this_ref(), "of_assemblepath", s.arg(1), s.arg(2), s.arg(3), String("")));
}

// Whole-file copying, reading and writing are done here, not left to the system variant.
static void of_filecopy_3(Script& s) { qel::file::copy(s); }
static void of_fileread_blob(Script& s) { qel::file::read_blob(s); }
static void of_fileread_texts(Script& s) { qel::file::read_texts(s); }
static void of_filewrite_text_3(Script& s) { qel::file::write_text(s); }
static void of_filewrite_blob_3(Script& s) { qel::file::write_blob(s); }

static void of_filewrite_text_2(Script& s) {
  // The two-argument form always appends.
  s.answer(s.call(s.this_ref(), "of_filewrite", s.arg(1), s.arg(2), Boolean(true)));
}

static void of_filewrite_blob_2(Script& s) {
  // Like the text form, the blob form always appends.
  s.answer(s.call(s.this_ref(), "of_filewrite", s.arg(1), s.arg(2), Boolean(true)));
}

static void of_filecopy_2(Script& s) {
  // The two-argument copy always passes false for append.
  s.answer(s.call(s.this_ref(), "of_filecopy", s.arg(1), s.arg(2), Boolean(false)));
}

static void of_filerename(Script& s) { fail_integer(s); }
// A long -1, matching the declared return type.
static void of_dirlist(Script& s) { fail_long(s); }
static void of_setfileattributes(Script& s) { fail_integer(s); }
static void of_getfileattributes(Script& s) { fail_integer(s); }

// Each setter changes its own attribute and keeps the other three.
static void of_setfilereadonly(Script& s) { set_one_attribute(s, 0); }
static void of_setfilehidden(Script& s) { set_one_attribute(s, 1); }
static void of_setfilesystem(Script& s) { set_one_attribute(s, 2); }
static void of_setfilearchive(Script& s) { set_one_attribute(s, 3); }

static void of_getlongfilename(Script& s) { s.answer(String("")); }
static void of_getaltfilename(Script& s) { s.answer(String("")); }
// A size of -1.0 marks failure.
static void of_getfilesize(Script& s) { s.answer(Double(-1.0)); }

static void of_calculatefileattributes(Script& s) {
  Value lb_readonly = Boolean(false), lb_hidden = Boolean(false), lb_system = Boolean(false);
  Value lb_subdirectory = Boolean(false), lb_archive = Boolean(false);
  // The flags start false, so a reader that fails without writing them leaves every attribute off.
  Value rc = s.call(s.this_ref(), "of_getfileattributes", s.arg(1), ref(lb_readonly), ref(lb_hidden),
                    ref(lb_system), ref(lb_subdirectory), ref(lb_archive));
  // Only an answer of exactly -1 is a failure and gives the all-ones word. In this base
  // of_getfileattributes always fails, so this is the answer unless a variant overrides it.
  if (!rc.is_null() && rc.to_int64() == -1) return s.answer(ULong(0xFFFFFFFFu));
  // No argument sets the subdirectory bit; it always follows the file.
  uint32_t word = is_true(lb_subdirectory) ? 16 : 0;
  // Each attribute from its argument, or the file's own when the argument is null.
  const struct {
    int arg;
    const Value& current;
    uint32_t bit;
  } attributes[] = {{2, lb_readonly, 1}, {3, lb_hidden, 2}, {4, lb_system, 4}, {5, lb_archive, 32}};
  for (const auto& a : attributes) {
    // Example: read-only passed true, the rest null, on a hidden file that is no subdirectory: 1 +
    // 2 = 3.
    const Value& flag = s.arg(a.arg).is_null() ? a.current : s.arg(a.arg);
    if (is_true(flag)) word += a.bit;
  }
  s.answer(ULong(word));
}

static void of_includefile(Script& s) {
  // Either the name or plain-file rule gives the answer, or the two longs to combine follow.
  qel::file::MaskTest t = qel::file::mask_test(s.arg(1), s.arg(2), s.arg(3));
  if (t.decided) return s.answer(Boolean(*t.decided));
  Value lnv_numerical = s.local("n_cst_numerical");
  // The and goes through a local n_cst_numerical object by slot, so an override there answers.
  Value ll_common = s.call(lnv_numerical, "of_bitwiseand", t.word, t.mask);
  // A null or non-positive and means the entry is not taken.
  s.answer(Boolean(!ll_common.is_null() && ll_common.to_int64() > 0));
}

static void of_getlastwritedatetime(Script& s) { fail_integer(s); }
static void of_getcreationdatetime(Script& s) { fail_integer(s); }
// Each narrower reads both halves through the combined reader, which in this base fails, so each
// answers -1 unless overridden.
static void of_getlastwritedate(Script& s) { date_of(s, "of_getlastwritedatetime"); }
static void of_getlastwritetime(Script& s) { time_of(s, "of_getlastwritedatetime"); }
static void of_getcreationtime(Script& s) { time_of(s, "of_getcreationdatetime"); }
static void of_getcreationdate(Script& s) { date_of(s, "of_getcreationdatetime"); }
static void of_getlastaccessdate(Script& s) { fail_integer(s); }
static void of_setlastwritedatetime(Script& s) { fail_integer(s); }
static void of_setcreationdatetime(Script& s) { fail_integer(s); }
static void of_setlastaccessdate(Script& s) { fail_integer(s); }

// The recursive delete is done here rather than left to the system variant.
static void of_deltree(Script& s) { qel::file::delete_tree(s); }
static void of_parsepath_5(Script& s) { qel::file::parse_path(s); }

// The name keeps its extension: the extension variable handed on holds null.
static void of_parsepath_4(Script& s) {
  Value ls_ext = Null(kTypeString);
  // The caller's three variables are passed on by reference, so the five-argument form writes them
  // directly.
  s.answer(s.call(s.this_ref(), "of_parsepath", s.arg(1), s.pass_arg(2), s.pass_arg(3), s.pass_arg(4),
                  ref(ls_ext)));
}

static void of_sortdirlist_3(Script& s) { qel::file::sort_dirlist(s); }

static void of_sortdirlist_2(Script& s) {
  // Sorts ascending by default; pass_arg lets the sorted array reach the caller's variable.
  s.answer(s.call(s.this_ref(), "of_sortdirlist", s.pass_arg(1), s.arg(2), Boolean(true)));
}

// No variant lists the volumes: -1 on every system.
static void of_getvolumes(Script& s) { fail_integer(s); }

// sort_dirlist calls these through the object itself, so an override of either replaces the store
// conversion, and sort_directly is then skipped.
static void of_dirattribtods(Script& s) { qel::file::dirattrib_to_store(s); }
static void of_dstodirattrib(Script& s) { qel::file::store_to_dirattrib(s); }

static void of_getdrivetype(Script& s) { fail_integer(s); }
// Both drive queries fail here unless the system variant replaces them.
static void of_getdiskspace(Script& s) { fail_integer(s); }

// Answers the all-files pattern as the object holds it.
static void of_getallfilesspecifier(Script& s) { s.answer(s.var("is_allfiles")); }

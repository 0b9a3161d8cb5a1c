// The INI file service: lists the sections of any INI file and the keys of one
// section, and deletes a section or one key by rebuilding the file's text and
// writing it whole through the file service. The file is read line by line
// through the runtime's file functions, with the same line rules as the
// runtime's profile functions (ini_grammar.h); the line ending put after every
// kept line is chosen by the running system when the object is created.
#include <string>
#include <string_view>
#include <utility>

#include "host/os/ini_grammar.h"
#include "host/runtime/array.h"
#include "host/runtime/text.h"
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(qel_n_cst_inifile, 74, "n_base", trigger_form, explicitly_created,
          QEL_VARIABLES("protected string is_lineend"),
          QEL_EVENT(19, constructor, "event long constructor()"),
          QEL_FUNCTION(22, of_getsections,
                       "public function integer of_getsections(string as_file, ref string as_sections[])"),
          QEL_FUNCTION(
              23, of_getkeys,
              "public function integer of_getkeys(string as_file, string as_section, ref string as_keys[])"),
          QEL_FUNCTION(24, of_delete_section,
                       "public function integer of_delete(string as_file, string as_section)"),
          QEL_FUNCTION(25, of_delete_key,
                       "public function integer of_delete(string as_file, string as_section, string as_key)"),
          QEL_FUNCTION(26, of_setlineending,
                       "public function integer of_setlineending(string as_lineending)"),
          QEL_FUNCTION(27, of_getlineending, "public function string of_getlineending()"))

namespace {

namespace ini = qmrt::os::ini;

constexpr int16_t kHourGlass = 8;
constexpr int16_t kReadLine = -1;  // the read failed
constexpr int16_t kNoFile = -2;

// One file open for reading in line mode, closed on every way out.
class LineReader {
 public:
  explicit LineReader(Script& s) : s_(s) {}
  ~LineReader() {
    if (open_) s_.sys("fileclose", handle_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The opening every file function makes: the pointer, the existence test
  // (a null answer goes on) and the open. Answers 1, or the function's result.
  int16_t open(const Value& as_file) {
    s_.sys("setpointer", Integer(kHourGlass));
    Value exists = s_.sys("fileexists", as_file);
    if (!exists.is_null() && !exists.as_bool()) return kNoFile;
    handle_ = s_.sys("fileopen", as_file);
    if (handle_.is_null() || handle_.to_int64() == -1) return -1;
    open_ = true;
    return 1;
  }

  // The next line's bytes into `line`: 1 a line, 0 the end of the file, -1 a
  // failed read. An empty line comes back too; the callers decide what it means.
  // The line is read as bytes, not as a text: a text ends at a NUL byte, and a
  // rewrite must give back every line it keeps as the file held it.
  int next(std::string& line) {
    Value rc = s_.sys("fileread", handle_, ref(bytes_));
    int64_t n = rc.is_null() ? kReadLine : rc.to_int64();
    if (n == kReadLine) return -1;
    if (n < 0) return 0;
    line.assign(n == 0 || bytes_.is_null() ? std::string_view() : bytes_.blob());
    return 1;
  }

  void close() {
    if (open_) s_.sys("fileclose", handle_);
    open_ = false;
  }

 private:
  Script& s_;
  Value handle_;
  Value bytes_ = BlobValue("");
  bool open_ = false;
};

// A line as the file's rules read it: as a text, which ends at a NUL byte.
std::string_view text_of(const std::string& line) { return qmrt::text::until_nul(line); }

bool matches(std::string_view header, const Value& wanted) {
  return !wanted.is_null() && ini::same_name(ini::header_name(header), wanted.str());
}

Value strings(std::vector<std::string>& items) {
  Array a(kTypeString);
  for (auto& s : items) a.push_back(String(std::move(s)));
  return ArrayValue(std::move(a));
}

// Replaces the file's whole content through a file service made for the
// running system, and switches it off again. Answers the write's result.
Value rewrite(Script& s, const Value& as_file, const std::string& content) {
  Value lnv_filesrv = s.local("n_cst_filesrv");
  Value rc = s.global_function("f_setfilesrv", ref(lnv_filesrv), Boolean(true));
  if (rc.is_null() || rc.to_int64() != 1) return Integer(-1);
  Value written = s.call(lnv_filesrv, "of_filewrite", as_file, BlobValue(content), Boolean(false));
  s.global_function("f_setfilesrv", ref(lnv_filesrv), Boolean(false));
  return written;
}

// Rebuilds the file from the lines `keep` lets through, each followed by the
// service's line ending, and rewrites it when `keep` dropped any. Answers 0
// when nothing was dropped (the file is not touched).
template <class Keep>
void rebuild(Script& s, Keep keep) {
  const Value& as_file = s.arg(1);
  LineReader file(s);
  if (int16_t rc = file.open(as_file); rc != 1) return s.answer(Integer(rc));
  Value ls_lineend = s.call(s.this_ref(), "of_getlineending");
  std::string content;
  bool dropped = false;
  std::string line;
  for (int rc; (rc = file.next(line)) != 0;) {
    if (rc < 0) return s.answer(Integer(-1));
    if (!keep(text_of(line))) {
      dropped = true;
      continue;
    }
    content += line;
    if (!ls_lineend.is_null()) content += ls_lineend.str();
  }
  file.close();
  if (!dropped) return s.answer(Integer(0));
  // A null line ending makes the whole text null: the write then fails and the
  // file stays as it was.
  if (ls_lineend.is_null()) return s.answer(Integer(-1));
  s.answer(rewrite(s, as_file, content));
}

}  // namespace

static void constructor(Script& s) {
  Value lenv_object = s.local("environment");
  s.sys("getenvironment", ref(lenv_object));
  std::string ls_lineend = "\r\n";
  if (is_valid(lenv_object)) {
    Value ostype = s.get(lenv_object, "ostype");
    int64_t type = ostype.is_null() ? -1 : ostype.is_enum() ? ostype.enum_value() : ostype.to_int64();
    if (type >= 3 && type <= 6)  // sol2, hpux, aix, osf1
      ls_lineend = "\n";
    else if (type == 2)  // macintosh
      ls_lineend = "\r";
  }
  s.call(s.this_ref(), "of_setlineending", String(ls_lineend));
}

static void of_getsections(Script& s) {
  LineReader file(s);
  if (int16_t rc = file.open(s.arg(1)); rc != 1) return s.answer(Integer(rc));
  s.set_arg(2, s.new_array("string"));
  std::vector<std::string> sections;
  std::string bytes;
  for (int rc; (rc = file.next(bytes)) != 0;) {
    if (rc < 0) {
      s.set_arg(2, strings(sections));
      return s.answer(Integer(-1));
    }
    std::string_view line = text_of(bytes);
    if (!line.empty() && ini::is_header(line)) sections.emplace_back(ini::header_name(line));
  }
  auto count = static_cast<int64_t>(sections.size());
  s.set_arg(2, strings(sections));
  s.answer(Integer(wrap16(count)));
}

static void of_getkeys(Script& s) {
  const Value& as_section = s.arg(2);
  LineReader file(s);
  if (int16_t rc = file.open(s.arg(1)); rc != 1) return s.answer(Integer(rc));
  s.set_arg(3, s.new_array("string"));
  std::vector<std::string> keys;
  std::string bytes;
  bool in_section = false;
  for (int rc; (rc = file.next(bytes)) != 0;) {
    if (rc < 0) {
      s.set_arg(3, strings(keys));
      return s.answer(Integer(-1));
    }
    std::string_view line = text_of(bytes);
    if (line.empty()) continue;
    if (!in_section) {
      in_section = ini::is_header(line) && matches(line, as_section);
      continue;
    }
    // "=" before the header rule: inside the section "[x]=1" is the key "[x]".
    if (ini::is_comment(line)) continue;
    if (ini::has_equals(line)) {
      if (std::string_view key = ini::key_name(line); !key.empty()) keys.emplace_back(key);
    } else if (ini::is_header(line)) {
      break;  // only the section's first occurrence is read
    }
  }
  auto count = static_cast<int64_t>(keys.size());
  s.set_arg(3, strings(keys));
  s.answer(Integer(wrap16(count)));
}

static void of_delete_section(Script& s) {
  const Value& as_section = s.arg(2);
  bool drop = false;
  // Every occurrence of the section goes, each up to the next header.
  rebuild(s, [&](std::string_view line) {
    if (!line.empty() && ini::is_header(line)) drop = matches(line, as_section);
    return !drop;
  });
}

static void of_delete_key(Script& s) {
  const Value& as_section = s.arg(2);
  const Value& as_key = s.arg(3);
  bool in_section = false, done = false;
  // Only the first entry of the key in the section goes; a line with both
  // brackets is tested as a header and never taken for an entry.
  rebuild(s, [&](std::string_view line) {
    if (done || line.empty()) return true;
    bool brackets = line.find('[') != std::string_view::npos && line.find(']') != std::string_view::npos;
    if (brackets) {
      if (ini::is_header(line)) in_section = matches(line, as_section);
      return true;
    }
    if (in_section && !as_key.is_null() && ini::is_entry_for(line, as_key.str())) {
      done = true;
      return false;
    }
    return true;
  });
}

static void of_setlineending(Script& s) {
  s.set("is_lineend", s.arg(1));
  s.answer(Integer(1));
}

static void of_getlineending(Script& s) { s.answer(s.var("is_lineend")); }

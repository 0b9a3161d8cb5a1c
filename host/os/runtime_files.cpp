// The runtime's own file functions, as scripts call them:
//   fileopen(name {, filemode {, fileaccess {, filelock {, writemode}}}}) -> integer handle (1 or more), -1
//   fileread(handle, ref string|blob) -> integer count, -1 error, -100 at the end
//   filewrite(handle, string|blob) -> integer count written, -1
//   fileclose(handle) -> integer 1, -1
//   fileseek(handle, long position, seektype origin) -> long position, -1
//   filelength(name) -> long size, -1
//   filelength64(name) -> longlong size, -1
//   fileexists(name) -> boolean
//   filedelete(name) -> boolean
// Line mode reads a line without its terminator (LF, CRLF or a lone CR); stream
// mode reads at most 32,765 bytes. A write adds nothing to the bytes it is
// given. Writing in replace mode goes to a temporary file that takes the
// file's place when the handle closes, so a failed write never destroys the old
// content. Append mode writes after the end under the file's lock (the lock
// argument asks for nothing more, and any number of handles, in this process
// or others, append to one file at once). A write takes the lock for itself
// alone; only a call of the library (a script of the module's classes: its
// whole-file write and copy, block by block) keeps it from one write to the
// next, until that call returns or the handle closes, so that its blocks are
// never interleaved with another's. An application's script that writes and
// then runs on holds back no other appender. A write that fails is cut back
// together with what the handle wrote under the lock it holds, and never
// anything else, and later writes on the handle fail too; a write whose wait
// for the lock gave up wrote nothing, answers -1, and leaves the handle as it
// was. Before a write takes the lock, the name must still lead to the
// handle's file: one removed, renamed or replaced meanwhile is left, and the
// file the name leads to then is opened
// (made where there is none). A file that a handle created and that ends up
// with nothing committed is removed again. Names are POSIX paths, or Windows
// paths through the drive table when the environment reports Windows. A read
// or append handle keeps its file open, and nothing of the folder that holds
// it; a replace-mode handle on a drive keeps that folder, where its temporary
// file takes the file's place at the close. A null argument gets the
// function's failure answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "host/os/atomic_file.h"
#include "host/os/kernel.h"
#include "host/runtime/class.h"
#include "host/runtime/enums.h"
#include "host/runtime/regular_file.h"
#include "host/runtime/system_functions.h"

namespace qmrt::os {
namespace {

constexpr int16_t kEndOfFile = -100;
constexpr size_t kStreamChunk = 32765;

[[maybe_unused]] const bool enums_registered = [] {
  register_enum("filemode", {{"linemode!", 0}, {"streammode!", 1}, {"textmode!", 2}});
  register_enum("fileaccess", {{"read!", 0}, {"write!", 1}});
  register_enum("filelock", {{"lockreadwrite!", 0}, {"lockread!", 1}, {"lockwrite!", 2}, {"shared!", 3}});
  register_enum("writemode", {{"append!", 0}, {"replace!", 1}});
  register_enum("seektype", {{"frombeginning!", 0}, {"fromcurrent!", 1}, {"fromend!", 2}});
  return true;
}();

bool read_only(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

// The file alone is kept of an open: a handle holds nothing of the folder that
// held the file, which another call may remove, rename or unmount.
void keep_file_alone(MappedFile& f) {
  f.folder.reset();
  f.target_folder.reset();
}

// Opens a file for appending: made where there is none; an existing one must
// be writable. The descriptor stays as opened, without waiting: a regular
// file's writes do not wait whatever the flag says, and each log entry is
// spared a call. Answers 0 or an errno.
int open_append(const MappedPath& m, PathStyle style, MappedFile& out) {
  if (int e = open_mapped(m, style, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0666, out)) return e;
  keep_file_alone(out);
  if (out.created || !read_only(out.status)) return 0;
  out.fd.reset();
  return EACCES;
}

struct RuntimeFile {
  MappedFile file;          // read and append: the file as opened
  MappedPath path;          // append: the name, looked up again before each lock
  PathStyle style = PathStyle::kPosix;
  bool line_mode = true;
  bool writing = false;
  Replacement replacement;  // replace mode: the content that takes the file's place on close
  bool spoiled = false;     // a write failed (an append was cut back)
  // Append: the file's lock while this handle holds it.
  std::unique_ptr<AppendLock> lock = std::make_unique<AppendLock>();
  uint32_t kept_for = 0;    // the call of the library that keeps the lock (0: none)
  std::string buffer;       // read ahead (line mode)
  size_t pos = 0;
  bool at_end = false;

  int fd() const { return file.fd.get(); }
  int write_fd() const { return replacement.fd() >= 0 ? replacement.fd() : fd(); }

  // One append under the file's lock, taken unless this handle holds it
  // already, and held after it when `keep`. A write that fails is cut back
  // with what this handle wrote under the lock, and spoils the handle; when
  // the lock cannot be had, nothing is written and the handle stays as it
  // was. Answers 0 or an errno.
  int append(std::string_view bytes, bool keep) {
    // The file the name leads to now, as an append handle opens it.
    if (!lock->held()) {
      auto reopen = [&](MappedFile& again) { return open_append(path, style, again); };
      if (int e = lock_named(path, style, file, *lock, reopen)) return e;
    }
    if (int e = lock->append(bytes)) {
      // Cut whatever the cut answers: nothing more can be done for the file.
      [[maybe_unused]] int cut = lock->cut_back();
      lock->release();
      spoiled = true;
      return e;
    }
    if (!keep) lock->release();
    return 0;
  }
  // Ends the handle: its lock is let go; a replacement takes the file's place,
  // or is dropped; an append that this handle's open began in a file it made,
  // and that came to nothing, takes the file away again while nobody else
  // wrote to it (it is empty under the lock) and its name still holds it.
  // Answers 0 or an errno.
  int finish() {
    // The descriptor closes with the handle, and lets the lock go: a lock is
    // kept only within one call of the library, which starts no process that
    // could share the open file.
    lock->forget();
    int err = 0;
    if (replacement.fd() >= 0 || replacement.spoiled()) err = replacement.commit();
    else if (spoiled) err = EIO;
    if (err && file.created && fd() >= 0 && lock->take(fd()) == 0 && lock->start() == 0) {
      MappedFile folder;
      struct stat named {};
      if (open_mapped_folder(path, style, folder) == 0 &&
          fstatat(folder.at(), folder.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_dev == lock->status().st_dev && named.st_ino == lock->status().st_ino)
        unlinkat(folder.at(), folder.name.c_str(), 0);
    }
    lock->release();
    return err;
  }
};

struct RuntimeFiles : Service {
  explicit RuntimeFiles(Runtime&) {}
  // A handle left open when the runtime ends is closed as the application's
  // exit closes it: replace-mode content that was written whole takes its place.
  ~RuntimeFiles() override {
    for (int32_t h = 1; h <= HandleTable<RuntimeFile>::kMaxHandles && files.size() > 0; ++h)
      if (RuntimeFile* f = files.find(h)) {
        f->finish();
        files.remove(h);
      }
  }
  HandleTable<RuntimeFile> files;

  // A call of the library keeps the lock of the append handle `h` past its
  // write: it lets go when that call returns, if the handle has not closed.
  void keep_until_return(int32_t h, RuntimeFile& f, Runtime& rt) {
    if (f.kept_for != 0) return;  // the call already waits
    if (++calls_ == 0) ++calls_;
    uint32_t call = f.kept_for = calls_;
    rt.when_call_returns([this, h, call] {
      RuntimeFile* held = files.find(h);
      if (!held || held->kept_for != call) return;
      held->lock->release();
      held->kept_for = 0;
    });
  }

 private:
  uint32_t calls_ = 0;
};

RuntimeFiles& runtime_files(SysCall& c) { return c.runtime().service<RuntimeFiles>(); }
OsService& os_of(SysCall& c) { return os_service(c.runtime()); }
PathStyle style_of(SysCall& c) {
  return os_of(c).settings.windows_paths() ? PathStyle::kWindows : PathStyle::kPosix;
}

int64_t whole(const Value& v) {
  if (v.is_null() || v.is_array()) return 0;
  if (v.is_enum()) return v.enum_value();
  if (v.type() == kTypeBoolean) return v.as_bool();
  return v.is_numeric() ? v.to_int64() : 0;
}

// Fills the read-ahead buffer; false at the end of the file or on an error.
bool fill(RuntimeFile& f, bool& error) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(f.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = true;
    if (n <= 0) return false;
    f.buffer.erase(0, f.pos);
    f.pos = 0;
    f.buffer.append(buf, static_cast<size_t>(n));
    return true;
  }
}

// The next line without its terminator; nullopt at the end (or on an error).
std::optional<std::string> next_line(RuntimeFile& f, bool& error) {
  for (;;) {
    size_t eol = f.buffer.find_first_of("\r\n", f.pos);
    if (eol != std::string::npos) {
      // A CR at the end of what was read may be the first half of CRLF.
      if (f.buffer[eol] == '\r' && eol + 1 == f.buffer.size() && !f.at_end) {
        if (!fill(f, error)) f.at_end = true;
        if (error) return std::nullopt;
        continue;
      }
      std::string line = f.buffer.substr(f.pos, eol - f.pos);
      size_t skip = f.buffer[eol] == '\r' && eol + 1 < f.buffer.size() && f.buffer[eol + 1] == '\n' ? 2 : 1;
      f.pos = eol + skip;
      return line;
    }
    if (!f.at_end && fill(f, error)) continue;
    if (error) return std::nullopt;
    f.at_end = true;
    if (f.pos >= f.buffer.size()) return std::nullopt;
    std::string line = f.buffer.substr(f.pos);
    f.pos = f.buffer.size();
    return line;
  }
}

int16_t count_of(size_t n) { return static_cast<int16_t>(std::min<size_t>(n, 32767)); }

}  // namespace

QMRT_SYSTEM_FUNCTION(fileopen, 1, 5) {
  c.answer(Integer(-1));
  if (c.any_null()) return true;
  bool line_mode = c.argc() < 2 || whole(c.arg(2)) != 1;
  bool writing = c.argc() >= 3 && whole(c.arg(3)) == 1;
  bool replace = c.argc() >= 5 && whole(c.arg(5)) == 1;
  MappedPath m;
  if (!map_runtime_path(os_of(c), c.arg(1).str(), m) || m.is_root) return true;
  PathStyle style = style_of(c);
  RuntimeFile f;
  f.line_mode = line_mode;
  f.writing = writing;
  // The file is opened once and what was opened is checked: a link is read
  // only where it may be written (on the Windows side, while what it leads to
  // lies on the drive).
  if (!writing) {
    if (open_mapped_file(m, style, O_RDONLY, f.file) != 0) return true;
    keep_file_alone(f.file);
  } else if (replace) {
    // The file is there from the open on, as the platform makes it; its old
    // content stays until the new content is complete.
    MappedFile target;
    if (open_for_replacement(m, style, true, target) != 0) return true;
    // Read-only is the owner's write bit, whoever runs the process.
    if (!target.created && (!S_ISREG(target.status.st_mode) || read_only(target.status))) return true;
    if (f.replacement.begin(target) != 0) return true;
  } else {
    // The handle knows for sure whether its open made the file.
    if (open_append(m, style, f.file) != 0) return true;
    f.path = std::move(m);
    f.style = style;
  }
  int32_t h = runtime_files(c).files.add(std::move(f));
  c.answer(Integer(static_cast<int16_t>(h)));
  return true;
}

QMRT_SYSTEM_FUNCTION(fileread, 2, 2) {
  c.answer(Integer(-1));
  if (c.arg(1).is_null()) return true;
  RuntimeFile* f = runtime_files(c).files.find(static_cast<int32_t>(whole(c.arg(1))));
  if (!f || f->writing) return true;
  bool blob = c.arg(2).type() == kTypeBlob;
  bool error = false;
  std::string data;
  if (f->line_mode) {
    auto line = next_line(*f, error);
    if (error) return true;
    if (!line) return c.answer(Integer(kEndOfFile)), true;
    data = std::move(*line);
  } else {
    // What the read-ahead holds first, then the file, read straight into the
    // block that the argument takes over.
    data = f->buffer.substr(f->pos, kStreamChunk);
    f->pos += data.size();
    size_t have = data.size();
    data.resize(kStreamChunk);
    while (have < kStreamChunk) {
      ssize_t n = read(f->fd(), data.data() + have, kStreamChunk - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return true;
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    data.resize(have);
    if (data.empty()) return c.answer(Integer(kEndOfFile)), true;
  }
  int16_t count = count_of(data.size());
  c.set_arg(2, blob ? BlobValue(std::move(data)) : String(data));
  c.answer(Integer(count));
  return true;
}

QMRT_SYSTEM_FUNCTION(filewrite, 2, 2) {
  c.answer(Integer(-1));
  if (c.arg(1).is_null()) return true;
  RuntimeFile* f = runtime_files(c).files.find(static_cast<int32_t>(whole(c.arg(1))));
  if (!f || !f->writing) return true;
  // A failed write keeps the old content, whatever made it fail. Null data
  // adds nothing to an append, which stays as it was.
  if (f->spoiled || f->replacement.spoiled()) return true;
  if (c.arg(2).is_null()) {
    if (f->replacement.fd() >= 0) f->replacement.spoil();
    return true;
  }
  const Value& v = c.arg(2);
  std::string_view bytes = v.type() == kTypeBlob ? v.blob() : v.str();
  // A call of the library writes its blocks as one append: a write made by a
  // script of the module's classes keeps the lock until that script returns.
  // An application's script, and the host outside any script, let it go at
  // once.
  const Context& ctx = c.context();
  bool keep = ctx.depth > 0 && ctx.current_class && ctx.current_class->from_module;
  int err = f->replacement.fd() >= 0 ? f->replacement.write(bytes) : f->append(bytes, keep);
  if (err != 0) return true;
  if (keep && f->lock->held())
    runtime_files(c).keep_until_return(static_cast<int32_t>(whole(c.arg(1))), *f, c.runtime());
  c.answer(Integer(count_of(bytes.size())));
  return true;
}

QMRT_SYSTEM_FUNCTION(fileclose, 1, 1) {
  c.answer(Integer(-1));
  if (c.arg(1).is_null()) return true;
  auto& files = runtime_files(c).files;
  auto h = static_cast<int32_t>(whole(c.arg(1)));
  RuntimeFile* f = files.find(h);
  if (!f) return true;
  int err = f->finish();
  files.remove(h);
  c.answer(Integer(err == 0 ? 1 : -1));
  return true;
}

QMRT_SYSTEM_FUNCTION(fileseek, 2, 3) {
  c.answer(Long(-1));
  if (c.any_null()) return true;
  RuntimeFile* f = runtime_files(c).files.find(static_cast<int32_t>(whole(c.arg(1))));
  if (!f) return true;
  int origin = c.argc() >= 3 ? static_cast<int>(whole(c.arg(3))) : 0;
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  off_t offset = static_cast<off_t>(whole(c.arg(2)));
  if (whence == SEEK_CUR && !f->writing) offset -= static_cast<off_t>(f->buffer.size() - f->pos);
  off_t at = lseek(f->write_fd(), offset, whence);
  if (at < 0) return true;
  f->buffer.clear();
  f->pos = 0;
  f->at_end = false;
  c.answer(Long(static_cast<int32_t>(std::min<off_t>(at, 0x7FFFFFFF))));
  return true;
}

namespace {

// What a name leads to, for its status alone: the file that the runtime's
// functions would open there (a link that leads off the drive leads nowhere).
bool look_at(SysCall& c, struct stat& st) {
  MappedPath m;
  if (c.any_null() || !map_runtime_path(os_of(c), c.arg(1).str(), m)) return false;
  return look_mapped(m, style_of(c), st) == 0;
}

// The size of a named file; -1 when there is no such file.
int64_t size_of(SysCall& c) {
  struct stat st {};
  if (!look_at(c, st) || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}
}  // namespace

QMRT_SYSTEM_FUNCTION(filelength, 1, 1) {
  // A size past the long range reads as the largest long.
  c.answer(Long(static_cast<int32_t>(std::min<int64_t>(size_of(c), 0x7FFFFFFF))));
  return true;
}

QMRT_SYSTEM_FUNCTION(filelength64, 1, 1) {
  c.answer(LongLong(size_of(c)));
  return true;
}

QMRT_SYSTEM_FUNCTION(fileexists, 1, 1) {
  struct stat st {};
  c.answer(Boolean(look_at(c, st) && !S_ISDIR(st.st_mode)));
  return true;
}

QMRT_SYSTEM_FUNCTION(filedelete, 1, 1) {
  c.answer(Boolean(false));
  MappedPath m;
  MappedFile f;
  struct stat st {};
  if (c.any_null() || !map_runtime_path(os_of(c), c.arg(1).str(), m) || m.is_root) return true;
  // The name is looked at and removed within its folder as opened, so that a
  // folder swapped for a link meanwhile cannot take the removal elsewhere.
  if (open_mapped_folder(m, style_of(c), f) != 0) return true;
  if (fstatat(f.at(), f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode) && read_only(st)) return true;
  c.answer(Boolean(unlinkat(f.at(), f.name.c_str(), 0) == 0));
  return true;
}

}  // namespace qmrt::os

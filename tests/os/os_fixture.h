// A runtime whose operating-system stand-in works in a temporary directory of
// its own: drive C: is that directory, the process's current directory is in
// it, and the registry file lies in it. Everything is put back after the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "host/os/atomic_file.h"
#include "host/os/kernel.h"
#include "host/os/os_service.h"
#include "host/runtime/system_functions.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {

// Whether /proc is there (a container may hide it, as the suites' runs as
// another user do).
inline bool proc_mounted() { return access("/proc/self/fd", F_OK) == 0; }

// Whether only a descriptor of a file can change its mode here: the kernel,
// or a filter, refuses fchmodat2, and /proc is hidden. Then a file that is not
// opened (a pipe, a socket, a device) keeps its mode, and a regular file keeps
// one under which it may be opened.
inline bool modes_change_through_descriptors_only() {
  constexpr long kFchmodat2 = 452;
  errno = 0;
  bool refused = syscall(kFchmodat2, -1, "", 0, AT_EMPTY_PATH) == -1 && (errno == ENOSYS || errno == EPERM);
  return refused && !proc_mounted();
}

// A mode as octal digits.
inline std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

class OsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    char buf[4096];
    saved_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    settings().clear_drives();
    settings().set_drive('C', root());
    settings().set_registry_path(file("registry.json"));
    ASSERT_EQ(chdir(root().c_str()), 0);
  }
  void TearDown() override {
    os::set_write_hook(nullptr);
    if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_cwd_;
    RuntimeTest::TearDown();
  }

  os::OsService& os() { return os::os_service(rt()); }
  os::OsSettings& settings() { return os().settings; }
  os::Kernel windows() { return os::Kernel(os(), os::PathStyle::kWindows); }
  os::Kernel unix_side() { return os::Kernel(os(), os::PathStyle::kPosix); }

  std::string root() const { return dir_.path().string(); }
  std::string file(std::string_view name) const { return dir_.file(name); }
  void write(std::string_view name, std::string_view content) const {
    std::ofstream(file(name), std::ios::binary) << content;
  }
  std::string read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(std::string_view name) const {
    struct stat st {};
    return lstat(file(name).c_str(), &st) == 0;
  }
  void mkdir_p(std::string_view name) const { std::filesystem::create_directories(file(name)); }

  // A disk that takes `room` more bytes of file content, then answers ENOSPC
  // (room is read at each write, so a test refills it as it goes). Undone at
  // the end of the test.
  void fill_disk_after(size_t& room) {
    os::set_write_hook([&room](int fd, const char* data, size_t size) -> ssize_t {
      if (room == 0) {
        errno = ENOSPC;
        return -1;
      }
      size_t n = std::min(room, size);
      room -= n;
      return ::write(fd, data, n);
    });
  }

  // Runs `body` as the script of one call the application makes (an event of
  // its own): what `body` calls happens within that call, which ends when
  // `body` returns.
  void in_script(const std::function<void()>& body) {
    if (!script_) {
      script_ = declare("t_application_event", "nonvisualobject",
                        {{"function integer of_run()", [this](Script& s) {
                            script_body_();
                            s.answer(Integer(1));
                          }}});
    }
    script_body_ = body;
    call(object_of(script_), "of_run");
    script_body_ = nullptr;
  }

  // A system function of the runtime, as a script calls it.
  Value sys(std::string_view name, std::vector<Value> args) {
    const SystemFunctionEntry* e = find_system_function(name);
    EXPECT_NE(e, nullptr) << name;
    if (!e) return Value();
    Context& c = rt().context();
    c.return_value = Value();
    SysCall call(c, args.data(), static_cast<int>(args.size()));
    EXPECT_TRUE(e->fn(call)) << name;
    return c.return_value;
  }

 private:
  TempDir dir_;
  std::string saved_cwd_;
  Class* script_ = nullptr;
  std::function<void()> script_body_;
};

}  // namespace qmrt::testing

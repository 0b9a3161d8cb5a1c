// Appends among processes: each write holds the file's lock (and the blocks
// of one call of the library hold it together), so entries never interleave,
// and a failed append is cut back without taking any other writer's entry
// with it, nor ever growing the file. A handle kept open holds back no other
// appender between calls, nor within one call (however long it runs) another
// handle or process. A write that waited for the lock lands in the file its
// name holds once it has the lock; one whose wait gave up wrote nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

constexpr int kWriters = 4;
constexpr int kEntries = 40;
constexpr size_t kPart = 700;
// The most that one block of the library's whole-file write holds.
constexpr size_t kBlock = 32765;

class AppendLockTest : public OsTest {
 protected:
  int16_t open_append(const std::string& name) {
    return sys("fileopen", {String(name), Integer(1), Integer(1), Integer(0), Integer(0)}).as_int16();
  }
  int16_t write_part(int16_t h, const std::string& text) {
    return sys("filewrite", {Integer(h), String(text)}).as_int16();
  }
  int16_t close(int16_t h) { return sys("fileclose", {Integer(h)}).as_int16(); }

  static std::string entry(int k, int i) {
    std::string mark = std::to_string(k) + ":" + std::to_string(i);
    return "<" + mark + ">" + std::string(2 * kPart, static_cast<char>('a' + k)) + "</" + mark + ">\n";
  }
};

// Each writer appends its entries, one write each, through a handle that it
// keeps open; writer 0 opens one for each entry, and every other entry of its
// runs out of disk halfway, pausing there before the write fails. Every entry
// is whole, and the log holds exactly the entries that were written.
TEST_F(AppendLockTest, ConcurrentAppendsStayWholeAndAFailedOneCutsOnlyItself) {
  const std::string log = file("log.txt");
  auto answers = run_in_children(
      kWriters,
      [&](int k) {
        int failing = 0;  // 2: the next write goes in halfway; 1: then the disk is full
        os::set_write_hook([&failing](int fd, const char* data, size_t size) -> ssize_t {
          if (failing == 0) return ::write(fd, data, size);
          if (failing-- == 2) return ::write(fd, data, size / 2);
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          errno = ENOSPC;
          return -1;
        });
        std::string outcome;
        int16_t h = k == 0 ? -1 : open_append(log);
        for (int i = 0; i < kEntries; ++i) {
          if (k == 0) h = open_append(log);
          if (h < 1) {
            outcome += 'o';
            continue;
          }
          failing = k == 0 && i % 2 == 1 ? 2 : 0;
          bool ok = write_part(h, entry(k, i)) > 0;
          if (k == 0) ok = close(h) == 1 && ok;
          outcome += ok ? '+' : '-';
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (k != 0 && h >= 1 && close(h) != 1) outcome += '!';
        return outcome;
      },
      std::chrono::seconds(30));
  std::string entries_failing;
  for (int i = 0; i < kEntries; ++i) entries_failing += i % 2 ? '-' : '+';
  for (int k = 0; k < kWriters; ++k)
    EXPECT_EQ(answers[static_cast<size_t>(k)], k == 0 ? entries_failing : std::string(kEntries, '+'))
        << "writer " << k;

  // The log read back as a run of whole entries, each written once.
  std::string text = read("log.txt");
  std::map<std::pair<int, int>, int> found;
  size_t pos = 0;
  while (pos < text.size()) {
    int k = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + pos, "<%d:%d>", &k, &i), 2) << "no entry begins at " << pos;
    ASSERT_EQ(text.compare(pos, entry(k, i).size(), entry(k, i)), 0) << "entry " << k << ":" << i << " is not whole";
    ++found[{k, i}];
    pos += entry(k, i).size();
  }
  for (int k = 0; k < kWriters; ++k)
    for (int i = 0; i < kEntries; ++i)
      EXPECT_EQ(found[std::make_pair(k, i)], k == 0 && i % 2 ? 0 : 1) << "entry " << k << ":" << i;
}

// An append handle kept open holds back no other: a handle of another process
// and a second one of this process open at once, and the lines of all three
// follow one another write by write.
TEST_F(AppendLockTest, AnAppendHandleKeptOpenHoldsBackNoOtherAppender) {
  const std::string log = file("log.txt");
  int16_t first = open_append(log);
  ASSERT_GE(first, 1);
  EXPECT_EQ(write_part(first, "A1\n"), 3);
  auto start = std::chrono::steady_clock::now();
  auto other = run_in_child([&] {
    int16_t h = open_append(log);
    return std::string(h >= 1 && write_part(h, "B1\n") == 3 && close(h) == 1 ? "written" : "refused");
  });
  EXPECT_EQ(other, "written");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  int16_t second = open_append(log);
  ASSERT_GE(second, 1);
  EXPECT_EQ(write_part(second, "C1\n"), 3);
  EXPECT_EQ(write_part(first, "A2\n"), 3);
  EXPECT_EQ(close(second), 1);
  EXPECT_EQ(close(first), 1);
  EXPECT_EQ(read("log.txt"), "A1\nB1\nC1\nA2\n");
}

// Within one call of the application, its own append handle and a second one
// (as the error service's log beside the application's) write in turn without
// waiting on each other; once the call returns, another process appends at
// once.
TEST_F(AppendLockTest, HandlesOfOneCallTakeTurnsAndLetGoWhenItReturns) {
  const std::string log = file("log.txt");
  int16_t first = open_append(log);
  int16_t second = open_append(log);
  ASSERT_GE(first, 1);
  ASSERT_GE(second, 1);
  auto start = std::chrono::steady_clock::now();
  in_script([&] {
    EXPECT_EQ(write_part(first, "A1\n"), 3);
    EXPECT_EQ(write_part(second, "B1\n"), 3);
    EXPECT_EQ(write_part(first, "A2\n"), 3);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  auto other = run_in_child([&] {
    int16_t h = open_append(log);
    return std::string(h >= 1 && write_part(h, "C1\n") == 3 && close(h) == 1 ? "written" : "refused");
  });
  EXPECT_EQ(other, "written");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(close(second), 1);
  EXPECT_EQ(close(first), 1);
  EXPECT_EQ(read("log.txt"), "A1\nB1\nA2\nC1\n");
}

// A write waits for the lock while its holder (a mail reader) puts the file
// aside and makes a new one of the name: the line lands in the new file, and
// the one put aside keeps only what it held.
TEST_F(AppendLockTest, AWriteThatWaitedLandsInTheFileTheNameHoldsNow) {
  struct Case {
    const char* what;
    const char* aside;
    std::function<void(const std::string& name, const std::string& aside)> put_aside;
  };
  const Case kCases[] = {
      {"renamed", "mbox.old", [](const std::string& n, const std::string& a) { rename(n.c_str(), a.c_str()); }},
      {"backed up by a hard link", "mbox.bak",
       [](const std::string& n, const std::string& a) {
         link(n.c_str(), a.c_str());
         unlink(n.c_str());
       }},
  };
  for (const Case& c : kCases) {
    const std::string mbox = file("mbox"), aside = file(c.aside);
    std::filesystem::remove(mbox);
    int16_t h = open_append(mbox);
    ASSERT_GE(h, 1);
    ASSERT_EQ(write_part(h, "first\n"), 6);
    int holder = ::open(mbox.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      c.put_aside(mbox, aside);
      std::ofstream(mbox) << "";
      ::close(holder);
    });
    EXPECT_EQ(write_part(h, "second\n"), 7) << c.what;
    reader.join();
    EXPECT_EQ(close(h), 1);
    EXPECT_EQ(read("mbox"), "second\n") << c.what;
    EXPECT_EQ(read(c.aside), "first\n") << c.what;
  }
}

// Another writer's entry follows this handle's last one after the file was
// cut down meanwhile (a rotation that empties it in place), so that it ends
// where this handle's entry ended: a failed write of this handle leaves it.
TEST_F(AppendLockTest, AFailedAppendTakesBackNoOtherWritersEntry) {
  const std::string log = file("log.txt");
  size_t room = SIZE_MAX;
  fill_disk_after(room);
  int16_t mine = open_append(log);
  ASSERT_GE(mine, 1);
  EXPECT_EQ(write_part(mine, "AAAA\n"), 5);
  ASSERT_EQ(truncate(log.c_str(), 0), 0);
  int16_t other = open_append(log);
  EXPECT_EQ(write_part(other, "BBBB\n"), 5);
  EXPECT_EQ(close(other), 1);
  room = 2;
  EXPECT_EQ(write_part(mine, "CCCC\n"), -1);
  EXPECT_EQ(close(mine), -1);
  EXPECT_EQ(read("log.txt"), "BBBB\n");
}

// An application's script appends, then runs on past another appender's wait
// for the lock, then appends again: the other process writes between the two
// at once, and every call is answered. That process's wait for a file that a
// third one (a mail reader) keeps locked gives up after its limit, writes
// nothing and says so, and its handle writes once the holder is killed, at
// once.
TEST_F(AppendLockTest, AScriptThatRunsOnHoldsBackNoOtherAppender) {
  using Clock = std::chrono::steady_clock;
  const std::string log = file("log.txt"), mbox = file("mbox");
  // A process of its own, started now, that answers through a pipe.
  auto start = [](const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return std::make_pair(pid_t{-1}, -1);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      std::string answer = body();
      _exit(::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    return std::make_pair(pid, fds[0]);
  };
  auto answer_of = [](std::pair<pid_t, int> child) {
    std::string answer;
    char buf[256];
    for (ssize_t n; (n = ::read(child.second, buf, sizeof buf)) > 0;)
      answer.append(buf, static_cast<size_t>(n));
    ::close(child.second);
    waitpid(child.first, nullptr, 0);
    return answer;
  };
  // Each process waits for the state of the other it acts on, told through a
  // pipe (a byte, or the end of the pipe when the teller is gone), never for a
  // time.
  auto told = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, 30'000) == 1 && ::read(fd, &c, 1) == 1;
  };
  int locked[2], waited[2];
  ASSERT_EQ(pipe(locked), 0);
  auto holder = start([&] {
    int fd = ::open(mbox.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return std::string("not locked");
    if (::write(locked[1], "!", 1) != 1) return std::string("not told");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return std::string("not killed");
  });
  ::close(locked[1]);
  ASSERT_GE(holder.first, 0);
  // The mailbox is locked before the other appender starts.
  bool holds = told(locked[0]);
  ::close(locked[0]);
  ASSERT_TRUE(holds) << answer_of(holder);
  ASSERT_EQ(pipe(waited), 0);
  auto appender = start([&] {
    // Once the script's first line is in.
    for (int i = 0; i < 500 && read("log.txt").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string r;
    auto timed = [&r](const char* what, const std::function<int16_t()>& call) {
      auto begun = Clock::now();
      int16_t answer = call();
      bool waited = Clock::now() - begun > std::chrono::seconds(1);
      r += std::string(what) + " " + std::to_string(answer) + (waited ? " after a wait\n" : " at once\n");
    };
    int16_t b = open_append(log);
    timed("B1", [&] { return write_part(b, "B1\n"); });
    timed("B2", [&] { return write_part(b, "B2\n"); });
    timed("close", [&] { return close(b); });
    int16_t m = open_append(mbox);
    timed("held", [&] { return write_part(m, "M1\n"); });
    if (::write(waited[1], "!", 1) != 1) r += "not told\n";
    kill(holder.first, SIGKILL);
    timed("freed", [&] { return write_part(m, "M2\n"); });
    timed("close", [&] { return close(m); });
    return r;
  });
  ::close(waited[1]);
  ASSERT_GE(appender.first, 0);

  int16_t h = open_append(log);
  ASSERT_GE(h, 1);
  in_script([&] {
    EXPECT_EQ(write_part(h, "A1\n"), 3);
    // The call runs on past the other's wait before it writes again.
    EXPECT_TRUE(told(waited[0]));
    EXPECT_EQ(write_part(h, "A2\n"), 3);
  });
  ::close(waited[0]);
  EXPECT_EQ(close(h), 1);
  std::string other = answer_of(appender);
  kill(holder.first, SIGKILL);
  EXPECT_EQ(answer_of(holder), "");
  EXPECT_EQ(other,
            "B1 3 at once\nB2 3 at once\nclose 1 at once\nheld -1 after a wait\nfreed 3 at once\n"
            "close 1 at once\n");
  EXPECT_EQ(read("log.txt"), "A1\nB1\nB2\nA2\n");
  EXPECT_EQ(read("mbox"), "M2\n");
}

// A program that takes no lock empties the log (a rotation by copy and
// truncate) while an append is under way, and the append then fails: what
// the append wrote goes again, and nothing else; the file never grows. For a
// write of the application's call, after one of its own that went in, and
// for a block of the library's whole-file write after its first, and with
// another program's bytes written after the truncation and before the block,
// which then puts in nothing: the file no longer ends where this holder's
// bytes did, and is left as it is.
TEST_F(AppendLockTest, ACutBackNeverGrowsTheFileNorTakesAnotherWritersBytes) {
  struct Case {
    const char* what;
    bool library;
    size_t before;      // the log's length before the append
    const char* other;  // written without the lock after the truncation
    size_t landing;     // what the failing write puts in before the disk is full
    const char* left;
  };
  const Case kCases[] = {
      {"the application's write", false, 1000, "", 2, ""},
      {"the library's second block", true, 1000, "", 2, ""},
      {"the library's second block after another's bytes", true, 1000, "ZZ\n", 2, "ZZ\n"},
      {"the library's second block, none of it in, after another's bytes", true, 0, "ZZ\n", 0, "ZZ\n"},
  };
  Value srv = create("n_cst_filesrv");
  for (const Case& c : kCases) {
    const std::string log = file("log.txt");
    write("log.txt", std::string(c.before, 'x'));
    // The first write goes in; at the second the file is emptied from outside,
    // the other program writes, some bytes go in and then the disk is full.
    int writes = 0;
    os::set_write_hook([&](int fd, const char* data, size_t size) -> ssize_t {
      if (++writes == 1) return ::write(fd, data, size);
      if (writes == 2) {
        EXPECT_EQ(truncate(log.c_str(), 0), 0);
        int outside = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(::write(outside, c.other, strlen(c.other)), static_cast<ssize_t>(strlen(c.other)));
        ::close(outside);
        if (c.landing > 0) return ::write(fd, data, c.landing);
      }
      errno = ENOSPC;
      return -1;
    });
    if (c.library) {
      std::string text(kBlock * 2, 'A');
      EXPECT_EQ(call(srv, "of_filewrite", {String(log), String(text), Boolean(true)}).as_int16(), -1)
          << c.what;
    } else {
      int16_t h = open_append(log);
      in_script([&] {
        EXPECT_EQ(write_part(h, "AAAA\n"), 5) << c.what;
        EXPECT_EQ(write_part(h, "CCCC\n"), -1) << c.what;
      });
      EXPECT_EQ(close(h), -1) << c.what;
    }
    os::set_write_hook(nullptr);
    EXPECT_EQ(read("log.txt"), c.left) << c.what;
  }
}

// A call of the library that keeps the lock between its blocks and ends
// without closing its handle (its script stopped by a halt after the first
// block) lets the lock go as it returns: another process finds it free.
TEST_F(AppendLockTest, ALibraryCallThatEndsWithoutItsCloseLetsTheLockGo) {
  const std::string log = file("log.txt");
  os::set_write_hook([this](int fd, const char* data, size_t size) -> ssize_t {
    rt().context().abort = true;
    return ::write(fd, data, size);
  });
  Value srv = create("n_cst_filesrv");
  int status = 0;
  call(srv, "of_filewrite", {String(log), String(std::string(kBlock * 2, 'A')), Boolean(true)}, &status);
  os::set_write_hook(nullptr);
  EXPECT_LT(status, 0);
  // Asked without the runtime, whose state the child shares.
  auto other = run_in_child([&] {
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return std::string(fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? "free" : "held");
  });
  EXPECT_EQ(other, "free");
  EXPECT_EQ(read("log.txt"), std::string(kBlock, 'A'));
}

}  // namespace
}  // namespace qmrt::testing

// Appends among processes: each holds the file's lock from its open to its
// close, so entries written in several pieces never interleave, and a failed
// append is cut back to the end of the entry before it without taking any
// other process's entry with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

constexpr int kWriters = 4;
constexpr int kEntries = 40;
constexpr size_t kPart = 700;

class AppendLockTest : public OsTest {
 protected:
  int16_t open_append(const std::string& name) {
    return sys("fileopen", {String(name), Integer(1), Integer(1), Integer(0), Integer(0)}).as_int16();
  }
  int16_t write_part(int16_t h, const std::string& text) {
    return sys("filewrite", {Integer(h), String(text)}).as_int16();
  }
  int16_t close(int16_t h) { return sys("fileclose", {Integer(h)}).as_int16(); }

  static std::string head(int k, int i) { return "<" + std::to_string(k) + ":" + std::to_string(i) + ">"; }
  static std::string body(int k) { return std::string(kPart, static_cast<char>('a' + k)); }
  static std::string tail(int k, int i) { return "</" + std::to_string(k) + ":" + std::to_string(i) + ">\n"; }
};

// Each writer appends its entries in four pieces with pauses between them;
// writer 0 runs out of disk in the middle of every other entry. Every entry is
// whole, and the log holds exactly the entries that were written.
TEST_F(AppendLockTest, ConcurrentAppendsStayWholeAndAFailedOneCutsOnlyItself) {
  const std::string log = file("log.txt");
  auto answers = run_in_children(
      kWriters,
      [&](int k) {
        bool disk_full = false;
        os::set_write_hook([&disk_full](int fd, const char* data, size_t size) -> ssize_t {
          if (disk_full) {
            errno = ENOSPC;
            return -1;
          }
          return ::write(fd, data, size);
        });
        std::string outcome;
        for (int i = 0; i < kEntries; ++i) {
          int16_t h = open_append(log);
          if (h < 1) {
            outcome += 'o';
            continue;
          }
          bool fails = k == 0 && i % 2 == 1;
          bool ok = write_part(h, head(k, i)) > 0;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          ok = write_part(h, body(k)) > 0 && ok;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          disk_full = fails;
          ok = write_part(h, body(k)) > 0 && ok;
          disk_full = false;
          ok = write_part(h, tail(k, i)) > 0 && ok;
          outcome += close(h) == 1 && ok ? '+' : '-';
        }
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
    std::string entry = head(k, i) + body(k) + body(k) + tail(k, i);
    ASSERT_EQ(text.compare(pos, entry.size(), entry), 0) << "entry " << k << ":" << i << " is not whole";
    ++found[{k, i}];
    pos += entry.size();
  }
  for (int k = 0; k < kWriters; ++k)
    for (int i = 0; i < kEntries; ++i)
      EXPECT_EQ(found[std::make_pair(k, i)], k == 0 && i % 2 ? 0 : 1) << "entry " << k << ":" << i;
}

// A second append handle that this process opens on the same file is refused
// at once (the lock is the first handle's until it closes), not waited on.
TEST_F(AppendLockTest, ASecondAppendOfTheSameProcessIsRefusedNotWaitedOn) {
  const std::string log = file("log.txt");
  int16_t first = open_append(log);
  ASSERT_GE(first, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_append(log), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(write_part(first, "one\n"), 4);
  EXPECT_EQ(close(first), 1);
  int16_t second = open_append(log);
  ASSERT_GE(second, 1);
  EXPECT_EQ(write_part(second, "two\n"), 4);
  EXPECT_EQ(close(second), 1);
  EXPECT_EQ(read("log.txt"), "one\ntwo\n");
}

}  // namespace
}  // namespace qmrt::testing

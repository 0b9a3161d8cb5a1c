// Appends among processes: each write holds the file's lock, so entries never
// interleave, and a failed append is cut back to the end of the entry before
// it without taking any other process's entry with it. A handle kept open
// holds back no other appender.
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

}  // namespace
}  // namespace qmrt::testing

// The runtime's file functions: modes, line terminators, the end of a file,
// exact writes, replace mode that never destroys the old content, and the
// answers for names that cannot be opened, read or deleted.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "host/os/atomic_file.h"
#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

class RuntimeFilesTest : public OsTest {
 protected:
  int16_t open(const std::string& name, int mode = 0, int access = 0, int writemode = 0) {
    return sys("fileopen",
               {String(name), Integer(static_cast<int16_t>(mode)), Integer(static_cast<int16_t>(access)),
                Integer(0), Integer(static_cast<int16_t>(writemode))})
        .as_int16();
  }
  // Every read of a handle until the end: the texts and, last, the end's answer.
  std::vector<std::string> read_all(int16_t h) {
    std::vector<std::string> out;
    for (int i = 0; i < 100; ++i) {
      Value text = String("");
      int16_t n = sys("fileread", {Integer(h), Value::reference_to(text)}).as_int16();
      if (n < 0) {
        out.push_back(std::to_string(n));
        break;
      }
      EXPECT_EQ(static_cast<size_t>(n), text.str().size());
      out.emplace_back(text.str());
    }
    return out;
  }
  int16_t close(int16_t h) { return sys("fileclose", {Integer(h)}).as_int16(); }
};

using Lines = std::vector<std::string>;

TEST_F(RuntimeFilesTest, LineModeReadsEveryTerminator) {
  struct Case {
    const char* content;
    Lines lines;
  };
  const Case kCases[] = {
      {"a\nb\n", {"a", "b", "-100"}},
      {"a\r\nb", {"a", "b", "-100"}},
      {"a\rb\r\n\nc", {"a", "b", "", "c", "-100"}},
      {"", {"-100"}},
      {"\n", {"", "-100"}},
      {"only", {"only", "-100"}},
      {"x\r", {"x", "-100"}},
  };
  for (const Case& c : kCases) {
    write("lines.txt", c.content);
    int16_t h = open(file("lines.txt"));
    ASSERT_GE(h, 1);
    EXPECT_EQ(read_all(h), c.lines) << c.content;
    EXPECT_EQ(close(h), 1);
  }
}

TEST_F(RuntimeFilesTest, LongLinesAndACrLfAcrossTheReadAhead) {
  std::string first(65535, 'a');  // the CR is the last byte of the first read-ahead
  write("long.txt", first + "\r\nnext");
  int16_t h = open(file("long.txt"));
  Value text = String("");
  // The whole line arrives; its count stays positive (an integer cannot hold it).
  EXPECT_EQ(sys("fileread", {Integer(h), Value::reference_to(text)}).as_int16(), 32767);
  EXPECT_EQ(text.str(), first);
  EXPECT_EQ(sys("fileread", {Integer(h), Value::reference_to(text)}).as_int16(), 4);
  EXPECT_EQ(text.str(), "next");
  EXPECT_EQ(sys("fileread", {Integer(h), Value::reference_to(text)}).as_int16(), -100);
  close(h);
}

TEST_F(RuntimeFilesTest, StreamModeReadsInChunks) {
  std::string data(70000, 'x');
  data[5] = '\0';  // binary data reads whole into a blob
  write("blob.bin", data);
  int16_t h = open(file("blob.bin"), 1);
  ASSERT_GE(h, 1);
  size_t total = 0;
  std::vector<int16_t> counts;
  for (;;) {
    Value b = BlobValue("");
    int16_t n = sys("fileread", {Integer(h), Value::reference_to(b)}).as_int16();
    counts.push_back(n);
    if (n < 0) break;
    EXPECT_EQ(b.blob().size(), static_cast<size_t>(n));
    if (total == 0) {
      EXPECT_EQ(b.blob()[5], '\0');
    }
    total += static_cast<size_t>(n);
  }
  EXPECT_EQ(counts, (std::vector<int16_t>{32765, 32765, 4470, -100}));
  EXPECT_EQ(total, data.size());
  close(h);
}

TEST_F(RuntimeFilesTest, WritesAreExactBytesInAppendAndReplaceMode) {
  int16_t h = open(file("out.txt"), 1, 1, 0);  // append: created
  ASSERT_GE(h, 1);
  EXPECT_EQ(sys("filewrite", {Integer(h), String("one")}).as_int16(), 3);
  EXPECT_EQ(sys("filewrite", {Integer(h), BlobValue(std::string("\0\n", 2))}).as_int16(), 2);
  EXPECT_EQ(close(h), 1);
  EXPECT_EQ(read("out.txt"), std::string("one\0\n", 5));
  h = open(file("out.txt"), 0, 1, 0);
  sys("filewrite", {Integer(h), String("two")});
  close(h);
  EXPECT_EQ(read("out.txt"), std::string("one\0\ntwo", 8));
  h = open(file("out.txt"), 0, 1, 1);  // replace
  ASSERT_GE(h, 1);
  EXPECT_EQ(read("out.txt"), std::string("one\0\ntwo", 8));  // the old content until the close
  sys("filewrite", {Integer(h), String("new")});
  EXPECT_EQ(close(h), 1);
  EXPECT_EQ(read("out.txt"), "new");
  EXPECT_EQ(sys("filelength", {String(file("out.txt"))}).as_int32(), 3);
  // A replacement long enough that its writeback starts before the close.
  h = open(file("out.txt"), 0, 1, 1);
  std::string block(3 << 20, 'x');
  for (char c : {'a', 'b', 'c', 'd'}) {
    block.back() = c;
    EXPECT_EQ(sys("filewrite", {Integer(h), BlobValue(block)}).as_int16(), 32767);
  }
  EXPECT_EQ(read("out.txt"), "new");
  EXPECT_EQ(close(h), 1);
  const std::string all = read("out.txt");
  ASSERT_EQ(all.size(), 4 * block.size());
  EXPECT_EQ(std::string({all[block.size() - 1], all[2 * block.size() - 1], all.back()}), "abd");
}

TEST_F(RuntimeFilesTest, ReplaceKeepsThePermissionsAndFailsWithoutLoss) {
  write("keep.txt", "old content");
  ASSERT_EQ(chmod(file("keep.txt").c_str(), 0640), 0);
  int16_t h = open(file("keep.txt"), 0, 1, 1);
  sys("filewrite", {Integer(h), String("fresh")});
  close(h);
  struct stat st {};
  ASSERT_EQ(stat(file("keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A write that fails (the file-size limit stands in for a full disk) leaves
  // the old content whole.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  h = open(file("keep.txt"), 0, 1, 1);
  ASSERT_GE(h, 1);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(sys("filewrite", {Integer(h), String("partial")}).as_int16(), 7);
  EXPECT_EQ(sys("filewrite", {Integer(h), String("and more than fits")}).as_int16(), -1);
  EXPECT_EQ(close(h), -1);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(read("keep.txt"), "fresh");
  // A write refused for its null data spoils the replacement as well.
  h = open(file("keep.txt"), 0, 1, 1);
  EXPECT_EQ(sys("filewrite", {Integer(h), Null(kTypeString)}).as_int16(), -1);
  EXPECT_EQ(close(h), -1);
  EXPECT_EQ(read("keep.txt"), "fresh");
  // ... but closes an append handle as usual.
  h = open(file("keep.txt"), 0, 1, 0);
  EXPECT_EQ(sys("filewrite", {Integer(h), Null(kTypeBlob)}).as_int16(), -1);
  EXPECT_EQ(close(h), 1);
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A failed append (a full disk, from a write hook) is cut back together with
// what the handle wrote under the lock it holds: the writes of one script
// call, never one made and answered before; every later write fails; a file
// the handle made is removed at the close.
TEST_F(RuntimeFilesTest, AFailedAppendIsCutBack) {
  write("log.txt", "before\n");
  // The disk takes `room` more bytes, then is full.
  size_t room = SIZE_MAX;
  fill_disk_after(room);
  int16_t h = open(file("log.txt"), 0, 1, 0);
  EXPECT_EQ(sys("filewrite", {Integer(h), String("one\n")}).as_int16(), 4);
  room = 2;  // a little goes in first
  EXPECT_EQ(sys("filewrite", {Integer(h), String("two\n")}).as_int16(), -1);
  EXPECT_EQ(read("log.txt"), "before\none\n");
  room = SIZE_MAX;
  EXPECT_EQ(sys("filewrite", {Integer(h), String("three\n")}).as_int16(), -1);
  EXPECT_EQ(close(h), -1);
  EXPECT_EQ(read("log.txt"), "before\none\n");
  // Within one call of the application, a write that fails takes back only
  // itself: what the call wrote before, and was answered for, stays.
  h = open(file("log.txt"), 0, 1, 0);
  in_script([&] {
    EXPECT_EQ(sys("filewrite", {Integer(h), String("first half ")}).as_int16(), 11);
    room = 2;
    EXPECT_EQ(sys("filewrite", {Integer(h), String("second half\n")}).as_int16(), -1);
  });
  EXPECT_EQ(close(h), -1);
  EXPECT_EQ(read("log.txt"), "before\none\nfirst half ");
  // A new file that receives nothing whole is not left behind.
  h = open(file("new.txt"), 0, 1, 0);
  room = 2;
  EXPECT_EQ(sys("filewrite", {Integer(h), String("partial")}).as_int16(), -1);
  EXPECT_EQ(close(h), -1);
  EXPECT_FALSE(exists("new.txt"));
  // ... nor is one made by a replacement that failed.
  h = open(file("new2.txt"), 0, 1, 1);
  room = 2;
  EXPECT_EQ(sys("filewrite", {Integer(h), String("partial")}).as_int16(), -1);
  EXPECT_EQ(close(h), -1);
  EXPECT_FALSE(exists("new2.txt"));
  os::set_write_hook(nullptr);
}

TEST_F(RuntimeFilesTest, RefusalsAndTheirAnswers) {
  write("ro.txt", "r");
  ASSERT_EQ(chmod(file("ro.txt").c_str(), 0444), 0);
  mkdir_p("dir");
  EXPECT_EQ(open(file("missing.txt")), -1);
  EXPECT_EQ(open(file("dir")), -1);
  EXPECT_EQ(open(file("ro.txt"), 0, 1, 0), -1);  // read-only, whoever runs the process
  EXPECT_EQ(open(file("ro.txt"), 0, 1, 1), -1);
  EXPECT_EQ(sys("fileopen", {Null(kTypeString)}).as_int16(), -1);
  int16_t h = open(file("ro.txt"));
  EXPECT_GE(h, 1);
  EXPECT_EQ(sys("filewrite", {Integer(h), String("x")}).as_int16(), -1);  // opened for reading
  close(h);
  EXPECT_EQ(close(h), -1);
  Value text = String("");
  EXPECT_EQ(sys("fileread", {Integer(h), Value::reference_to(text)}).as_int16(), -1);
  EXPECT_EQ(sys("filelength", {String(file("missing.txt"))}).as_int32(), -1);
  EXPECT_EQ(sys("filelength", {String(file("dir"))}).as_int32(), -1);
  EXPECT_EQ(sys("filelength64", {String(file("missing.txt"))}).to_int64(), -1);
  // A size past the long range: the largest long, or the size itself in 64 bits.
  write("sparse.bin", "");
  ASSERT_EQ(truncate(file("sparse.bin").c_str(), (off_t{1} << 32) + 5), 0);
  EXPECT_EQ(sys("filelength", {String(file("sparse.bin"))}).as_int32(), 2147483647);
  EXPECT_EQ(sys("filelength64", {String(file("sparse.bin"))}).to_int64(), (int64_t{1} << 32) + 5);
  EXPECT_TRUE(sys("fileexists", {String(file("ro.txt"))}).as_bool());
  EXPECT_FALSE(sys("fileexists", {String(file("dir"))}).as_bool());
  EXPECT_FALSE(sys("fileexists", {String(file("missing.txt"))}).as_bool());
  EXPECT_FALSE(sys("filedelete", {String(file("ro.txt"))}).as_bool());
  EXPECT_TRUE(exists("ro.txt"));
  EXPECT_FALSE(sys("filedelete", {String(file("dir"))}).as_bool());
  EXPECT_FALSE(sys("filedelete", {String(file("missing.txt"))}).as_bool());
  write("gone.txt", "");
  EXPECT_TRUE(sys("filedelete", {String(file("gone.txt"))}).as_bool());
  EXPECT_FALSE(exists("gone.txt"));
}

// A link is written through to its target, which answers for it: the target
// must be a writable regular file, and the sizes and existence are the
// target's. A dangling link is no file.
TEST_F(RuntimeFilesTest, ALinkAnswersAsItsTarget) {
  write("target.txt", "a");
  write("ro.txt", "r");
  ASSERT_EQ(chmod(file("ro.txt").c_str(), 0444), 0);
  mkdir_p("dir");
  for (const char* to : {"target.txt", "ro.txt", "dir", "nowhere.txt"})
    ASSERT_EQ(symlink(file(to).c_str(), file(std::string("to_") + to).c_str()), 0);
  int16_t h = open(file("to_target.txt"), 0, 1, 0);  // append
  ASSERT_GE(h, 1);
  EXPECT_EQ(sys("filewrite", {Integer(h), String("b")}).as_int16(), 1);
  EXPECT_EQ(close(h), 1);
  h = open(file("to_target.txt"), 0, 1, 1);  // replace
  ASSERT_GE(h, 1);
  sys("filewrite", {Integer(h), String("abc")});
  EXPECT_EQ(close(h), 1);
  EXPECT_EQ(read("target.txt"), "abc");
  struct stat st {};
  ASSERT_EQ(lstat(file("to_target.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  struct Case {
    const char* name;
    bool exists;
    int64_t length;
  };
  for (const Case& k : {Case{"to_target.txt", true, 3}, Case{"to_ro.txt", true, 1}, Case{"to_dir", false, -1},
                        Case{"to_nowhere.txt", false, -1}}) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(sys("fileexists", {String(file(k.name))}).as_bool(), k.exists);
    EXPECT_EQ(sys("filelength64", {String(file(k.name))}).to_int64(), k.length);
    if (std::string_view(k.name) == "to_target.txt") continue;
    EXPECT_EQ(open(file(k.name), 0, 1, 0), -1);
    EXPECT_EQ(open(file(k.name), 0, 1, 1), -1);
  }
  EXPECT_EQ(read("ro.txt"), "r");
  EXPECT_FALSE(exists("nowhere.txt"));
}

// A pipe, a device or a link to one where a file is expected is refused at
// once in every mode; opening a pipe would wait for its other end for ever, so
// each open runs in a child with a time limit. The pipe stays a pipe.
TEST_F(RuntimeFilesTest, WhatIsNoRegularFileIsRefusedNotWaitedOn) {
  ASSERT_EQ(mkfifo(file("f.dat").c_str(), 0600), 0);
  ASSERT_EQ(symlink(file("f.dat").c_str(), file("to_fifo.dat").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", file("to_null.dat").c_str()), 0);
  struct Mode {
    int mode, access, writemode;
  };
  const Mode kModes[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  for (const char* name : {"f.dat", "to_fifo.dat", "to_null.dat"}) {
    for (const Mode& m : kModes) {
      auto answer =
          run_in_child([&] { return std::to_string(open(file(name), m.mode, m.access, m.writemode)); });
      EXPECT_EQ(answer, "-1") << name << " mode " << m.mode << " access " << m.access << " write "
                              << m.writemode;
    }
  }
  struct stat st {};
  ASSERT_EQ(lstat(file("f.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  for (const auto& e : std::filesystem::directory_iterator(root()))
    EXPECT_EQ(e.path().filename().string().find(".qmrt-"), std::string::npos) << e.path();
}

TEST_F(RuntimeFilesTest, SeekMovesWithinTheFile) {
  write("s.txt", "0123456789");
  int16_t h = open(file("s.txt"), 1);
  EXPECT_EQ(sys("fileseek", {Integer(h), Long(4), Integer(0)}).as_int32(), 4);
  Value b = BlobValue("");
  EXPECT_EQ(sys("fileread", {Integer(h), Value::reference_to(b)}).as_int16(), 6);
  EXPECT_EQ(b.blob(), "456789");
  EXPECT_EQ(sys("fileseek", {Integer(h), Long(-3), Integer(2)}).as_int32(), 7);
  close(h);
}

TEST_F(RuntimeFilesTest, WindowsEnvironmentsNameFilesThroughTheDriveTable) {
  settings().environment().os_type = 1;
  write("w.txt", "line\r\n");
  int16_t h = open("C:\\w.txt");
  ASSERT_GE(h, 1);
  EXPECT_EQ(read_all(h), (Lines{"line", "-100"}));
  close(h);
  EXPECT_TRUE(sys("fileexists", {String("c:/w.txt")}).as_bool());
  EXPECT_TRUE(sys("filedelete", {String("C:\\w.txt")}).as_bool());
  EXPECT_FALSE(exists("w.txt"));
  EXPECT_EQ(open("C:\\..\\..\\etc\\passwd"), -1);  // stays on the drive
  EXPECT_EQ(open("Q:\\w.txt"), -1);
}

TEST_F(RuntimeFilesTest, HandlesOfARuntimeCloseWithIt) {
  {
    Runtime other;
    const SystemFunctionEntry* e = find_system_function("fileopen");
    std::vector<Value> args{String(file("late.txt")), Integer(0), Integer(1), Integer(0), Integer(1)};
    SysCall call(other.context(), args.data(), 5);
    ASSERT_TRUE(e->fn(call));
    int16_t h = other.context().return_value.as_int16();
    std::vector<Value> w{Integer(h), String("written")};
    SysCall write_call(other.context(), w.data(), 2);
    ASSERT_TRUE(find_system_function("filewrite")->fn(write_call));
  }
  EXPECT_EQ(read("late.txt"), "written");
}

}  // namespace
}  // namespace qmrt::testing

// Whole-file reading, writing and copying of the file service: block
// boundaries, the caller's array, append and replace, failed writes that keep
// the old content, and files past the sizes that 16- and 32-bit counters reach.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/os/atomic_file.h"
#include "qel/file/file_blocks.h"
#include "tests/file/file_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

class WholeFileTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    srv_ = create("n_cst_filesrv");
  }
  Value srv_;

  // Printable text of `n` characters, so that a read into strings keeps it all.
  static std::string text_of_length(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + i % 90);
    return s;
  }
  // Every byte value, NUL among them.
  static std::string bytes_of_length(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 256);
    return s;
  }
  Value read_blob(const std::string& name, Value& blob, int* status = nullptr) {
    return call(srv_, "of_fileread", {String(name), Value::reference_to(blob)}, status);
  }
  Value read_texts(const std::string& name, Value& array) {
    return call(srv_, "of_fileread", {String(name), Value::reference_to(array)});
  }
};

TEST_F(WholeFileTest, BlockCountsIn64Bits) {
  struct Case {
    int64_t length;
    int64_t blocks;
  };
  const Case kCases[] = {{-1, 1},
                         {0, 1},
                         {32765, 1},
                         {32766, 2},
                         {65530, 2},
                         {65531, 3},
                         {70000, 3},
                         {1073610755, 32767},
                         {1073610756, 32768},
                         {2147483647, 65543},
                         {int64_t{1} << 40, 33557505}};
  for (const auto& c : kCases) EXPECT_EQ(qel::file::block_count(c.length), c.blocks) << c.length;
}

TEST_F(WholeFileTest, ReadsEveryLengthAcrossBlockBoundaries) {
  for (size_t n :
       {size_t{0}, size_t{1}, size_t{32765}, size_t{32766}, size_t{65530}, size_t{65531}, size_t{70000}}) {
    SCOPED_TRACE(n);
    write("bytes.bin", bytes_of_length(n));
    Value blob = BlobValue("old");
    EXPECT_EQ(read_blob(file("bytes.bin"), blob).as_int32(), static_cast<int32_t>(n));
    EXPECT_TRUE(blob.blob() == bytes_of_length(n));

    write("text.txt", text_of_length(n));
    Value array = strings({});
    int64_t blocks = qel::file::block_count(static_cast<int64_t>(n));
    EXPECT_EQ(read_texts(file("text.txt"), array).as_int32(), blocks);
    std::string joined;
    for (const auto& t : texts_of(array)) joined += t;
    EXPECT_TRUE(joined == text_of_length(n));
    EXPECT_EQ(static_cast<int64_t>(array.array()->items().size()), blocks);
  }
}

TEST_F(WholeFileTest, ArrayReaderWritesItsBlocksAndLeavesLaterElements) {
  write("big.txt", text_of_length(70000));
  Value array = strings({"one", "two", "three", "keep"});
  EXPECT_EQ(read_texts(file("big.txt"), array).as_int32(), 3);
  auto t = texts_of(array);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].size(), 32765u);
  EXPECT_EQ(t[1].size(), 32765u);
  EXPECT_EQ(t[2].size(), 70000u - 2 * 32765u);
  EXPECT_TRUE(t[0] + t[1] + t[2] == text_of_length(70000));
  EXPECT_EQ(t[3], "keep");
  // An empty file: one read, which meets the end and delivers nothing.
  write("empty.txt", "");
  Value kept = strings({"first"});
  EXPECT_EQ(read_texts(file("empty.txt"), kept).as_int32(), 1);
  EXPECT_EQ(texts_of(kept), std::vector<std::string>{"first"});
  Value none = strings({});
  EXPECT_EQ(read_texts(file("empty.txt"), none).as_int32(), 1);
  EXPECT_EQ(texts_of(none), std::vector<std::string>{""});
}

TEST_F(WholeFileTest, MissingFileLeavesTheArgumentsAsTheyWere) {
  Value blob = BlobValue("untouched");
  EXPECT_EQ(read_blob(file("missing.bin"), blob).as_int32(), -1);
  EXPECT_EQ(blob.blob(), "untouched");
  Value array = strings({"a", "b"});
  EXPECT_EQ(read_texts(file("missing.txt"), array).as_int32(), -1);
  EXPECT_EQ(texts_of(array), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_blob(file(""), blob).as_int32(), -1);  // a directory is no file
}

TEST_F(WholeFileTest, WritesReplaceAndAppend) {
  struct Case {
    const char* what;
    std::vector<Value> args;
    const char* before;  // nullptr: no file before
    std::string after;
  };
  std::string long_text = text_of_length(40000);
  std::string bytes = bytes_of_length(70000);
  const Case kCases[] = {
      {"text replaces", {String("fresh"), Boolean(false)}, "old content", "fresh"},
      {"text appends", {String("+more"), Boolean(true)}, "old", "old+more"},
      {"null flag replaces", {String("x"), Null(kTypeBoolean)}, "old", "x"},
      {"two-argument text appends", {String("+tail")}, "old", "old+tail"},
      {"text of two blocks, nothing between them", {String(long_text), Boolean(false)}, nullptr, long_text},
      {"empty text empties the file", {String(""), Boolean(false)}, "old", ""},
      {"blob replaces", {BlobValue(bytes), Boolean(false)}, "old", bytes},
      {"two-argument blob appends", {BlobValue(std::string("\0\1", 2))}, "ab", std::string("ab\0\1", 4)},
      {"empty blob empties the file", {BlobValue(""), Boolean(false)}, "old", ""},
      {"missing file is made", {BlobValue("new"), Boolean(true)}, nullptr, "new"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    unlink(file("out").c_str());
    if (c.before) write("out", c.before);
    std::vector<Value> args{String(file("out"))};
    for (const auto& a : c.args) args.push_back(a);
    EXPECT_EQ(call(srv_, "of_filewrite", args).as_int16(), 1);
    std::string got = read("out");
    EXPECT_EQ(got.size(), c.after.size());
    EXPECT_TRUE(got == c.after);
  }
}

TEST_F(WholeFileTest, FailedWritesKeepTheOldContent) {
  // A file that cannot be opened for writing: nothing happens.
  write("ro.txt", "read only");
  ASSERT_EQ(chmod(file("ro.txt").c_str(), 0444), 0);
  EXPECT_EQ(call(srv_, "of_filewrite", {String(file("ro.txt")), String("x"), Boolean(false)}).as_int16(), -1);
  EXPECT_EQ(read("ro.txt"), "read only");
  EXPECT_EQ(call(srv_, "of_filewrite", {String(file("no/such/dir.txt")), String("x")}).as_int16(), -1);

  // A null text fails its write; the file keeps what it held.
  write("keep.txt", "old content");
  EXPECT_EQ(
      call(srv_, "of_filewrite", {String(file("keep.txt")), Null(kTypeString), Boolean(false)}).as_int16(),
      -1);
  EXPECT_EQ(read("keep.txt"), "old content");
  EXPECT_EQ(
      call(srv_, "of_filewrite", {String(file("keep.txt")), Null(kTypeBlob), Boolean(false)}).as_int16(), -1);
  EXPECT_EQ(read("keep.txt"), "old content");
}

// A write past the file-size limit fails with its error instead of ending the
// process (the runtime ignores SIGXFSZ while it exists): in a child with a
// small limit, the second block's write fails. A replacement keeps the old
// content whole, an append is cut back to where it began, a file the failed
// call made is gone again, and no temporary file is left.
TEST_F(WholeFileTest, WritesPastTheSizeLimitFailWithoutLoss) {
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  write("keep.txt", "old content");
  write("src.bin", bytes_of_length(70000));
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit small{};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 40000;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(100);
    int wrong = 0;
    auto expect = [&](const Value& v, int16_t want) { wrong += v.as_int16() != want; };
    expect(call(srv_, "of_filewrite", {String(file("keep.txt")), BlobValue(bytes_of_length(70000)), Boolean(false)}),
           -1);
    expect(call(srv_, "of_filewrite", {String(file("keep.txt")), String(text_of_length(70000)), Boolean(true)}), -1);
    expect(call(srv_, "of_filewrite", {String(file("fresh.txt")), String(text_of_length(70000)), Boolean(false)}),
           -1);
    expect(call(srv_, "of_filewrite", {String(file("new_tail.txt")), String(text_of_length(70000)), Boolean(true)}),
           -1);
    expect(call(srv_, "of_filecopy", {String(file("src.bin")), String(file("copy.bin"))}), -2);
    _exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  ASSERT_NE(WEXITSTATUS(status), 100) << "no file-size limit here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "answers that were not -1 / -2";
  EXPECT_EQ(read("keep.txt"), "old content");
  for (const char* made : {"fresh.txt", "new_tail.txt", "copy.bin"}) EXPECT_FALSE(exists(made)) << made;
  for (const auto& e : std::filesystem::directory_iterator(root()))
    EXPECT_EQ(e.path().filename().string().find(".qmrt-"), std::string::npos) << e.path();
}

// A full disk (a write hook that takes a few bytes, then answers ENOSPC): the
// same guarantees, and a copy into a new file leaves nothing behind.
TEST_F(WholeFileTest, AFullDiskLosesNothing) {
  write("keep.txt", "old content");
  write("src.bin", bytes_of_length(70000));
  size_t room = 0;
  fill_disk_after(room);
  room = 40000;
  EXPECT_EQ(call(srv_, "of_filewrite", {String(file("keep.txt")), String(text_of_length(70000)), Boolean(true)})
                .as_int16(),
            -1);
  room = 40000;
  EXPECT_EQ(call(srv_, "of_filecopy", {String(file("src.bin")), String(file("copy.bin"))}).as_int16(), -2);
  room = 100;
  EXPECT_EQ(call(srv_, "of_filecopy", {String(file("src.bin")), String(file("keep.txt"))}).as_int16(), -2);
  os::set_write_hook(nullptr);
  EXPECT_EQ(read("keep.txt"), "old content");
  EXPECT_FALSE(exists("copy.bin"));
  // With room again, the append goes in whole.
  EXPECT_EQ(call(srv_, "of_filewrite", {String(file("keep.txt")), String("!"), Boolean(true)}).as_int16(), 1);
  EXPECT_EQ(read("keep.txt"), "old content!");
}

// Another appender that honours the file's lock (a mail reader, a second
// logger) takes it whenever it is free and marks the file (with a character
// the lines never hold) where it finds a line unfinished: the whole-file write of a text and an appending copy,
// each longer than a block, are never found half written.
TEST_F(WholeFileTest, AnAppendLongerThanABlockIsNeverFoundHalfWritten) {
  const std::string log = file("log.txt"), source = file("source.txt");
  write("log.txt", "");
  auto line = [](int i) {
    std::string head = "<" + std::to_string(i) + ">";
    return head + text_of_length(98000 - head.size() - 1) + "\n";
  };
  {
    ChildLoop other(
        [&] {
          int fd = ::open(log.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
          struct flock lock {};
          lock.l_type = F_WRLCK;
          lock.l_whence = SEEK_SET;
          struct stat st {};
          char last = '\n';
          if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 && fstat(fd, &st) == 0 && st.st_size > 0 &&
              pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n' && ::write(fd, "~", 1) != 1) {
            // Marked or not, the next round looks again.
          }
          if (fd >= 0) ::close(fd);
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(other.running());
    for (int i = 0; i < 20; ++i) {
      if (i % 2 == 0) {
        EXPECT_EQ(call(srv_, "of_filewrite", {String(log), String(line(i)), Boolean(true)}).as_int16(), 1);
      } else {
        write("source.txt", line(i));
        EXPECT_EQ(call(srv_, "of_filecopy", {String(source), String(log), Boolean(true)}).as_int16(), 1);
      }
    }
  }
  std::string text = read("log.txt");
  EXPECT_EQ(text.find('~'), std::string::npos) << "another appender found a line half written";
  std::string whole;
  for (int i = 0; i < 20; ++i) whole += line(i);
  EXPECT_TRUE(text == whole);
}

TEST_F(WholeFileTest, CopyReplacesOrAppendsAndReportsWhichSideFailed) {
  std::string content = bytes_of_length(70000);
  write("src.bin", content);
  write("dst.bin", "old");
  EXPECT_EQ(call(srv_, "of_filecopy", {String(file("src.bin")), String(file("dst.bin"))}).as_int16(), 1);
  EXPECT_TRUE(read("dst.bin") == content);
  write("dst.bin", "old");
  EXPECT_EQ(
      call(srv_, "of_filecopy", {String(file("src.bin")), String(file("dst.bin")), Boolean(true)}).as_int16(),
      1);
  EXPECT_TRUE(read("dst.bin") == "old" + content);
  // A missing source: -1, and no target is made.
  EXPECT_EQ(call(srv_, "of_filecopy", {String(file("missing")), String(file("new.bin"))}).as_int16(), -1);
  EXPECT_FALSE(exists("new.bin"));
  // A target that cannot be written: -2.
  mkdir_p("dir");
  EXPECT_EQ(call(srv_, "of_filecopy", {String(file("src.bin")), String(file("dir"))}).as_int16(), -2);
}

TEST_F(WholeFileTest, ShortFormsAndCopyCallThroughTheObject) {
  // An application's descendant overrides the three-argument forms: the short
  // forms and the copy reach the overrides, with the flags they pass.
  std::vector<std::string> seen;
  declare("t_filesrv", "n_cst_filesrv",
          {{"public function integer of_filewrite(string as_filename, string as_text, boolean ab_append)",
            [&](Script& s) {
              seen.push_back("text " + std::string(s.arg(2).str()) +
                             (s.arg(3).as_bool() ? " append" : " replace"));
              s.answer(Integer(1));
            }},
           {"public function integer of_filewrite(string as_filename, blob ablb_data, boolean ab_append)",
            [&](Script& s) {
              seen.push_back("blob " + std::string(s.arg(2).blob()) +
                             (s.arg(3).as_bool() ? " append" : " replace"));
              s.answer(Integer(-1));
            }},
           {"public function long of_fileread(string as_filename, ref blob ablb_data)", [&](Script& s) {
              seen.push_back("read " + std::string(s.arg(1).str()));
              s.set_arg(2, BlobValue("data"));
              s.answer(Long(4));
            }}});
  Value o = create("t_filesrv");
  EXPECT_EQ(call(o, "of_filewrite", {String("f"), String("t")}).as_int16(), 1);
  EXPECT_EQ(call(o, "of_filewrite", {String("f"), BlobValue("b")}).as_int16(), -1);
  EXPECT_EQ(call(o, "of_filecopy", {String("src"), String("dst")}).as_int16(), -2);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"text t append", "blob b append", "read src", "blob data replace"}));
}

// The copy streams its blocks only while this class's reader and writer answer;
// a descendant that overrides them (here passing every call on to the library's
// own) sees the whole blob. Both ways give the same answers and the same files.
TEST_F(WholeFileTest, StreamedCopyAnswersAsTheReaderAndWriterDo) {
  int forwarded = 0;
  declare("t_forwarding", "n_cst_filesrv",
          {{"public function long of_fileread(string as_filename, ref blob ablb_data)",
            [&](Script& s) {
              ++forwarded;
              s.answer(s.call_ancestor("of_fileread", s.arg(1), ref(s.arg_storage(2))));
            }},
           {"public function integer of_filewrite(string as_filename, blob ablb_data, boolean ab_append)",
            [&](Script& s) {
              ++forwarded;
              s.answer(s.call_ancestor("of_filewrite", s.arg(1), s.arg(2), s.arg(3)));
            }}});
  struct Case {
    const char* source;  // nullptr: no source file
    size_t length;
    const char* target;  // the name copied to; "same" copies the source onto itself
    bool target_exists;
    Value append;
  };
  const Case kCases[] = {
      {"s", 0, "t", false, Boolean(false)},       {"s", 1, "t", true, Boolean(false)},
      {"s", 32765, "t", true, Boolean(false)},    {"s", 32766, "t", true, Boolean(true)},
      {"s", 70000, "t", false, Boolean(true)},    {"s", 98295, "t", true, Null(kTypeBoolean)},
      {"s", 70000, "same", true, Boolean(false)}, {"s", 70000, "same", true, Boolean(true)},
      {nullptr, 0, "t", true, Boolean(false)},    {"s", 10, "dir", false, Boolean(false)},
  };
  int round = 0;
  for (const Case& c : kCases) {
    std::string answers[2], contents[2];
    for (int way = 0; way < 2; ++way) {
      std::string dir = "round" + std::to_string(round++);
      mkdir_p(dir);
      mkdir_p(dir + "/dir");
      std::string source = dir + "/s", target = dir + "/" + c.target;
      if (std::string(c.target) == "same") target = source;
      if (c.source) write(source, bytes_of_length(c.length));
      if (c.target_exists && target != source) write(target, "old");
      Value o = create(way == 0 ? "n_cst_filesrv" : "t_forwarding");
      int before = forwarded;
      answers[way] = std::to_string(
          call(o, "of_filecopy", {String(file(source)), String(file(target)), c.append}).as_int16());
      contents[way] = exists(target) ? read(target) : "(none)";
      EXPECT_EQ(forwarded > before, way == 1) << c.length;
    }
    EXPECT_EQ(answers[0], answers[1]) << c.length << " " << c.target;
    EXPECT_TRUE(contents[0] == contents[1]) << c.length << " " << c.target;
  }
}

TEST_F(WholeFileTest, WindowsNamesGoThroughTheDriveTable) {
  install_application(1, 0);  // the runtime's own file functions now take Windows paths
  Value srv = create("n_cst_filesrvwin32");
  mkdir_p("data");
  EXPECT_EQ(call(srv, "of_filewrite", {String("C:\\data\\w.txt"), String("windows")}).as_int16(), 1);
  EXPECT_EQ(read("data/w.txt"), "windows");
  EXPECT_EQ(call(srv, "of_filecopy", {String("c:/data/w.txt"), String("data\\copy.txt")}).as_int16(), 1);
  Value blob = BlobValue("");
  EXPECT_EQ(call(srv, "of_fileread", {String("C:\\DATA\\..\\data\\copy.txt"), Value::reference_to(blob)})
                .as_int32(),
            7);
  EXPECT_EQ(blob.blob(), "windows");
}

// Files past what the old counters reached, kept sparse so that they cost no
// disk: the blob reader cannot answer the length of a file past the long range
// and reads nothing; the array reader counts more than 32,767 blocks.
TEST_F(WholeFileTest, FilesPastTheCountersOfOld) {
  auto sparse = [&](const char* name, off_t size) {
    int fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  };
  sparse("huge.bin", (off_t{1} << 31) + 10);
  Value blob = BlobValue("untouched");
  EXPECT_EQ(read_blob(file("huge.bin"), blob).as_int32(), -1);
  EXPECT_EQ(blob.blob(), "untouched");

  sparse("large.txt", 1073610756);  // 32,767 blocks and one byte
  Value array = strings({});
  EXPECT_EQ(read_texts(file("large.txt"), array).as_int32(), 32768);
  EXPECT_EQ(array.array()->items().size(), 32768u);
}

}  // namespace
}  // namespace qmrt::testing

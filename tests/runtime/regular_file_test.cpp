// Reading a whole regular file: its exact bytes after what the text held,
// whatever size the file reports.
#include "host/runtime/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

TEST(RegularFile, ReadsTheWholeFileAfterWhatTheTextHeld) {
  TempDir dir;
  std::string big;
  for (size_t i = 0; i < 200000; ++i) big += static_cast<char>(i % 251);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"short", std::string("a\0b\r\n", 5)},
      {"big", big},  // past the 64 KiB the file was once read in
  };
  for (const auto& c : kCases) {
    std::ofstream(dir.file(c.name), std::ios::binary) << c.bytes;
    std::string out = "held:";
    EXPECT_TRUE(read_regular_file(dir.file(c.name), out)) << c.name;
    EXPECT_EQ(out, "held:" + c.bytes) << c.name;
  }
}

TEST(RegularFile, AnOpenFileIsReadFromWhereItStands) {
  // The room made for the file's whole size is more than what is left; the
  // text ends where the file does.
  TempDir dir;
  std::ofstream(dir.file("f"), std::ios::binary) << "0123456789";
  int fd = open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  std::string out;
  EXPECT_TRUE(read_descriptor(fd, out));
  close(fd);
  EXPECT_EQ(out, "456789");
}

TEST(RegularFile, AFileThatReportsNoSizeIsReadToItsEnd) {
  // Kernel files are regular files of size 0 that still have content.
  std::string out;
  EXPECT_TRUE(read_regular_file("/proc/self/status", out));
  EXPECT_NE(out.find("Name:"), std::string::npos);
  EXPECT_NE(out.find("VmRSS:"), std::string::npos);  // near the end, past the first byte read
}

}  // namespace
}  // namespace qmrt::testing

// The system entry points: names with the Win32 buffer and size rules, memory
// figures, the Windows and system directories, sound and module handles, in
// each library that declares them.
#include "tests/os/external_fixture.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT

class KernelSystemTest : public ExternalTest {
 protected:
  void SetUp() override {
    ExternalTest::SetUp();
    // The alias misplaced is bound to KERNEL32.DLL but names GetUserNameA. UserNameCountsItsNul
    // expects this call to fail, so the library named in the declaration must be the one that
    // really holds the function.
    win_ =
        declare("t_win",
                {"function boolean GetComputerNameA(ref string buf, ref ulong size) library \"KERNEL32.DLL\"",
                 "function boolean GetComputerNameW(ref string buf, ref ulong size) library \"KERNEL32.DLL\"",
                 "function boolean GetUserNameA(ref string buf, ref ulong size) library \"ADVAPI32.DLL\"",
                 "function ulong GetWindowsDirectoryA(ref string buf, ulong size) library \"KERNEL32.DLL\"",
                 "function ulong GetSystemDirectoryW(ref string buf, ulong size) library \"KERNEL32.DLL\"",
                 "subroutine GlobalMemoryStatus(ref os_memorystatus m) library \"KERNEL32.DLL\"",
                 "function boolean sndPlaySoundA(string name, ulong flags) library \"WINMM.DLL\"",
                 "function ulong waveOutGetNumDevs() library \"WINMM.DLL\"",
                 "function ulong GetModuleHandleA(string name) library \"KERNEL32.DLL\"",
                 "function boolean misplaced(ref string buf, ref ulong size) library \"KERNEL32.DLL\" alias "
                 "for \"GetUserNameA\""});
    // The unix names differ in suffix (.so and .sl), yet the tests expect every call through this
    // class to answer as it does through t_win.
    unix_ = declare(
        "t_unix", {"function boolean GetUserNameA(ref string buf, ref ulong size) library \"libkernel43.so\"",
                   "subroutine GlobalMemoryStatus(ref os_memorystatus m) library \"libkernel43.sl\"",
                   "function boolean sndPlaySoundA(string name, ulong flags) library \"libkernel43.so\""});
  }
  // Both are null until SetUp has declared the classes, so they are only used inside the tests.
  Class* win_ = nullptr;
  Class* unix_ = nullptr;
};

TEST_F(KernelSystemTest, ComputerNameFollowsTheWin32BufferRules) {
  struct Case {
    const char* name;
    uint32_t buffer;
    bool ok;
    const char* text;
    uint32_t size;
  };
  // The buffer holds 16 characters and one slot goes to the NUL, so a name of up to 15 fits.
  // SIXTEENCHARSXYZW has 16 characters and needs 17 slots, so the call fails and reports 17.
  const Case kCases[] = {
      {"QELHOST", 16, true, "QELHOST", 7},  // the size without the NUL
      {"FIFTEENCHARSXYZ", 16, true, "FIFTEENCHARSXYZ", 15},
      {"SIXTEENCHARSXYZW", 16, false, "", 17},  // does not fit: nothing written, the size needed
  };
  for (const Case& c : kCases) {
    settings().set_computer_name(c.name);
    // The buffer is prefilled with spaces so that a failed call can be seen to have written
    // nothing.
    Value buf = String(std::string(c.buffer, ' '));
    // The size goes in as the buffer capacity. It comes back as the length written, without the
    // NUL, or as the length needed, with the NUL.
    Value size = ULong(c.buffer);
    EXPECT_EQ(
        call_ext(win_, "getcomputernamea", {Value::reference_to(buf), Value::reference_to(size)}).as_bool(),
        c.ok);
    EXPECT_EQ(size.as_uint32(), c.size) << c.name;
    if (c.ok)
      EXPECT_EQ(buf.str(), c.text);
    else
      EXPECT_EQ(buf.str(), std::string(c.buffer, ' '));
  }
  settings().set_computer_name(
      "M\xC3\x9C"
      "LLER");  // UTF-16 counts characters
  Value buf = String(std::string(16, ' '));
  Value size = ULong(16);
  EXPECT_TRUE(
      call_ext(win_, "getcomputernamew", {Value::reference_to(buf), Value::reference_to(size)}).as_bool());
  EXPECT_EQ(buf.str(),
            "M\xC3\x9C"
            "LLER");
  // The expected 6 also leaves out the NUL, just as the A variant did for a name that fits.
  EXPECT_EQ(size.as_uint32(), 6u);
  // An empty setting falls back to the host's real name, which stays within the 15-character limit
  // the first cases rely on.
  settings().set_computer_name("");
  EXPECT_FALSE(settings().computer_name().empty());  // the real name by default
  EXPECT_LE(settings().computer_name().size(), 15u);
}

// GetUserNameA reports a size that includes the NUL both when it succeeds and when it fails. For
// alice, 5 letters give 6.
TEST_F(KernelSystemTest, UserNameCountsItsNul) {
  settings().set_user_name("alice");
  // The same expectations must hold through both the Windows and the unix declaration.
  for (Class* c : {win_, unix_}) {
    Value buf = String(std::string(255, ' '));
    Value size = ULong(255);
    EXPECT_TRUE(call_ext(c, "getusernamea", {Value::reference_to(buf), Value::reference_to(size)}).as_bool());
    EXPECT_EQ(buf.str(), "alice");
    EXPECT_EQ(size.as_uint32(), 6u);
    // A 3-slot buffer cannot take the 6 needed, so the call fails, keeps abc and sets size to 6.
    buf = String("abc");
    size = ULong(3);
    EXPECT_FALSE(
        call_ext(c, "getusernamea", {Value::reference_to(buf), Value::reference_to(size)}).as_bool());
    EXPECT_EQ(size.as_uint32(), 6u);
    EXPECT_EQ(buf.str(), "abc");
  }
  // Windows keeps GetUserName in ADVAPI32, not KERNEL32.
  Value buf = String(std::string(255, ' ')), size = ULong(255);
  // ok starts true, so the false expected afterwards can only come from call_ext writing it.
  bool ok = true;
  call_ext(win_, "misplaced", {Value::reference_to(buf), Value::reference_to(size)}, &ok);
  EXPECT_FALSE(ok);
  settings().set_user_name("");
  EXPECT_FALSE(settings().user_name().empty());  // the login name by default
}

// GetWindowsDirectoryA returns the length without the NUL on success: W:\WINNT gives 8. With a
// 5-slot buffer it returns the 9 needed and writes nothing.
TEST_F(KernelSystemTest, DirectoriesAreHostSettings) {
  settings().set_windows_directory("W:\\WINNT");
  settings().set_system_directory("W:\\WINNT\\system32");
  Value buf = String(std::string(260, ' '));
  EXPECT_EQ(call_ext(win_, "getwindowsdirectorya", {Value::reference_to(buf), ULong(260)}).as_uint32(), 8u);
  EXPECT_EQ(buf.str(), "W:\\WINNT");
  buf = String(std::string(5, ' '));
  EXPECT_EQ(call_ext(win_, "getwindowsdirectorya", {Value::reference_to(buf), ULong(5)}).as_uint32(), 9u);
  EXPECT_EQ(buf.str(), std::string(5, ' '));
  buf = String(std::string(260, ' '));
  // The W variant for the system directory returns 17, the character count of W:\WINNT\system32.
  EXPECT_EQ(call_ext(win_, "getsystemdirectoryw", {Value::reference_to(buf), ULong(260)}).as_uint32(), 17u);
  EXPECT_EQ(buf.str(), "W:\\WINNT\\system32");
}

TEST_F(KernelSystemTest, MemoryFiguresFromTheKernelOrTheSettings) {
  // The first call reads the host figures: ul_length must hold the structure size, and the load is
  // a percentage from 0 to 100.
  Value m = record("os_memorystatus");
  call_ext(win_, "globalmemorystatus", {Value::reference_to(m)});
  EXPECT_EQ(field(m, "ul_length").as_uint32(), kMemoryStatusSize);
  EXPECT_GT(field(m, "ul_totalphys").as_uint32(), 0u);
  EXPECT_LE(field(m, "ul_memoryload").as_uint32(), 100u);
  // Overridden figures pass through the unix call unchanged. Read as a signed 32-bit value,
  // 0x90000000 is negative, while as_uint32 keeps the full value.
  settings().memory().total_phys = 0x90000000u;  // 2^31 and more: negative as a long
  settings().memory().avail_phys = 123456u;
  m = record("os_memorystatus");
  call_ext(unix_, "globalmemorystatus", {Value::reference_to(m)});
  EXPECT_EQ(field(m, "ul_totalphys").as_uint32(), 0x90000000u);
  EXPECT_EQ(field(m, "ul_availphys").as_uint32(), 123456u);
  EXPECT_LT(static_cast<int32_t>(field(m, "ul_totalphys").as_uint32()), 0);
}

// Every sndPlaySoundA call, whether it succeeds or not, is recorded in os().sounds with its name,
// flags and whether it played. The five calls give five entries: entry 0 is the first Windows call
// and entry 4 is the call made with no wave devices.
TEST_F(KernelSystemTest, SoundsAreAnsweredAndRecorded) {
  write("ding.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  write("noise.txt", "not a sound");
  settings().set_wave_devices(1);
  EXPECT_EQ(call_ext(win_, "waveoutgetnumdevs", {}).as_uint32(), 1u);
  EXPECT_TRUE(call_ext(win_, "sndplaysounda", {String("C:\\ding.wav"), ULong(1)}).as_bool());
  EXPECT_FALSE(call_ext(win_, "sndplaysounda", {String("C:\\noise.txt"), ULong(1)}).as_bool());
  EXPECT_FALSE(call_ext(win_, "sndplaysounda", {String("C:\\missing.wav"), ULong(1)}).as_bool());
  EXPECT_TRUE(call_ext(unix_, "sndplaysounda", {String(file("ding.wav")), ULong(1)}).as_bool());
  // With zero devices even a valid sound fails.
  settings().set_wave_devices(0);
  EXPECT_FALSE(call_ext(win_, "sndplaysounda", {String("C:\\ding.wav"), ULong(1)}).as_bool());
  ASSERT_EQ(os().sounds.size(), 5u);
  EXPECT_EQ(os().sounds[0].name, "C:\\ding.wav");
  EXPECT_EQ(os().sounds[0].flags, 1u);
  EXPECT_TRUE(os().sounds[0].played);
  EXPECT_FALSE(os().sounds[4].played);
}

TEST_F(KernelSystemTest, ModuleHandles) {
  // Module names match without regard to case or the .dll suffix, so kernel32 gives the same
  // handle. Another module gets a different handle, an unknown one gets 0, and a null name gives
  // the program's own nonzero handle.
  uint32_t k32 = call_ext(win_, "getmodulehandlea", {String("KERNEL32.DLL")}).as_uint32();
  EXPECT_NE(k32, 0u);
  EXPECT_EQ(call_ext(win_, "getmodulehandlea", {String("kernel32")}).as_uint32(), k32);
  EXPECT_NE(call_ext(win_, "getmodulehandlea", {String("winmm.dll")}).as_uint32(), k32);
  EXPECT_EQ(call_ext(win_, "getmodulehandlea", {String("nosuch.dll")}).as_uint32(), 0u);
  EXPECT_NE(call_ext(win_, "getmodulehandlea", {Null(kTypeString)}).as_uint32(),
            0u);  // the program
}

}  // namespace
}  // namespace qmrt::testing

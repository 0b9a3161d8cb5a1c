// The stand-in's keys in a host's settings.
#include <nlohmann/json.hpp>

#include "host/os/atomic_file.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_settings.h"
#include "tests/os/os_fixture.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT
using nlohmann::json;

using OsHostSettingsTest = OsTest;

TEST_F(OsHostSettingsTest, AppliesEveryKey) {
  mkdir_p("d/Annual Reports");
  json host = {
      {"drives", {{"C", root()}, {"D:", {{"root", file("d")}, {"type", 5}}}}},
      {"time_zone", "Asia/Kolkata"},
      {"user_name", "alice"},
      {"computer_name", "QELHOST"},
      {"windows_directory", "C:\\WINNT"},
      {"system_directory", "C:\\WINNT\\system32"},
      {"wave_devices", 2},
      {"memory", {{"total_phys", 1024}, {"avail_phys", 512}}},
      {"disk_space",
       {{"D",
         {{"sectors_per_cluster", 8},
          {"bytes_per_sector", 512},
          {"free_clusters", 1},
          {"total_clusters", 2}}}}},
      {"short_names", {{"D:\\Annual Reports", "ANNUAL~1"}}},
      {"registry_file", file("reg.json")},
      {"environment", {{"os_type", "windowsnt"}, {"charset", 1}, {"win16", false}}},
      {"attribute_store", "fallback"},
  };
  // apply_host_settings answers an empty string when it takes every key, and the test reads any
  // other string as a refusal, so nothing below runs unless the whole object was accepted.
  ASSERT_EQ(apply_host_settings(rt(), host), "");
  OsSettings& s = settings();
  // Drive D was given as an object with a root and a type, so its type comes back as the number
  // given, and the Windows side reports the matching drive type for its root path.
  EXPECT_EQ(s.drive('D')->type, 5u);
  EXPECT_EQ(windows().get_drive_type("D:\\"), kDriveCdrom);
  EXPECT_EQ(s.time_zone(), "Asia/Kolkata");
  EXPECT_EQ(s.user_name(), "alice");
  EXPECT_EQ(s.computer_name(), "QELHOST");
  EXPECT_EQ(s.windows_directory(), "C:\\WINNT");
  EXPECT_EQ(s.system_directory(), "C:\\WINNT\\system32");
  EXPECT_EQ(s.wave_devices(), 2u);
  EXPECT_EQ(s.memory().avail_phys, 512u);
  // Only total_phys and avail_phys were given under memory, so a field that was never named, such
  // as memory_load, stays empty rather than taking a value.
  EXPECT_EQ(s.memory().memory_load, std::nullopt);
  // Disk space is keyed by drive letter but looked up by a POSIX path, so the letter D reaches the
  // directory "d" through the drive table.
  ASSERT_NE(s.disk_space_for(file("d")), nullptr);
  // The short name is keyed by its Windows path under D, yet it is found from the POSIX path of
  // the same folder.
  EXPECT_EQ(s.short_name(file("d/Annual Reports")), "ANNUAL~1");
  EXPECT_EQ(s.registry_path(), file("reg.json"));
  // os_type is given as text and kept as an enumeration number, 1 for the text given here.
  EXPECT_EQ(s.environment().os_type, 1);
  EXPECT_EQ(s.environment().charset, 1);
  EXPECT_EQ(s.attribute_store(), AttributeStore::kFallback);
}

// Each entry below holds one bad value: a drive name of two letters, a relative root, an unknown
// drive type, an unknown zone, a negative count, an unknown memory key, an unknown disk key and a
// relative disk path, an unknown system, an unknown store, and a number where text belongs.
TEST_F(OsHostSettingsTest, RefusesBadValuesAndKeepsTheDriveTable) {
  const json kBad[] = {
      {{"drives", {{"CC", "/x"}}}},
      {{"drives", {{"C", "relative"}}}},
      {{"drives", {{"C", {{"root", "/x"}, {"type", 9}}}}}},
      {{"time_zone", "Mars/Olympus"}},
      {{"wave_devices", -1}},
      {{"memory", {{"total_ram", 1}}}},
      {{"disk_space", {{"Q", {{"sectors_per_cluster", 1}}}}}},
      {{"disk_space", {{"relative/dir", {}}}}},
      {{"environment", {{"os_type", "beos"}}}},
      {{"attribute_store", "cloud"}},
      {{"user_name", 5}},
  };
  // Each bad object is applied on its own, so every one of them must be refused by itself and not
  // because of another key.
  for (const json& bad : kBad) EXPECT_NE(apply_host_settings(rt(), bad), "") << bad.dump();
  // Drive C still maps to the fixture's directory after all the refusals, so a refused drives
  // entry leaves the table that SetUp built in place.
  ASSERT_NE(settings().drive('C'), nullptr);
  EXPECT_EQ(settings().drive('C')->root, root());
}

// An environment may report a null type or revision; the runtime's own file
// functions then take POSIX paths and INI files end lines as on an unknown system.
TEST_F(OsHostSettingsTest, TheEnvironmentMayReportNulls) {
  ASSERT_EQ(apply_host_settings(rt(), {{"environment", {{"os_type", nullptr}, {"minor_revision", nullptr}}}}), "");
  // An empty environment object is passed by reference, and getenvironment fills in its fields.
  Value env = Null(static_cast<uint16_t>(kTypeObjectBase + type_number_for("environment")));
  EXPECT_EQ(sys("getenvironment", {Value::reference_to(env)}).as_int16(), 1);
  EXPECT_TRUE(get(env, "ostype").is_null());
  // A null ostype still carries the ostypes enumeration type, so scripts can tell it apart from an
  // untyped null.
  EXPECT_EQ(get(env, "ostype").type(), enum_ostypes());
  EXPECT_TRUE(get(env, "osminorrevision").is_null());
  EXPECT_FALSE(get(env, "osmajorrevision").is_null());
  // With a null os_type the runtime does not take Windows paths, so the INI file is named by its
  // POSIX path and its lines end with a bare newline.
  EXPECT_FALSE(settings().windows_paths());
  EXPECT_EQ(sys("setprofilestring", {String(file("a.ini")), String("S"), String("k"), String("v")}).as_int16(), 1);
  EXPECT_EQ(read("a.ini"), "[S]\nk=v\n");
  // Giving os_type 1 afterwards turns Windows paths back on, and the minor revision becomes a
  // number again.
  ASSERT_EQ(apply_host_settings(rt(), {{"environment", {{"os_type", 1}, {"minor_revision", 2}}}}), "");
  EXPECT_EQ(settings().environment().minor_revision, 2);
  EXPECT_TRUE(settings().windows_paths());
}

// The disk takes so many more bytes of file content, then every write fails as
// on a full disk, whoever writes: the runtime's file functions, INI files.
TEST_F(OsHostSettingsTest, TheDiskFillsAfterTheBytesGiven) {
  write("log.txt", "before\n");
  // Six more bytes fit on the disk: "four" takes 4 of them and leaves 2, so the 4 bytes of "more"
  // do not fit and that write answers -1.
  ASSERT_EQ(apply_host_settings(rt(), {{"disk_full_after", 6}}), "");
  int16_t h = sys("fileopen", {String(file("log.txt")), EnumValue(find_enum("filemode")->type_word(), 1),
                               EnumValue(find_enum("fileaccess")->type_word(), 1)})
                  .as_int16();
  ASSERT_GT(h, 0);
  EXPECT_EQ(sys("filewrite", {Integer(h), String("four")}).as_int16(), 4);
  EXPECT_EQ(sys("filewrite", {Integer(h), String("more")}).as_int16(), -1);  // 2 bytes fit, 2 do not
  sys("fileclose", {Integer(h)});
  EXPECT_EQ(read("log.txt"), "before\nfour") << "an append is whole or absent";
  // The INI write fails on the full disk as well, and no partial a.ini is left behind.
  EXPECT_EQ(sys("setprofilestring", {String(file("a.ini")), String("S"), String("k"), String("v")}).as_int16(), -1);
  EXPECT_FALSE(exists("a.ini"));
  // A null value lifts the limit, so the same INI write then succeeds.
  ASSERT_EQ(apply_host_settings(rt(), {{"disk_full_after", nullptr}}), "");
  EXPECT_EQ(sys("setprofilestring", {String(file("a.ini")), String("S"), String("k"), String("v")}).as_int16(), 1);
  // A negative number, a number written as text and a fraction are each refused as a byte count.
  for (const json& bad : {json(-1), json("10"), json(1.5)})
    EXPECT_NE(apply_host_settings(rt(), {{"disk_full_after", bad}}), "") << bad.dump();
  // The disk is the process's: the settings that filled it give it back at their end.
  {
    // The remaining room is shared by the whole process: another OsSettings that sets it to 0 is
    // seen through disk_room, and destroying that object clears the limit again.
    OsSettings other;
    other.set_disk_full_after(0);
    EXPECT_EQ(disk_room(), 0u);
  }
  EXPECT_EQ(disk_room(), std::nullopt);
}

}  // namespace
}  // namespace qmrt::testing

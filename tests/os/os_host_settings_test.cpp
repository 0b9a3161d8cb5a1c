// The stand-in's keys in a host's settings.
#include <nlohmann/json.hpp>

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
  ASSERT_EQ(apply_host_settings(rt(), host), "");
  OsSettings& s = settings();
  EXPECT_EQ(s.drive('D')->type, 5u);
  EXPECT_EQ(windows().get_drive_type("D:\\"), kDriveCdrom);
  EXPECT_EQ(s.time_zone(), "Asia/Kolkata");
  EXPECT_EQ(s.user_name(), "alice");
  EXPECT_EQ(s.computer_name(), "QELHOST");
  EXPECT_EQ(s.windows_directory(), "C:\\WINNT");
  EXPECT_EQ(s.system_directory(), "C:\\WINNT\\system32");
  EXPECT_EQ(s.wave_devices(), 2u);
  EXPECT_EQ(s.memory().avail_phys, 512u);
  EXPECT_EQ(s.memory().memory_load, std::nullopt);
  ASSERT_NE(s.disk_space_for(file("d")), nullptr);
  EXPECT_EQ(s.short_name(file("d/Annual Reports")), "ANNUAL~1");
  EXPECT_EQ(s.registry_path(), file("reg.json"));
  EXPECT_EQ(s.environment().os_type, 1);
  EXPECT_EQ(s.environment().charset, 1);
  EXPECT_EQ(s.attribute_store(), AttributeStore::kFallback);
}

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
  for (const json& bad : kBad) EXPECT_NE(apply_host_settings(rt(), bad), "") << bad.dump();
  ASSERT_NE(settings().drive('C'), nullptr);
  EXPECT_EQ(settings().drive('C')->root, root());
}

}  // namespace
}  // namespace qmrt::testing

// The record of external calls: kept only while a host asks for it, and never
// more than its limit, however many calls a runtime makes.
#include <nlohmann/json.hpp>

#include "host/runtime/host_settings.h"
#include "host/runtime/system_functions.h"
#include "tests/os/external_fixture.h"

namespace qmrt::testing {
namespace {

class ExternalLogTest : public ExternalTest {
 protected:
  void SetUp() override {
    ExternalTest::SetUp();
    cls_ = declare("t_log", {"function ulong waveOutGetNumDevs() library \"WINMM.DLL\"",
                             "function ulong Nowhere() library \"WINMM.DLL\""});
  }
  void calls(size_t n) {
    for (size_t i = 0; i < n; ++i) call_ext(cls_, "waveoutgetnumdevs", {});
  }
  nlohmann::json asked() {
    EXPECT_EQ(call_system_function(rt().context(), "qmrt_externalcalls", nullptr, 0), 1);
    return nlohmann::json::parse(rt().context().last_result.str());
  }
  Class* cls_ = nullptr;
};

TEST_F(ExternalLogTest, NothingIsRecordedUntilAsked) {
  calls(3);
  EXPECT_TRUE(rt().service<ExternalCalls>().calls.empty());
  EXPECT_EQ(asked(), nlohmann::json::array());
  ASSERT_EQ(apply_host_settings(rt(), {{"external_calls", true}}), "");
  calls(1);
  bool ok = true;
  call_ext(cls_, "nowhere", {}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(asked(), (nlohmann::json{"WINMM.DLL!waveOutGetNumDevs", "WINMM.DLL!Nowhere (missing)"}));
  EXPECT_EQ(asked(), nlohmann::json::array());
  // Switched off again, the record is dropped and stays empty.
  calls(1);
  ASSERT_EQ(apply_host_settings(rt(), {{"external_calls", false}}), "");
  calls(1);
  EXPECT_EQ(asked(), nlohmann::json::array());
  EXPECT_NE(apply_host_settings(rt(), {{"external_calls", "yes"}}), "");
}

TEST_F(ExternalLogTest, TheRecordKeepsTheLatestCallsWithinItsLimit) {
  ASSERT_EQ(apply_host_settings(rt(), {{"external_calls", true}}), "");
  const size_t n = ExternalCalls::kLimit * 3 + 5;
  calls(n);
  const auto& log = rt().service<ExternalCalls>();
  EXPECT_LE(log.calls.size(), ExternalCalls::kLimit);
  nlohmann::json list = asked();
  ASSERT_FALSE(list.empty());
  // The first element counts what was forgotten; with it, every call is accounted for.
  std::string first = list[0];
  size_t forgotten = std::stoul(first.substr(1));
  EXPECT_EQ(first, "(" + std::to_string(forgotten) + " earlier calls not kept)");
  EXPECT_EQ(forgotten + list.size() - 1, n);
  EXPECT_EQ(list.back(), "WINMM.DLL!waveOutGetNumDevs");
  EXPECT_EQ(asked(), nlohmann::json::array());
}

}  // namespace
}  // namespace qmrt::testing

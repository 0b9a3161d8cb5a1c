#include "tools/qelrun/help.h"

#include <gtest/gtest.h>

#include <string>

#include "host/runtime/host_settings.h"

namespace qelrun {
namespace {

// Every key any layer registers says what its value looks like, what holds
// without it and what it does, and `qelrun help settings` shows all of that.
TEST(HelpTest, EverySettingDescribesItself) {
  const auto names = qmrt::host_setting_names();
  for (const char* layer_key : {"on_error", "drives", "database", "windows", "message_boxes"})
    EXPECT_NE(qmrt::host_setting_info(layer_key), nullptr) << layer_key << " is not registered";
  const std::string text = *help_topic("settings");
  for (const auto& name : names) {
    const qmrt::HostSettingInfo* info = qmrt::host_setting_info(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_FALSE(info->shape.empty()) << name << " has no shape";
    EXPECT_FALSE(info->default_value.empty()) << name << " has no default";
    EXPECT_GE(info->description.size(), 10u) << name << " has no sentence";
    EXPECT_EQ(info->description.back(), '.') << name << ": one sentence, ending in a full stop";
    EXPECT_NE(text.find("\n  " + name + "\n"), std::string::npos) << name << " is missing from the help";
  }
}

TEST(HelpTest, TopicsAndUnknownTopic) {
  for (const char* topic : {"settings", "steps", "values", "functions"}) {
    auto text = help_topic(topic);
    ASSERT_TRUE(text) << topic;
    EXPECT_GT(text->size(), 100u) << topic;
  }
  EXPECT_FALSE(help_topic("setting"));
  EXPECT_NE(usage().find("qelrun help"), std::string::npos);
}

}  // namespace
}  // namespace qelrun

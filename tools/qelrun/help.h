// What `qelrun help [TOPIC]` prints: the commands, then one text per topic
// (settings, steps, values, functions). Settings and system functions are listed
// from what the runtime registers, so the help cannot fall behind them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelrun {

// The commands and the topics (`qelrun --help`).
std::string usage();
// The text of a topic; nullopt for a topic there is none of.
std::optional<std::string> help_topic(std::string_view topic);

}  // namespace qelrun

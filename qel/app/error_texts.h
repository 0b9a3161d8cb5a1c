// The texts of the error service's message road (what a message that cannot
// be found says, the argument list, the log entry, the mail's subject and body)
// and the service's own state beside its variables: the index of the message
// store by lower-case id and the record it cleans for each message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/runtime/object.h"
#include "host/runtime/value.h"

namespace qel::error {

inline constexpr std::string_view kCrLf = "\r\n";

// Nothing but spaces (the only blank these tests know), or empty.
bool blank(std::string_view s);

// "Predefined Message \"ID\" not found." and, without a store, the sentence
// that says the messages themselves are missing.
std::string not_found_text(std::string_view id);
std::string no_store_text(std::string_view id);
// CR LF, a blank, CR LF, "Message Arguments:", then CR LF "N) " and each parameter.
std::string argument_list(const std::vector<std::string>& parms);

struct Entry {
  std::string date;  // "" when the record has no date
  std::string title, text, user, comments;
};
// One log entry: a tab-delimited line (style 1) or six lines (style 2).
std::string log_text(int16_t style, const Entry& e);
std::string notify_body(const Entry& e);

// Texts the road hands to other objects for every message: the message store's
// column names, the text codes and the characters they stand for.
enum class RoadText : uint8_t {
  kMsgTitle, kMsgText, kMsgIcon, kMsgButton, kMsgDefaultButton, kMsgSeverity, kMsgPrint, kMsgUserInput,
  kCodeCr, kCodeLf, kCodeTab, kCr, kLf, kTab, kPlaceholder, kEmpty, kCount
};

// The service's state that no variable holds.
struct ServiceState : qmrt::NativeState {
  // Message store row by lower-case id, the first row of an id winning.
  std::unordered_map<std::string, int64_t> rows;
  // The record the service cleans and hands out for each message.
  qmrt::Value own_record;
  // The road's texts, made once: a text value passed on is one more holder of
  // it, where a text made for each call would be made and freed every time.
  qmrt::Value texts[static_cast<size_t>(RoadText::kCount)];
  const qmrt::Value& text(RoadText t);
};

}  // namespace qel::error

#include "host/ui/message_boxes.h"

#include <nlohmann/json.hpp>

#include "host/runtime/host_settings.h"

namespace qmrt {

int button_count(int buttons) {
  switch (buttons) {
    case 0:
      return 1;  // OK
    case 1:
    case 2:
    case 4:
      return 2;  // OKCancel, RetryCancel, YesNo
    case 3:
    case 5:
      return 3;  // AbortRetryIgnore, YesNoCancel
    default:
      return 1;
  }
}

int MessageBoxes::ask(MessageBoxRecord box) {
  int answer =
      box.default_button >= 1 && box.default_button <= button_count(box.buttons) ? box.default_button : 1;
  for (auto it = answers_.begin(); it != answers_.end(); ++it) {
    if (it->id && *it->id != box.id) continue;
    answer = it->button;
    answers_.erase(it);
    break;
  }
  box.answer = answer;
  asked_.push_back(std::move(box));
  return answer;
}

// Buttons the user will click, in order: [1, 2] answers the next box with its
// first button and the one after with its second; {"id": ID, "answer": 2} answers
// the next box with that id. Added to those still queued.
QMRT_HOST_SETTING(message_boxes, R"([BUTTON | {"id": ID, "answer": BUTTON}...])",
                  "each box answers its default button",
                  "Buttons the user will click in the next message boxes, in order, or for the next box with "
                  "a given id; added to those still queued.") {
  if (!value.is_array()) return "expected an array of button numbers";
  auto button = [](const nlohmann::json& b) {
    return b.is_number_integer() && b.get<int64_t>() >= 1 && b.get<int64_t>() <= 3;
  };
  for (const auto& b : value)
    if (!button(b) && !(b.is_object() && b.size() == 2 && b.contains("id") && b["id"].is_string() &&
                        b.contains("answer") && button(b["answer"])))
      return "button numbers are 1, 2 or 3, alone or as {\"id\": ID, \"answer\": button}";
  auto& boxes = rt.service<MessageBoxes>();
  for (const auto& b : value) {
    if (b.is_object())
      boxes.queue_answer_for(b["id"].get<std::string>(), b["answer"].get<int>());
    else
      boxes.queue_answer(b.get<int>());
  }
  return "";
}

}  // namespace qmrt

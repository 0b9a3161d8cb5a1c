#include "host/ui/message_boxes.h"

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

}  // namespace qmrt

// Message boxes without a display: every box is recorded, and its answer comes
// from a queue of scripted buttons, else from the box's default button.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"

namespace qmrt {

struct MessageBoxRecord {
  std::string id;  // "" for the runtime's plain message box
  std::string title;
  std::string text;
  int icon = 0;     // icon code (information 0 ... none 4)
  int buttons = 0;  // button-set code (ok 0 ... yesnocancel 5)
  int default_button = 1;
  int answer = 1;
};

class MessageBoxes : public Service {
 public:
  explicit MessageBoxes(Runtime&) {}
  void queue_answer(int button) { answers_.push_back(button); }
  void clear_answers() { answers_.clear(); }
  // Records the box and answers the next scripted button, else its default (1
  // when the default is not a button of the set).
  int ask(MessageBoxRecord box);
  const std::vector<MessageBoxRecord>& asked() const { return asked_; }
  void clear_asked() { asked_.clear(); }

 private:
  std::deque<int> answers_;
  std::vector<MessageBoxRecord> asked_;
};

// Number of buttons in a button set.
int button_count(int buttons);

}  // namespace qmrt

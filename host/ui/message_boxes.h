// Message boxes without a display: every box is recorded, and its answer comes
// from a queue of scripted buttons, else from the box's default button. The
// runtime's plain message box (id "") and n_base.of_messagebox share the queue
// and the record.
#pragma once

#include <deque>
#include <optional>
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
  // The next box answers `button`.
  void queue_answer(int button) { answers_.push_back({std::nullopt, button}); }
  // The next box with this id answers `button`; boxes with other ids pass it by.
  void queue_answer_for(std::string id, int button) { answers_.push_back({std::move(id), button}); }
  void clear_answers() { answers_.clear(); }
  size_t pending_answers() const { return answers_.size(); }
  // Records the box and answers the first scripted button meant for it, else its
  // default (1 when the default is not a button of the set).
  int ask(MessageBoxRecord box);
  const std::vector<MessageBoxRecord>& asked() const { return asked_; }
  void clear_asked() { asked_.clear(); }

 private:
  struct Answer {
    std::optional<std::string> id;
    int button;
  };
  std::deque<Answer> answers_;
  std::vector<MessageBoxRecord> asked_;
};

// Number of buttons in a button set.
int button_count(int buttons);

}  // namespace qmrt

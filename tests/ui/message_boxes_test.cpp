// Message boxes: scripted answers (for any box or for one id), the default
// button otherwise, and one record shared by the runtime's plain message box and
// n_base.of_messagebox.
#include "host/ui/message_boxes.h"

#include <gtest/gtest.h>

#include "host/runtime/enums.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

TEST(MessageBoxesTest, AnswersComeFromTheQueueElseTheDefault) {
  Runtime rt;
  MessageBoxes& boxes = rt.service<MessageBoxes>();
  boxes.queue_answer_for("confirm", 2);
  boxes.queue_answer(3);
  struct Case {
    const char* id;
    int buttons;
    int default_button;
    int expected;
  };
  const Case kCases[] = {
      {"other", 5, 1, 3},    // the plain answer; the id's answer waits for its box
      {"confirm", 4, 1, 2},  // the answer meant for this id
      {"other", 4, 2, 2},    // queue empty: the default
      {"other", 0, 2, 1},    // a default that is not a button of the set
      {"other", 3, 3, 3},
  };
  for (const Case& c : kCases) {
    MessageBoxRecord box;
    box.id = c.id;
    box.buttons = c.buttons;
    box.default_button = c.default_button;
    EXPECT_EQ(boxes.ask(box), c.expected) << c.id;
  }
  ASSERT_EQ(boxes.asked().size(), 5u);
  EXPECT_EQ(boxes.asked()[1].answer, 2);
  EXPECT_EQ(boxes.pending_answers(), 0u);
}

class MessageBoxTest : public RuntimeTest {};

TEST_F(MessageBoxTest, ThePlainBoxAndOfMessageboxShareAnswersAndRecord) {
  DeclaredClass asker;
  asker.name = "t_asker";
  asker.ancestor = "n_base";
  asker.scripts = {{"function integer of_plain(string as_title, string as_text)", [](Script& s) {
                      uint16_t t;
                      int16_t stop = 0, yesno = 0;
                      find_enum_value("stopsign!", t, stop);
                      find_enum_value("yesno!", t, yesno);
                      s.answer(s.sys("messagebox", s.arg(1), s.arg(2), EnumValue(enum_icon(), stop),
                                     EnumValue(enum_button(), yesno), Integer(2)));
                    }}};
  rt().declare_class(asker);
  MessageBoxes& boxes = rt().service<MessageBoxes>();
  boxes.queue_answer(1);
  Value o = create("t_asker");
  EXPECT_EQ(call(o, "of_messagebox",
                 {String("qel_x"), String("T"), String("Text"), EnumValue(enum_icon(), 3),
                  EnumValue(enum_button(), 1), Integer(2)})
                .to_int64(),
            1);
  EXPECT_EQ(call(o, "of_plain", {String("Security Scanner"), String("Error on importstring")}).to_int64(), 2);
  EXPECT_TRUE(call(o, "of_plain", {Null(kTypeString), String("x")}).is_null());
  ASSERT_EQ(boxes.asked().size(), 2u);
  const MessageBoxRecord& plain = boxes.asked()[1];
  EXPECT_EQ(plain.id, "");
  EXPECT_EQ(plain.title, "Security Scanner");
  EXPECT_EQ(plain.text, "Error on importstring");
  EXPECT_EQ(plain.icon, 1);
  EXPECT_EQ(plain.buttons, 4);
  EXPECT_EQ(plain.default_button, 2);
  EXPECT_EQ(boxes.asked()[0].id, "qel_x");
}

}  // namespace
}  // namespace qmrt::testing

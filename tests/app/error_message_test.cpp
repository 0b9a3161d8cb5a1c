// The road of one message: the message source, lookup by id, the parameters
// put into the text, the display (message box, message window, unattended),
// then the log and the mail by severity, with their texts byte for byte.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "host/data/store/data_objects.h"
#include "host/runtime/array.h"
#include "host/runtime/datetime.h"
#include "host/runtime/enums.h"
#include "host/runtime/system_functions.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_journal.h"
#include "host/ui/window_engine.h"
#include "tests/app/app_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

uint16_t rt_enum(Script&, const char* name) { return find_enum(name)->type_word(); }

class ErrorMessageTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    settings({{"environment", {{"os_type", 1}}}});
    app_ = start_application(rt());
    call(app_, "of_setuserid", {String("ann")});
    call(app_, "of_seterror", {Boolean(true)});
    error_ = get(app_, "inv_error");
    ASSERT_TRUE(is_valid(error_));
  }
  // A message file: one message a line, its nine fields separated by TAB.
  int16_t load(const std::vector<std::string>& lines) {
    std::string name = dir_.file("messages.txt");
    std::ofstream out(name, std::ios::binary);
    for (const auto& l : lines) out << l << "\n";
    out.close();
    return call(error_, "of_setpredefinedsource", {String(name)}).as_int16();
  }
  Value strings(std::vector<const char*> items) {
    Array a(kTypeString);
    for (const char* i : items) a.push_back(i ? String(i) : Null(kTypeString));
    return ArrayValue(std::move(a));
  }
  Value record() { return get(error_, "inv_errorpass"); }
  std::string field(const char* name) {
    Value v = get(record(), name);
    return v.is_null() ? "<null>" : std::string(v.str());
  }
  int16_t message(const char* id, std::vector<const char*> parms = {}, Value title = String("")) {
    return call(error_, "of_message", {String(id), strings(parms), title}).as_int16();
  }
  std::string file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::vector<MessageBoxRecord>& boxes() { return rt().service<MessageBoxes>().asked(); }
  // The record's date as the runtime writes a date-time without a format.
  std::string date_text() {
    Value date = get(record(), "idt_date");
    EXPECT_EQ(call_system_function(rt().context(), "string", &date, 1), 1);
    return std::string(rt().context().last_result.str());
  }
  void set_var(const Value& o, const char* name, Value v) {
    o.object()->vars[o.object()->cls->variable_position(name)] = std::move(v);
  }

  TempDir dir_;
  Value app_;
  Value error_;
};

TEST_F(ErrorMessageTest, TheSourceIsKeptAndLoadedOnce) {
  Value name = String("");
  Value trans = Null(rt().find_class("n_tr")->type_word());
  EXPECT_EQ(call(error_, "of_getpredefinedsourcetype").str(), "");
  EXPECT_EQ(call(error_, "of_getpredefinedsource", {Value::reference_to(name)}).as_int16(), -1);
  EXPECT_EQ(call(error_, "of_getpredefinedsource", {Value::reference_to(trans)}).as_int16(), -1);
  EXPECT_EQ(load({"a\tT\tX\tinformation\tok\t1\t0\tn\tn"}), 1);
  EXPECT_EQ(call(error_, "of_getpredefinedsourcetype").str(), "file");
  EXPECT_EQ(call(error_, "of_getpredefinedsource", {Value::reference_to(name)}).as_int16(), 1);
  EXPECT_EQ(name.str(), dir_.file("messages.txt"));
  // Blank names are refused and change nothing; a reload never doubles the rows.
  EXPECT_EQ(call(error_, "of_setpredefinedsource", {String("   ")}).as_int16(), -1);
  EXPECT_EQ(call(error_, "of_loadpredefinedmsg").as_int16(), 1);
  EXPECT_EQ(call(get(error_, "ids_messages"), "rowcount").as_int32(), 1);
  // A source that cannot be read leaves the store empty.
  EXPECT_EQ(call(error_, "of_setpredefinedsource", {String(dir_.file("none.txt"))}).as_int16(), -1);
  EXPECT_EQ(call(get(error_, "ids_messages"), "rowcount").as_int32(), 0);
  call(error_, "of_setunattended", {Boolean(true)});
  message("a");
  EXPECT_EQ(field("is_text"), "Predefined Message \"a\" not found.");
  // A transaction without a connection is refused.
  Value unconnected = create("n_tr");
  EXPECT_EQ(call(error_, "of_setpredefinedsource", {unconnected}).as_int16(), -1);
  EXPECT_EQ(call(error_, "of_getpredefinedsourcetype").str(), "file");
}

TEST_F(ErrorMessageTest, MessagesAreFoundByIdWithoutRegardToCase) {
  ASSERT_EQ(load({"order_saved\tSaved\ta~rb~Nc~td\texclamation!\tyesno\t2\t7\tY\tn",
                  "ORDER_SAVED\tSecond\tsecond\tinformation\tok\t1\t0\tn\tn",
                  "it's\tQuote\tq\tquestion\tok\t1\t0\tn\ty", "bad\tB\tb\twarning\tmaybe\t1\t0\t\t"}),
            1);
  call(error_, "of_setunattended", {Boolean(true)});
  EXPECT_EQ(message("ORDER_Saved"), 2);
  EXPECT_EQ(field("is_title"), "Saved");  // the first row of an id wins
  EXPECT_EQ(field("is_text"), "a\rb\nc\td");
  EXPECT_EQ(get(record(), "ie_icon").as_int16(), 2);
  EXPECT_EQ(get(record(), "ie_buttonstyle").as_int16(), 4);
  EXPECT_EQ(get(record(), "ii_severity").as_int16(), 7);
  EXPECT_TRUE(get(record(), "ib_print").as_bool());
  EXPECT_FALSE(get(record(), "ib_userinput").as_bool());
  EXPECT_EQ(field("is_user"), "ann");
  // A quote in an id is an id like any other.
  message("It's");
  EXPECT_EQ(field("is_title"), "Quote");
  EXPECT_TRUE(get(record(), "ib_userinput").as_bool());
  message("x' or '1'='1");
  EXPECT_EQ(field("is_text"), "Predefined Message \"x' or '1'='1\" not found.");
  // Unknown icon and button names fall back to the stop sign and OK.
  message("bad");
  EXPECT_EQ(get(record(), "ie_icon").as_int16(), 1);
  EXPECT_EQ(get(record(), "ie_buttonstyle").as_int16(), 0);
  // The override title: blanks take the stored one, text stays, null stays null.
  message("order_saved", {}, String("  "));
  EXPECT_EQ(field("is_title"), "Saved");
  message("order_saved", {}, String("Mine"));
  EXPECT_EQ(field("is_title"), "Mine");
  message("order_saved", {}, Null(kTypeString));
  EXPECT_EQ(field("is_title"), "<null>");
}

TEST_F(ErrorMessageTest, ParametersFillThePlaceholdersOrAreListed) {
  struct Case {
    const char* text;
    std::vector<const char*> parms;
    const char* expected;
  };
  const Case kCases[] = {
      {"File %s not found in %s", {"a.txt", "temp"}, "File a.txt not found in temp"},
      {"File %s not found in %s",
       {"a.txt"},
       "File %s not found in %s\r\n \r\nMessage Arguments:\r\n1) a.txt"},
      {"%s%s", {"a", "b"}, "ab"},
      {"Total: %s", {"12"}, "Total: 12"},
      {"100%S", {"x"}, "100x"},
      {"Keep %s", {"%s"}, "Keep %s"},
      {"Plain", {}, "Plain"},
      {"Plain %s", {}, "Plain %s"},
      {"Gap %s and %s", {nullptr, "b"}, "Gap  and b"},  // a null parameter counts as ""
      {"Plain", {nullptr}, "Plain\r\n \r\nMessage Arguments:\r\n1) "},
  };
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::size(kCases); ++i)
    lines.push_back("m" + std::to_string(i) + "\tT\t" + kCases[i].text + "\tinformation\tok\t1\t0\tn\tn");
  ASSERT_EQ(load(lines), 1);
  call(error_, "of_setunattended", {Boolean(true)});
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].text);
    message(("m" + std::to_string(i)).c_str(), kCases[i].parms);
    EXPECT_EQ(field("is_text"), kCases[i].expected);
  }
  // An id that is missing lists its parameters.
  message("nope", {"one", "two"});
  EXPECT_EQ(field("is_text"),
            "Predefined Message \"nope\" not found.\r\n \r\nMessage Arguments:\r\n1) one\r\n2) two");
}

TEST_F(ErrorMessageTest, WithoutAStoreTheMessageSaysSoAndKeepsItsArguments) {
  call(error_, "of_setunattended", {Boolean(true)});
  EXPECT_EQ(message("abc", {"the report"}), 0);
  EXPECT_EQ(field("is_text"),
            "Predefined Message \"abc\" not found.\r\n \r\nThe Predefined Messages not found."
            "\r\n \r\nMessage Arguments:\r\n1) the report");
  EXPECT_EQ(get(record(), "ie_icon").as_int16(), 1);
  EXPECT_EQ(get(record(), "ie_buttonstyle").as_int16(), 5);
  message("abc");
  EXPECT_EQ(field("is_text"),
            "Predefined Message \"abc\" not found.\r\n \r\nThe Predefined Messages not found.");
  // No id: nothing is looked up and the text stays empty.
  message("   ", {"x"});
  EXPECT_EQ(field("is_text"), "");
}

TEST_F(ErrorMessageTest, TheDisplayAnswersTheButtonClicked) {
  settings({{"message_boxes", {2}}});
  // The ad-hoc form shows its text as given.
  EXPECT_EQ(call(error_, "of_message",
                 {String("T"), String("~n%s"), EnumValue(enum_icon(), 3), EnumValue(enum_button(), 4),
                  Integer(2), Integer(0), Boolean(false), Boolean(false)})
                .as_int16(),
            2);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].id, "qel_errorsrv_msg");
  EXPECT_EQ(boxes()[0].text, "~n%s");
  EXPECT_EQ(boxes()[0].icon, 3);
  EXPECT_EQ(boxes()[0].buttons, 4);
  EXPECT_EQ(boxes()[0].default_button, 2);
  EXPECT_EQ(rt().service<UiJournal>().beeps, 0);
  // Unattended: nothing shown, the default button answers.
  call(error_, "of_setunattended", {Boolean(true)});
  EXPECT_EQ(
      call(error_, "of_message",
           {String("T"), String("x"), EnumValue(enum_icon(), 0), EnumValue(enum_button(), 4), Integer(2)})
          .as_int16(),
      2);
  EXPECT_EQ(message("missing"), 0);
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(ErrorMessageTest, TheMessageWindowAnswersThroughTheRecord) {
  call(error_, "of_setstyle", {Integer(1)});
  call(error_, "of_setbeep", {Boolean(true)});
  call(error_, "of_settimeout", {Integer(9)});
  settings({{"windows",
             {{"w_message",
               {{"set", {{"ii_buttonclicked", 3}, {"is_usertext", "my note"}}}, {"return", "parm"}}}}}});
  EXPECT_EQ(call(error_, "of_message", {String("T"), String("x")}).as_int16(), 3);
  const auto& opened = rt().service<WindowBehaviours>().openings;
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].received["fields"]["ii_timeout"], 9);
  EXPECT_EQ(rt().service<UiJournal>().beeps, 1);
  EXPECT_EQ(field("is_usertext"), "my note");
  // A window that hands back a record of another class is not taken.
  settings({{"windows",
             {{"w_message",
               {{"return", {{"class", "n_cst_returnattrib"}, {"fields", nlohmann::json::object()}}}}}}}});
  EXPECT_EQ(call(error_, "of_message", {String("T"), String("y")}).as_int16(), 0);
  EXPECT_EQ(record().object()->cls->name, "n_cst_errorattrib");
  EXPECT_EQ(field("is_text"), "y");
  // A window that does not open leaves the record's answer.
  settings({{"windows", {{"w_message", {{"fail", true}}}}}});
  EXPECT_EQ(call(error_, "of_message", {String("T"), String("z")}).as_int16(), 0);
}

TEST_F(ErrorMessageTest, LogAndMailBySeverityLogFirst) {
  std::string log = dir_.file("errors.log");
  std::string mbox = dir_.file("mail.mbox");
  settings({{"mail_mbox", mbox}});
  call(error_, "of_setlogfile", {String(log)});
  call(error_, "of_setunattended", {Boolean(true)});
  call(error_, "of_setlogseverity", {Integer(5)});
  call(error_, "of_setnotifyseverity", {Integer(5)});
  call(error_, "of_setnotifywho", {strings({"ops"}), strings({"ops@example.org"})});
  Value session = create("mailsession");
  ASSERT_EQ(call(error_, "of_setnotifyconnection", {session}).as_int16(), 1);
  auto adhoc = [&](const char* text, int16_t severity) {
    call(error_, "of_message",
         {String("Title"), String(text), EnumValue(enum_icon(), 0), EnumValue(enum_button(), 0), Integer(1),
          Integer(severity), Boolean(false), Boolean(false)});
  };
  adhoc("four", 4);
  EXPECT_EQ(file(log), "");
  adhoc("five", 5);
  std::string date = date_text();
  EXPECT_EQ(file(log), "DateTime: " + date + "\tTitle: Title\tMessage: five\tUser: ann\tComments: \r\n");
  EXPECT_NE(file(mbox).find("Subject: Mail Notification - Title\n"), std::string::npos);
  EXPECT_NE(file(mbox).find("Message: five\n"), std::string::npos);
  EXPECT_EQ(file(mbox).find("four"), std::string::npos);
  // Log before mail: a mail that fails does not stop the log, and the other way round.
  settings({{"mail_fail", true}});
  call(error_, "of_setlogfilestyle", {Integer(2)});
  adhoc("six\r\nlines", 6);
  date = date_text();
  EXPECT_EQ(file(log).substr(file(log).find("DateTime: " + date + "\r\nTitle:")),
            "DateTime: " + date +
                "\r\nTitle:    Title\r\nMessage:  six\r\nlines\r\nUser:     ann\r\n"
                "Comments: \r\n\r\n");
}

// The application keeps an append handle of its own open on the log file:
// the entry is written after the application's lines all the same, and the
// application's next line after it.
TEST_F(ErrorMessageTest, TheLogIsWrittenBesideTheApplicationsOwnAppendHandle) {
  std::string log = dir_.file("app.log");
  auto sys = [&](const char* name, std::vector<Value> args) {
    EXPECT_EQ(call_system_function(rt().context(), name, args.data(), static_cast<int>(args.size())), 1) << name;
    return rt().context().last_result;
  };
  // Line mode, write, shared, append.
  Value h = sys("fileopen", {String(log), Integer(0), Integer(1), Integer(3), Integer(0)});
  ASSERT_GE(h.as_int16(), 1);
  ASSERT_EQ(sys("filewrite", {h, String("application line 1\r\n")}).as_int16(), 20);
  call(error_, "of_setlogfile", {String(log)});
  call(error_, "of_setunattended", {Boolean(true)});
  call(error_, "of_setlogseverity", {Integer(5)});
  call(error_, "of_message",
       {String("Title"), String("logged"), EnumValue(enum_icon(), 0), EnumValue(enum_button(), 0), Integer(1),
        Integer(5), Boolean(false), Boolean(false)});
  EXPECT_EQ(call(error_, "of_processlog").as_int16(), 1);
  EXPECT_EQ(sys("filewrite", {h, String("application line 2\r\n")}).as_int16(), 20);
  EXPECT_EQ(sys("fileclose", {h}).as_int16(), 1);
  std::string entry = "DateTime: " + date_text() + "\tTitle: Title\tMessage: logged\tUser: ann\tComments: \r\n";
  EXPECT_EQ(file(log), "application line 1\r\n" + entry + entry + "application line 2\r\n");
}

TEST_F(ErrorMessageTest, TheMailTextsAndRecipients) {
  std::string mbox = dir_.file("mail.mbox");
  settings({{"mail_mbox", mbox}});
  call(error_, "of_setunattended", {Boolean(true)});
  call(error_, "of_message", {String("T"), String("X")});
  Value subject = String("old"), body = String("old");
  ASSERT_EQ(call(error_, "of_createnotifytext", {Value::reference_to(subject), Value::reference_to(body)})
                .as_int16(),
            1);
  EXPECT_EQ(subject.str(), "Mail Notification - T");
  EXPECT_EQ(body.str(),
            "DateTime: " + date_text() + "\r\n\r\nTitle: T\r\n\r\nMessage: X\r\n\r\nUser: ann\r\n");
  // No date, no user, comments: the body begins with the title and ends in the comments.
  set_var(record(), "idt_date", Null(kTypeDateTime));
  set_var(record(), "is_user", String(""));
  set_var(record(), "is_usertext", String("C"));
  set_var(record(), "is_title", Null(kTypeString));
  body = String("");
  call(error_, "of_createnotifytext", {Value::reference_to(subject), Value::reference_to(body)});
  EXPECT_EQ(subject.str(), "Mail Notification - ");
  EXPECT_EQ(field("is_title"), "");
  EXPECT_EQ(body.str(), "Title: \r\n\r\nMessage: X\r\n\r\nComments: C");

  // Without a connection or a name nothing is sent.
  EXPECT_EQ(call(error_, "of_processnotify").as_int16(), 0);
  Value session = create("mailsession");
  call(error_, "of_setnotifyconnection", {session});
  EXPECT_EQ(call(error_, "of_processnotify").as_int16(), 0);
  call(error_, "of_setnotifywho", {strings({"A", "B", "C"}), strings({"a@x.org", "  "})});
  EXPECT_EQ(call(error_, "of_processnotify").as_int16(), 1);
  EXPECT_NE(file(mbox).find("To: \"A\" <a@x.org>, B, C\n"), std::string::npos);
  call(error_, "of_setnotifywho", {strings({"A"}), strings({"a@x.org", "b@x.org"})});
  EXPECT_EQ(call(error_, "of_processnotify").as_int16(), 1);
  EXPECT_NE(file(mbox).find("To: \"A\" <a@x.org>\n"), std::string::npos);
  EXPECT_EQ(file(mbox).find("b@x.org"), std::string::npos);
  settings({{"mail_fail", true}});
  EXPECT_EQ(call(error_, "of_processnotify").as_int16(), -1);
  settings({{"mail_fail", false}});

  // A mail whose text could not be made is not sent.
  std::string before = file(mbox);
  Value kept = record();
  set_var(error_, "inv_errorpass", Null(kept.type()));
  EXPECT_EQ(call(error_, "of_processnotify").as_int16(), -1);
  EXPECT_EQ(file(mbox), before);
  set_var(error_, "inv_errorpass", kept);

  // A connection that answers no return code has not sent.
  DeclaredClass quiet;
  quiet.name = "t_quietsession";
  quiet.ancestor = "mailsession";
  quiet.scripts.push_back({"public function mailreturncode mailsend(mailmessage amm_message)",
                           [](Script& s) { s.answer(Null(rt_enum(s, "mailreturncode"))); }});
  rt().declare_class(quiet);
  call(error_, "of_setnotifyconnection", {create("t_quietsession")});
  EXPECT_EQ(call(error_, "of_processnotify").as_int16(), -1);
}

// Where nothing but the library's own bodies would answer the road's calls, the
// road answers them itself; with the trace on every step is a call again, and
// the record comes out the same field for field.
TEST_F(ErrorMessageTest, TheRoadAnswersAlikeWithEveryStepACall) {
  using namespace std::string_literals;  // a line with NUL characters in its fields
  ASSERT_EQ(load({"codes\tSaved\ta~rb~Nc~Td~~\texclamation!\tyesno\t2\t7\tY\tn",
                  "plain\tPlain\tno codes\tQUESTION\tOkCancel\t1\t0\tn\ty",
                  "bad\tB\tb\twarning\tmaybe\t1\t0\t\t", "nulls\t\t\t\t\t\t\t\t",
                  "parms\tP\t%s and %s\tnone\tok\t1\t0\tyes\tYES",
                  "nul\tN\tt\tstop\0sign\tok\0\t1\t0\ty\0x\tn"s}),
            1);
  call(error_, "of_setunattended", {Boolean(true)});
  const char* fields[] = {"is_title",    "is_text",  "ie_icon",      "ie_buttonstyle", "ii_default",
                          "ii_severity", "ib_print", "ib_userinput", "is_user",        "ii_buttonclicked",
                          "is_usertext", "ii_timeout", "ii_rc"};
  // What the last message or a window left in the record is gone by the next.
  auto dirty = [&] {
    Value r = record();
    if (!is_valid(r)) return;
    set_var(r, "is_usertext", String("left over"));
    set_var(r, "ii_timeout", Integer(9));
    set_var(r, "ii_rc", Integer(7));
  };
  auto snapshot = [&](int16_t answer) {
    std::vector<std::string> out = {std::to_string(answer), get(record(), "idt_date").is_null() ? "no date" : "dated"};
    for (const char* f : fields) {
      Value v = get(record(), f);
      out.push_back(std::string(f) + "=" + std::to_string(v.type()) + ":" +
                    (v.is_null() ? "<null>" : v.type() == kTypeString ? std::string(v.str()) : std::to_string(v.as_int64())));
    }
    return out;
  };
  struct Case {
    const char* id;
    std::vector<const char*> parms;
    Value title;
  };
  const Case cases[] = {{"CODES", {}, String("")},        {"plain", {}, String("Mine")},
                        {"bad", {}, String("  ")},        {"nulls", {}, String("")},
                        {"parms", {"x", nullptr}, String("")}, {"missing", {"a"}, Null(kTypeString)},
                        {"nul", {}, String("")}, {"", {}, String("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    rt().context().trace = false;
    dirty();
    auto direct = snapshot(message(c.id, c.parms, c.title));
    // The second time the row's fields are those the first one made.
    dirty();
    auto again = snapshot(message(c.id, c.parms, c.title));
    rt().context().trace = true;
    dirty();
    auto called = snapshot(message(c.id, c.parms, c.title));
    rt().context().trace = false;
    EXPECT_EQ(direct, called);
    EXPECT_EQ(again, called);
  }
  // The short forms take the same road.
  EXPECT_EQ(call(error_, "of_message", {String("codes")}).as_int16(), 2);
  EXPECT_EQ(field("is_text"), "a\rb\nc\td~~");
  EXPECT_EQ(call(error_, "of_message", {String("plain"), strings({})}).as_int16(), 1);
  EXPECT_EQ(get(record(), "ie_buttonstyle").as_int16(), 1);
}

// A message's stamp is one moment: stamped as the day turns, it holds the
// date and the time of one reading of the clock, never one day's date with
// the next day's time.
TEST_F(ErrorMessageTest, TheStampIsOneMomentAsTheDayTurns) {
  struct Turning : Clock {
    int reads = 0;
    DateTime now() override {
      return reads++ == 0 ? DateTime{{2031, 12, 31}, {23, 59, 59, 999900}} : DateTime{{2032, 1, 1}, {0, 0, 0, 100}};
    }
  } turning;
  struct Restore {
    ~Restore() { set_clock(nullptr); }
  } restore;
  ASSERT_EQ(load({"m\tTitle\ttext\tinformation\tok\t1\t0\tn\tn"}), 1);
  call(error_, "of_setunattended", {Boolean(true)});
  for (const char* road : {"adhoc", "predefined"}) {
    SCOPED_TRACE(road);
    turning.reads = 0;
    set_clock(&turning);
    if (std::string_view(road) == "adhoc")
      call(error_, "of_message", {String("T"), String("x")});
    else
      message("m");
    set_clock(nullptr);
    const std::string stamp = date_text();
    EXPECT_TRUE(stamp.rfind("2031-12-31 23:59:59", 0) == 0 || stamp.rfind("2032-01-01 00:00:00", 0) == 0) << stamp;
  }
}

// Every id of a large store is found in any ASCII case, and an id it does not
// hold is not.
TEST_F(ErrorMessageTest, EveryIdOfALargeStoreIsFoundInAnyCase) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i)
    lines.push_back("Id_" + std::to_string(i) + "\tT" + std::to_string(i) + "\tx\tinformation\tok\t1\t0\tn\tn");
  ASSERT_EQ(load(lines), 1);
  call(error_, "of_setunattended", {Boolean(true)});
  for (int i = 0; i < 3000; i += 7) {
    message(("iD_" + std::to_string(i)).c_str());
    EXPECT_EQ(field("is_title"), "T" + std::to_string(i));
  }
  message("Id_3000");
  EXPECT_EQ(field("is_text"), "Predefined Message \"Id_3000\" not found.");
}

// A message shown again takes what its row made the last time only while the
// row holds the same items: a changed item, a store sorted after the load, or a
// severity that now reaches the log is seen by the next message.
TEST_F(ErrorMessageTest, AMessageShownAgainFollowsItsRow) {
  ASSERT_EQ(load({"first\tOne\tfirst text\tinformation\tok\t1\t0\tn\tn",
                  "second\tTwo\tsecond~ttext\tquestion\tyesno\t2\t0\ty\tn"}),
            1);
  std::string log = dir_.file("errors.log");
  call(error_, "of_setlogfile", {String(log)});
  call(error_, "of_setlogseverity", {Integer(5)});
  call(error_, "of_setunattended", {Boolean(true)});
  Value store = get(error_, "ids_messages");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(message("second"), 2);
  EXPECT_EQ(field("is_text"), "second\ttext");
  EXPECT_EQ(call(store, "setitem", {Long(2), String("msgtext"), String("changed~n")}).as_int16(), 1);
  EXPECT_EQ(call(store, "setitem", {Long(2), String("msgicon"), String("stopsign")}).as_int16(), 1);
  EXPECT_EQ(message("second"), 2);
  EXPECT_EQ(field("is_text"), "changed\n");
  EXPECT_EQ(get(record(), "ie_icon").as_int16(), 1);
  EXPECT_EQ(message("first"), 1);
  EXPECT_EQ(call(store, "setsort", {String("msgid D")}).as_int16(), 1);
  EXPECT_EQ(call(store, "sort", {}).as_int16(), 1);
  // Row 2 now holds "first", and "second" is found in row 1.
  EXPECT_EQ(message("second"), 2);
  EXPECT_EQ(field("is_title"), "Two");
  EXPECT_EQ(file(log), "");
  EXPECT_EQ(call(store, "setitem", {Long(1), String("msgseverity"), Integer(7)}).as_int16(), 1);
  EXPECT_EQ(message("second"), 2);
  EXPECT_NE(file(log).find("Message: changed\n"), std::string::npos);
}

// The message of an id is the first row that holds the id in the store as it
// is when the message is shown, whatever changed the store since the load.
TEST_F(ErrorMessageTest, AMessageIsFoundInTheStoreAsItIsNow) {
  Value tr = create("n_tr");
  ASSERT_EQ(call(tr, "of_connect").as_int16(), 0);
  call(tr, "executeimmediate",
       {String("CREATE TABLE kv_kvmess (msgid VARCHAR(40), msgtitle VARCHAR(255), msgtext VARCHAR(255), "
               "msgicon VARCHAR(12), msgbutton VARCHAR(17), msgdefaultbutton INTEGER, msgseverity INTEGER, "
               "msgprint CHAR(1), msguserinput CHAR(1))")});
  auto row = [](const char* id, const char* text) {
    return std::string(id) + "\tT\t" + text + "\tinformation\tok\t1\t0\tn\tn";
  };
  Value primary = EnumValue(data::enum_rfbuffer(), 0);
  Value other = create("n_ds");
  call(other, "__set_attribute_dataobject", {String("d_definedmessages")});
  const std::string not_found = "Predefined Message \"m1\" not found.";
  struct Case {
    const char* change;
    std::function<void(const Value& store)> make;
    std::vector<std::pair<const char*, std::string>> shows;  // id, text
  };
  const Case kCases[] = {
      {"DeleteRow",
       [&](const Value& ds) { call(ds, "deleterow", {Long(1)}); },
       {{"m1", not_found}, {"m2", "two"}}},
      {"a changed msgid",
       [&](const Value& ds) {
         call(ds, "setitem", {Long(2), String("msgid"), String("m9")});
       },
       {{"m2", "Predefined Message \"m2\" not found."}, {"m9", "two"}}},
      {"InsertRow at the end",
       [&](const Value& ds) {
         call(ds, "insertrow", {Long(0)});
         call(ds, "setitem", {Long(4), String("msgid"), String("M4")});
         call(ds, "setitem", {Long(4), String("msgtext"), String("four")});
       },
       {{"m4", "four"}, {"m3", "three"}}},
      {"InsertRow before row 1",
       [&](const Value& ds) { call(ds, "insertrow", {Long(1)}); },
       {{"m1", "one"}, {"m3", "three"}}},
      {"Sort",
       [&](const Value& ds) {
         call(ds, "setsort", {String("msgid D")});
         call(ds, "sort");
       },
       {{"m1", "one"}, {"m3", "three"}}},
      {"Filter",
       [&](const Value& ds) {
         call(ds, "setfilter", {String("msgid <> 'm1'")});
         call(ds, "filter");
       },
       {{"m1", not_found}, {"m2", "two"}}},
      {"Retrieve after the table changed",
       [&](const Value& ds) {
         call(tr, "executeimmediate", {String("DELETE FROM kv_kvmess WHERE msgid = 'm1'")});
         call(tr, "commit");
         call(ds, "retrieve");
       },
       {{"m1", not_found}, {"m2", "two"}}},
      {"a new Select and Retrieve",
       [&](const Value& ds) {
         EXPECT_EQ(
             call(ds, "modify",
                  {String("Rowframe.Table.Select=\"SELECT msgid, msgtitle, msgtext, msgicon, msgbutton, "
                          "msgdefaultbutton, msgseverity, msgprint, msguserinput FROM kv_kvmess "
                          "ORDER BY msgid DESC\"")})
                 .str(),
             "");
         call(ds, "retrieve");
       },
       {{"m1", "one"}, {"m3", "three"}}},
      {"ImportString",
       [&](const Value& ds) {
         call(ds, "importstring", {String(row("m0", "zero") + "\n" + row("M1", "dup"))});
       },
       {{"m0", "zero"}, {"m1", "one"}}},
      {"RowsCopy into the store",
       [&](const Value& ds) {
         call(other, "reset");
         call(other, "importstring", {String(row("m1", "copied"))});
         call(other, "rowscopy", {Long(1), Long(1), primary, ds, Long(1), primary});
       },
       {{"m1", "copied"}, {"m3", "three"}}},
      {"RowsMove out of it",
       [&](const Value& ds) {
         call(ds, "rowsmove", {Long(1), Long(1), primary, other, Long(1), primary});
       },
       {{"m1", not_found}, {"m2", "two"}}},
      {"Reset", [&](const Value& ds) { call(ds, "reset"); }, {{"m1", not_found}}},
  };
  call(error_, "of_setunattended", {Boolean(true)});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.change);
    call(tr, "executeimmediate", {String("DELETE FROM kv_kvmess")});
    for (auto [id, text] : {std::pair{"m1", "one"}, {"m2", "two"}, {"m3", "three"}})
      call(tr, "executeimmediate",
           {String(std::string("INSERT INTO kv_kvmess VALUES ('") + id + "', 'T', '" + text +
                   "', 'information', 'ok', 1, 0, 'n', 'n')")});
    call(tr, "commit");
    Value store = get(error_, "ids_messages");
    if (is_valid(store)) call(store, "__set_attribute_dataobject", {String("d_definedmessages")});
    ASSERT_EQ(call(error_, "of_setpredefinedsource", {tr}).as_int16(), 1);
    store = get(error_, "ids_messages");
    // Shown once before the change, so that the road has made what it keeps.
    for (const char* id : {"m1", "m2", "m3"}) message(id);
    EXPECT_EQ(field("is_text"), "three");
    c.make(store);
    for (const auto& [id, text] : c.shows) {
      message(id);
      EXPECT_EQ(field("is_text"), text) << id;
    }
  }
}

// Each message fills a record that nothing else holds: one that a caller, a
// descendant or the message window kept stays as its message left it, also
// after the service has ended. Records let go are the service's to fill again,
// so messages make no new ones.
TEST_F(ErrorMessageTest, ARecordSomeoneHoldsKeepsItsMessage) {
  ASSERT_EQ(load({"first\tOne\tfirst text\tinformation\tok\t1\t0\tn\tn",
                  "second\tTwo\tsecond text\tquestion\tyesno\t2\t0\ty\tn"}),
            1);
  call(error_, "of_setunattended", {Boolean(true)});
  message("first");
  Value kept = record();
  call(error_, "of_message", {String("Ad hoc"), String("x")});
  Value kept_adhoc = record();
  EXPECT_EQ(message("second"), 2);
  EXPECT_EQ(get(kept, "is_title").str(), "One");
  EXPECT_EQ(get(kept, "ii_buttonclicked").as_int16(), 1);
  EXPECT_EQ(get(kept_adhoc, "is_title").str(), "Ad hoc");
  EXPECT_EQ(field("is_title"), "Two");

  // The message window hands back the record it was opened with: the message
  // object holds it, and the next message does not change it.
  call(error_, "of_setunattended", {Boolean(false)});
  call(error_, "of_setstyle", {Integer(1)});
  settings({{"windows", {{"w_message", {{"set", {{"ii_buttonclicked", 3}}}, {"return", "parm"}}}}}});
  EXPECT_EQ(call(error_, "of_message", {String("Window"), String("w")}).as_int16(), 3);
  call(error_, "of_setunattended", {Boolean(true)});
  message("first");
  Value handed = get(*rt().global("message"), "quillobjectparm");
  ASSERT_TRUE(is_valid(handed));
  EXPECT_EQ(get(handed, "is_title").str(), "Window");
  EXPECT_EQ(get(handed, "ii_buttonclicked").as_int16(), 3);
  EXPECT_EQ(field("is_title"), "One");
  handed = Value();

  // Let go, the records are filled again: neither road makes new ones, nor
  // does the window road, whose last record the message object holds.
  kept_adhoc = Value();
  message("second");
  const size_t live = rt().live_object_count();
  for (int i = 0; i < 3; ++i) {
    message(i % 2 ? "first" : "second");
    call(error_, "of_message", {String("Ad hoc"), String("x")});
  }
  call(error_, "of_setunattended", {Boolean(false)});
  for (int i = 0; i < 3; ++i) call(error_, "of_message", {String("Window"), String("w")});
  EXPECT_EQ(rt().live_object_count(), live);
  EXPECT_EQ(get(kept, "is_title").str(), "One");

  // The service ends: the record the caller holds stays.
  call(app_, "of_seterror", {Boolean(false)});
  EXPECT_TRUE(is_valid(kept));
  EXPECT_EQ(get(kept, "is_text").str(), "first text");
}

// An application's override anywhere on the road answers: the string and
// conversion services', the message store's and the service's own.
TEST_F(ErrorMessageTest, OverridesOnTheRoadAnswer) {
  ASSERT_EQ(load({"m\tTitle\ta~tb\tinformation\tok\t1\t0\tn\tn"}), 1);
  call(error_, "of_setunattended", {Boolean(true)});
  DeclaredClass strings_;
  strings_.name = "t_loud_string";
  strings_.ancestor = "n_cst_string";
  strings_.scripts.push_back({"public function string of_globalreplace(string as_source, string as_old, string as_new)",
                              [](Script& s) {
                                Value r = s.call_ancestor("of_globalreplace", s.arg(1), s.arg(2), s.arg(3));
                                s.answer(String(std::string(r.str()) + "!"));
                              }});
  rt().declare_class(strings_);
  DeclaredClass names;
  names.name = "t_question_conversion";
  names.ancestor = "n_cst_conversion";
  names.scripts.push_back({"public function integer of_icon(string as_source, ref icon ae_icon)", [](Script& s) {
                             s.set_arg(2, EnumValue(enum_icon(), 3));
                             s.answer(Integer(1));
                           }});
  rt().declare_class(names);
  DeclaredClass store;
  store.name = "t_titled_ds";
  store.ancestor = "n_ds";
  store.scripts.push_back({"public function string getitemstring(long al_row, string as_column)", [](Script& s) {
                             Value v = s.call_ancestor("getitemstring", s.arg(1), s.arg(2));
                             s.answer(s.arg(2).str() == "msgtitle" ? String("Store's") : v);
                           }});
  rt().declare_class(store);
  set_var(error_, "inv_string", create("t_loud_string"));
  set_var(error_, "inv_conversion", create("t_question_conversion"));
  Value ds = create("t_titled_ds");
  call(ds, "__set_attribute_dataobject", {String("d_definedmessages")});
  call(ds, "importfile", {String(dir_.file("messages.txt"))});
  set_var(error_, "ids_messages", ds);
  EXPECT_EQ(message("m"), 1);
  EXPECT_EQ(field("is_title"), "Store's");
  EXPECT_EQ(field("is_text"), "a\tb!!!");  // each of the three replacements is the override's
  EXPECT_EQ(get(record(), "ie_icon").as_int16(), 3);

  DeclaredClass service;
  service.name = "t_counting_error";
  service.ancestor = "n_cst_error";
  auto processed = std::make_shared<int>(0);
  service.scripts.push_back({"protected function integer of_processmessage()", [processed](Script& s) {
                               ++*processed;
                               s.answer(s.call_ancestor("of_processmessage"));
                             }});
  service.scripts.push_back(
      {"public function integer of_message(string as_msgid, string as_msgparms[], string as_overridetitle)",
       [processed](Script& s) {
         *processed += 10;
         s.answer(s.call_ancestor("of_message", s.arg(1), s.arg(2), s.arg(3)));
       }});
  rt().declare_class(service);
  Value mine = create("t_counting_error");
  call(mine, "of_setunattended", {Boolean(true)});
  call(mine, "of_message", {String("m"), strings({})});
  EXPECT_EQ(*processed, 11);
  call(mine, "of_message", {String("x"), strings({}), String("")});
  EXPECT_EQ(*processed, 22);
}

// A mail text made by an override that names fewer recipients (or none) goes to
// the recipients named when the mail is sent, never past the end of the list.
TEST_F(ErrorMessageTest, TheRecipientsAreThoseNamedWhenTheMailIsSent) {
  std::string mbox = dir_.file("mail.mbox");
  settings({{"mail_mbox", mbox}});
  DeclaredClass fewer;
  fewer.name = "t_fewererror";
  fewer.ancestor = "n_cst_error";
  fewer.scripts.push_back({"protected function integer of_createnotifytext(ref string as_subject, ref string as_text)",
                           [](Script& s) {
                             s.set_arg(1, String("S"));
                             s.set_arg(2, String("T"));
                             Array who(kTypeString), where(kTypeString);
                             for (int i = 0; i < s.var("ii_keep").as_int16(); ++i) {
                               who.push_back(String("A"));
                               where.push_back(String("a@x.org"));
                             }
                             s.set("is_notifywho", ArrayValue(std::move(who)));
                             s.set("is_notifyaddress", ArrayValue(std::move(where)));
                             s.answer(Integer(1));
                           }});
  fewer.variables = {"public integer ii_keep"};
  rt().declare_class(fewer);
  Value error = create("t_fewererror");
  call(error, "of_setnotifyconnection", {create("mailsession")});
  for (int16_t keep : {1, 0}) {
    set_var(error, "ii_keep", Integer(keep));
    call(error, "of_setnotifywho", {strings({"A", "B", "C"}), strings({"a@x.org", "b@x.org", "c@x.org"})});
    EXPECT_EQ(call(error, "of_processnotify").as_int16(), keep);
  }
  EXPECT_NE(file(mbox).find("To: \"A\" <a@x.org>\n"), std::string::npos);
  EXPECT_EQ(file(mbox).find("b@x.org"), std::string::npos);
}

TEST_F(ErrorMessageTest, TheLogWritesNothingItCannotMakeAndCountsOnlyAKnownSuccess) {
  std::string log = dir_.file("errors.log");
  call(error_, "of_setlogfile", {String(log)});
  call(error_, "of_setunattended", {Boolean(true)});
  call(error_, "of_message", {String("T"), String("X")});
  EXPECT_EQ(call(error_, "of_processlog").as_int16(), 1);
  EXPECT_EQ(call(error_, "of_processlog").as_int16(), 1);
  std::string two = file(log);
  EXPECT_EQ(two.size() % 2, 0u);
  EXPECT_EQ(two.substr(0, two.size() / 2), two.substr(two.size() / 2));
  // A style the log does not know: nothing is written and the answer is -1.
  set_var(error_, "ii_logfilestyle", Integer(3));
  EXPECT_EQ(call(error_, "of_processlog").as_int16(), -1);
  EXPECT_EQ(file(log), two);
  set_var(error_, "ii_logfilestyle", Integer(1));
  // A blank log name creates no file service.
  Value filesrv = get(error_, "inv_filesrv");
  rt().destroy_object(filesrv.object());
  call(error_, "of_setlogfile", {String("   ")});
  EXPECT_EQ(call(error_, "of_processlog").as_int16(), -1);
  EXPECT_FALSE(is_valid(get(error_, "inv_filesrv")));
  // A write that answers nothing is no success.
  DeclaredClass mute;
  mute.name = "t_mutefilesrv";
  mute.ancestor = "nonvisualobject";
  mute.scripts.push_back(
      {"public function integer of_filewrite(string as_file, string as_text, boolean ab_append)",
       [](Script& s) { s.answer(Null(kTypeInteger)); }});
  rt().declare_class(mute);
  call(error_, "of_setlogfile", {String(log)});
  set_var(error_, "inv_filesrv", create("t_mutefilesrv"));
  EXPECT_EQ(call(error_, "of_processlog").as_int16(), -1);
}

// A pipe in place of the log file: the append fails at once instead of waiting
// for the pipe's other end (in a child with a time limit).
TEST_F(ErrorMessageTest, ALogThatIsAPipeFailsWithoutWaiting) {
  std::string log = dir_.file("errors.log");
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  call(error_, "of_setlogfile", {String(log)});
  call(error_, "of_setunattended", {Boolean(true)});
  call(error_, "of_message", {String("T"), String("X")});
  EXPECT_EQ(run_in_child([&] { return std::to_string(call(error_, "of_processlog").as_int16()); }), "-1");
}

}  // namespace
}  // namespace qmrt::testing

// The error service's settings: what a fresh service answers, what each setter
// accepts and refuses, the recipients' two lists, the mail connection by
// operating system, the destructor, and the two records' first values.
#include "host/runtime/array.h"
#include "host/runtime/operations.h"
#include "tests/app/app_fixture.h"

namespace qmrt::testing {
namespace {

// Each test gets its own n_cst_error object, made in SetUp, so setter calls in one test never
// reach the values another test reads.
class ErrorSettingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The service is created only after the base fixture's SetUp has run.
    error_ = create("n_cst_error");
  }
  // any_equal answers with an optional, and only an answer holding true counts as the same; a
  // false answer or an empty optional both count as different.
  bool same(const Value& a, const Value& b) { return any_equal(a, b) == std::optional<bool>(true); }
  // Builds a string-typed Array from the given texts, in order, and wraps it as a Value; the tests
  // pass these as arguments and, through Value::reference_to, as arrays that a getter fills.
  Value strings(std::vector<std::string> items) {
    Array a(kTypeString);
    for (auto& i : items) a.push_back(String(i));
    return ArrayValue(std::move(a));
  }
  // Reads an array Value back into texts in item order; the value must hold an array, because
  // array() is used without a check.
  std::vector<std::string> items(const Value& array) {
    std::vector<std::string> r;
    for (const Value& v : array.array()->items()) r.emplace_back(v.str());
    return r;
  }
  Value error_;
};

// Every getter is called on the untouched service, so this table is the state that the setter test
// below starts from.
TEST_F(ErrorSettingsTest, AFreshServiceAnswersItsInitialValues) {
  struct Case {
    const char* getter;
    Value expected;
  };
  const Case kCases[] = {
      {"of_getlogfile", String("errorlog.txt")},
      {"of_getlogseverity", Integer(32000)},
      {"of_getnotifyseverity", Integer(32000)},
      {"of_getlogfilestyle", Integer(1)},
      {"of_getnotifypretitle", String("Mail Notification - ")},
      {"of_getstyle", Integer(0)},
      {"of_gettimeout", Integer(0)},
      {"of_getbeep", Boolean(false)},
      {"of_getunattended", Boolean(false)},
      {"of_getuser", String("")},
  };
  // The getters take no arguments; the getter's name is streamed so that a failing row names
  // itself.
  for (const Case& c : kCases) EXPECT_TRUE(same(call(error_, c.getter), c.expected)) << c.getter;
  // The list starts with one item, so an empty list afterwards shows that of_getnotifywho replaced
  // the array's contents.
  Value names = strings({"x"});
  // The answer matches the number of names written back: 0 here, and 2 and 3 in the recipients
  // test.
  EXPECT_EQ(call(error_, "of_getnotifywho", {Value::reference_to(names)}).as_int16(), 0);
  EXPECT_TRUE(items(names).empty());
  // These instance variables are read directly: an empty message source text, no message store
  // object, and an inv_errorpass object that already exists.
  EXPECT_EQ(get(error_, "is_msgsrc").str(), "");
  EXPECT_TRUE(get(error_, "ids_messages").is_null());
  EXPECT_TRUE(is_valid(get(error_, "inv_errorpass")));
}

// A result of 1 means the value is kept and read back; -1 means the getter still answers what it
// did before the call. For example, of_setuser refuses "" and "   " but keeps " bob " and a lone
// tab.
TEST_F(ErrorSettingsTest, SettersKeepWhatTheyAcceptAndRefuseTheRest) {
  struct Case {
    const char* setter;
    const char* getter;
    Value value;
    int16_t result;
  };
  const Case kCases[] = {
      {"of_setstyle", "of_getstyle", Integer(1), 1},
      {"of_setstyle", "of_getstyle", Integer(2), -1},
      {"of_setstyle", "of_getstyle", Integer(-1), -1},
      {"of_setlogfilestyle", "of_getlogfilestyle", Integer(2), 1},
      {"of_setlogfilestyle", "of_getlogfilestyle", Integer(0), -1},
      {"of_setlogfilestyle", "of_getlogfilestyle", Integer(3), -1},
      {"of_settimeout", "of_gettimeout", Integer(0), 1},
      {"of_settimeout", "of_gettimeout", Integer(-1), -1},
      {"of_settimeout", "of_gettimeout", Integer(30), 1},
      {"of_setnotifyseverity", "of_getnotifyseverity", Integer(-5), 1},
      {"of_setlogseverity", "of_getlogseverity", Integer(0), 1},
      {"of_setuser", "of_getuser", String("   "), -1},
      {"of_setuser", "of_getuser", String(""), -1},
      {"of_setuser", "of_getuser", String(" bob "), 1},
      {"of_setuser", "of_getuser", String("\t"), 1},
      {"of_setlogfile", "of_getlogfile", String(""), 1},
      {"of_setbeep", "of_getbeep", Boolean(true), 1},
      {"of_setunattended", "of_getunattended", Boolean(true), 1},
      {"of_setnotifypretitle", "of_getnotifypretitle", String(""), 1},
  };
  // The rows run in order on one service, so each row's earlier value is whatever the rows before
  // it left; the refused of_setstyle 2 row expects the 1 kept by the row above it.
  for (const Case& c : kCases) {
    // The row's index is its pointer distance from the start of the table, which tells apart rows
    // for the same setter.
    SCOPED_TRACE(std::string(c.setter) + " " + std::to_string(&c - kCases));
    Value before = call(error_, c.getter);
    EXPECT_EQ(call(error_, c.setter, {c.value}).as_int16(), c.result);
    // For the of_settimeout -1 row the result is -1, so the getter must still answer the 0 set by
    // the row before.
    EXPECT_TRUE(same(call(error_, c.getter), c.result == 1 ? c.value : before));
    // Null is refused by every setter, and changes nothing.
    Value kept = call(error_, c.getter);
    // The null carries the type of the row's value, so each setter receives a null of its own
    // parameter type; this check also runs after refused rows.
    EXPECT_EQ(call(error_, c.setter, {Value::null_of(c.value.type())}).as_int16(), -1);
    EXPECT_TRUE(same(call(error_, c.getter), kept));
  }
}

TEST_F(ErrorSettingsTest, RecipientsAreTwoListsKeptAsGiven) {
  // Two names but one address: the two lists need not have the same length.
  EXPECT_EQ(call(error_, "of_setnotifywho", {strings({"ann", "bob"}), strings({"ann@x.org"})}).as_int16(), 1);
  Value names = strings({}), addresses = strings({});
  // Both arrays are filled through references, and the answer is the number of names, here 2.
  EXPECT_EQ(call(error_, "of_getnotifywho", {Value::reference_to(names), Value::reference_to(addresses)})
                .as_int16(),
            2);
  // Names and addresses come back in the order they were given.
  EXPECT_EQ(items(names), (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(items(addresses), (std::vector<std::string>{"ann@x.org"}));
  // The one-list form leaves every name without an address.
  EXPECT_EQ(call(error_, "of_setnotifywho", {strings({"a", "b", "c"})}).as_int16(), 1);
  EXPECT_EQ(call(error_, "of_getnotifywho", {Value::reference_to(names), Value::reference_to(addresses)})
                .as_int16(),
            3);
  EXPECT_EQ(items(names).size(), 3u);
  EXPECT_TRUE(items(addresses).empty());
}

TEST_F(ErrorSettingsTest, TheMailConnectionIsTakenOnWindowsOnly) {
  struct Case {
    nlohmann::json environment;
    int16_t result;
  };
  // os_type 0 and 1 are accepted and 3 and 5 are refused; os_type 1 is also refused once available
  // is false.
  const Case kCases[] = {
      {{{"os_type", 0}}, 1},
      {{{"os_type", 1}}, 1},
      {{{"os_type", 3}}, -1},
      {{{"os_type", 5}}, -1},
      {{{"os_type", 1}, {"available", false}}, -1},
  };
  // The class is looked up once; its type word types both the null connections and the real
  // session.
  Class* mail = rt().find_class("mailsession");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.environment.dump());
    settings({{"environment", c.environment}});
    // A null connection is taken like any other.
    EXPECT_EQ(call(error_, "of_setnotifyconnection", {Value::null_of(mail->type_word())}).as_int16(),
              c.result);
    // available is set back to true after every row, so the false from the last row does not carry
    // into the calls after the loop.
    settings({{"environment", {{"available", true}}}});
  }
  // A session object created directly in the runtime, apart from the service.
  Object* session = rt().create_object(mail);
  settings({{"environment", {{"os_type", 1}}}});
  EXPECT_EQ(call(error_, "of_setnotifyconnection", {ObjectValue(session, mail->type_word())}).as_int16(), 1);
  Value back = Value::null_of(mail->type_word());
  // The getter writes the kept connection into back by reference and answers 1.
  EXPECT_EQ(call(error_, "of_getnotifyconnection", {Value::reference_to(back)}).as_int16(), 1);
  EXPECT_EQ(back.object(), session);
  // The connection stays the caller's.
  rt().destroy_object(error_.object());
  EXPECT_TRUE(is_valid(session));
}

TEST_F(ErrorSettingsTest, TheDestructorEndsTheMessageStoreAndTheFileService) {
  start_application(rt());
  Value store = create("n_ds");
  // filesrv starts as a typed null, and f_setfilesrv gets it by reference together with true and
  // must return 0; the validity check at the end relies on filesrv then holding an object.
  Value filesrv = Value::null_of(rt().find_class("n_cst_filesrv")->type_word());
  std::vector<Value> args = {Value::reference_to(filesrv), Boolean(true)};
  ASSERT_EQ(rt().call_global(rt().find_class("f_setfilesrv"), args.data(), 2), 0);
  Object* o = error_.object();
  // The store and the file service are written straight into the service's variables by position,
  // without any setter, so only the destructor acts on them.
  o->vars[o->cls->variable_position("ids_messages")] = store;
  o->vars[o->cls->variable_position("inv_filesrv")] = filesrv;
  // Destruction answers true and leaves neither object valid.
  EXPECT_TRUE(rt().destroy_object(o));
  EXPECT_FALSE(is_valid(store));
  EXPECT_FALSE(is_valid(filesrv));
  // A fresh service destroys nothing.
  Value fresh = create("n_cst_error");
  EXPECT_TRUE(rt().destroy_object(fresh.object()));
}

TEST_F(ErrorSettingsTest, TheRecordsStartWithTheirDeclaredValues) {
  Value r = create("n_cst_errorattrib");
  // n_cst_errorattrib starts with ii_rc at -99, and every other member checked starts at zero,
  // false or empty.
  EXPECT_EQ(get(r, "ii_rc").as_int16(), -99);
  EXPECT_EQ(get(r, "ii_buttonclicked").as_int16(), 0);
  EXPECT_EQ(get(r, "ie_icon").as_int16(), 0);
  EXPECT_EQ(get(r, "ie_buttonstyle").as_int16(), 0);
  EXPECT_FALSE(get(r, "ib_print").as_bool());
  EXPECT_EQ(get(r, "is_text").str(), "");
  Value d = create("n_cst_dberrorattrib");
  EXPECT_EQ(get(d, "is_errormsg").str(), "");
  EXPECT_EQ(get(d, "il_sqldbcode").as_int32(), 0);
}

}  // namespace
}  // namespace qmrt::testing

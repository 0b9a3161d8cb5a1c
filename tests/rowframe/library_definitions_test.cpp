// The library's own Rowframe definitions, carried by the module: each is found by
// name with the columns, keys, update table and arguments the services rely on,
// and each retrieval runs against the tables it names.
#include <gtest/gtest.h>

#include "host/data/store/data_objects.h"
#include "host/data/store/definition_registry.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// One row of what a module definition must look like, compared field by field with what the
// registry returns.
struct Expected {
  const char* name;
  // Each column as "name coltype dbname [key] [update]".
  std::vector<std::string> columns;
  // Empty where the definition names no update table; with no arguments too, the definition must
  // carry no SQL.
  const char* update_table;
  // Argument names in declared order; each argument must also be of string type.
  std::vector<std::string> arguments;
  // Sort text as the definition holds it, for example "user_type D, description A"; empty where it
  // has none.
  const char* sort;
};

const Expected kLibrary[] = {
    {"d_definedmessages",
     {"msgid char(40) kv_kvmess.msgid key update", "msgtitle char(255) kv_kvmess.msgtitle update",
      "msgtext char(255) kv_kvmess.msgtext update", "msgicon char(12) kv_kvmess.msgicon update",
      "msgbutton char(17) kv_kvmess.msgbutton update",
      "msgdefaultbutton long kv_kvmess.msgdefaultbutton update",
      "msgseverity long kv_kvmess.msgseverity update", "msgprint char(1) kv_kvmess.msgprint update",
      "msguserinput char(1) kv_kvmess.msguserinput update"},
     "kv_kvmess",
     {},
     ""},
    {"d_messageprint",
     {"title char(255) title", "message char(5000) message", "comments char(5000) comments"},
     "",
     {},
     ""},
    {"d_dirattrib",
     {"filename char(260) filename", "lastwritedate date lastwritedate", "lastwritetime time lastwritetime",
      "filesize number filesize", "readonly number readonly", "hidden number hidden", "system number system",
      "subdirectory number subdirectory", "archive number archive", "drive number drive",
      "altfilename char(260) altfilename", "creationdate date creationdate", "creationtime time creationtime",
      "lastaccessdate date lastaccessdate", "extension char(260) extension",
      "sortfilename char(260) sortfilename", "filegroup number filegroup"},
     "",
     {},
     ""},
    {"d_mruservice",
     {"s_id char(50) s_id", "s_classname char(50) s_classname", "s_menuitemname char(50) s_menuitemname",
      "s_menuitemkey char(100) s_menuitemkey", "s_menuitemmhelp char(100) s_menuitemmhelp",
      "n_identity number n_identity"},
     "",
     {},
     ""},
    {"d_timerlist", {"index long index", "next_time datetime next_time"}, "", {}, ""},
    {"d_qelsecurity_applookup",
     {"application char(32) security_apps.application key update",
      "description char(64) security_apps.description update"},
     "security_apps",
     {"app"},
     ""},
    {"d_qelsecurity_userlookup",
     {"user_type long security_users.user_type update",
      "description char(32) security_users.description update",
      "priority long security_users.priority update", "name char(16) security_users.name key update"},
     "security_users",
     {"name"},
     "user_type D, description A"},
    {"d_qelsecurity_grouplookup",
     {"group_name char(16) security_groupings.group_name key update",
      "description char(32) security_users.description",
      "user_name char(16) security_groupings.user_name key update"},
     "security_groupings",
     {"username"},
     ""},
    {"d_qelsecurity_groupverify",
     {"group_name char(16) security_users.name key"},
     "security_users",
     {"name"},
     ""},
    {"d_qelsecurity_controllist",
     {"window char(64) security_info.window", "control char(64) security_info.control",
      "status char(1) security_info.status", "priority long security_users.priority"},
     "",
     {"appname", "winname", "username"},
     "control A, priority A"},
    {"d_qelsecurity_allcontrollist",
     {"window char(64) security_info.window", "control char(64) security_info.control",
      "status char(1) security_info.status", "priority long security_users.priority"},
     "",
     {"appname", "username"},
     "control A, priority A"},
    {"d_qelsecurity_templateupdate",
     {"application char(32) security_template.application key update",
      "window char(64) security_template.window key update",
      "control char(128) security_template.control key update",
      "object_type char(24) security_template.object_type update",
      "description char(254) security_template.description update"},
     "security_template",
     {"app", "window"},
     ""},
};

TEST_F(RuntimeTest, TheLibrarysDefinitionsHaveTheirColumnsKeysAndArguments) {
  auto& registry = rt().service<data::DefinitionRegistry>();
  for (const auto& e : kLibrary) {
    std::string error;
    // A null result comes with the reason in error, which the assertion prints before skipping the
    // rest of this entry.
    auto d = registry.find(e.name, &error);
    ASSERT_TRUE(d) << e.name << ": " << error;
    std::vector<std::string> columns;
    // Builds each column in the same "name coltype dbname [key] [update]" text as kLibrary, so a
    // mismatch shows up as a readable vector difference.
    for (const auto& c : d->columns)
      columns.push_back(c.name + " " + c.type.text() + " " + c.dbname + (c.key ? " key" : "") +
                        (c.updatable ? " update" : ""));
    EXPECT_EQ(columns, e.columns) << e.name;
    EXPECT_EQ(d->update_table, e.update_table) << e.name;
    std::vector<std::string> args;
    for (const auto& a : d->arguments) {
      args.push_back(a.name);
      EXPECT_EQ(a.type, data::ArgumentType::kString) << e.name;
    }
    EXPECT_EQ(args, e.arguments) << e.name;
    EXPECT_EQ(d->sort, e.sort) << e.name;
    // SQL is empty exactly where there is neither an update table nor an argument:
    // d_qelsecurity_controllist has arguments but no update table, so it must still carry SQL.
    EXPECT_EQ(d->sql.empty(), e.update_table == std::string() && e.arguments.empty()) << e.name;
  }
  EXPECT_EQ(data::module_definition_names().size(), std::size(kLibrary));
}

// Connects one transaction object, creates every table the library's retrievals name, seeds them
// and commits; each test then binds stores to that one transaction.
class LibraryRetrievalTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    tr = create("n_tr");
    // of_connect reports success as 0; nothing below can run without a connection.
    ASSERT_EQ(call(tr, "of_connect").as_int16(), 0);
    // Each statement runs on its own, so a failure names the statement and the server's error
    // text.
    for (const char* sql : {
             "CREATE TABLE kv_kvmess (msgid VARCHAR(40) PRIMARY KEY, msgtitle VARCHAR(255), msgtext "
             "VARCHAR(255), "
             "msgicon VARCHAR(12), msgbutton VARCHAR(17), msgdefaultbutton INTEGER, msgseverity INTEGER, "
             "msgprint CHAR(1), msguserinput CHAR(1))",
             "CREATE TABLE security_apps (application VARCHAR(32) PRIMARY KEY, description VARCHAR(64))",
             "CREATE TABLE security_users (name VARCHAR(16) PRIMARY KEY, description VARCHAR(32), priority "
             "INTEGER, "
             "user_type INTEGER)",
             "CREATE TABLE security_groupings (group_name VARCHAR(16), user_name VARCHAR(16), "
             "PRIMARY KEY (group_name, user_name))",
             "CREATE TABLE security_info (application VARCHAR(32), window VARCHAR(64), control VARCHAR(64), "
             "user_name VARCHAR(16), status CHAR(1))",
             "CREATE TABLE security_template (application VARCHAR(32), window VARCHAR(64), control "
             "VARCHAR(128), "
             "object_type VARCHAR(24), description VARCHAR(254), PRIMARY KEY (application, window, control))",
             "INSERT INTO kv_kvmess VALUES ('qel_a', 'T', 'Text %s', 'information!', 'ok!', 1, 0, 'n', 'N')",
             "INSERT INTO security_apps VALUES ('app', 'The app')",
             "INSERT INTO security_users VALUES ('ann', 'Ann', 5, 0), ('staff', 'Staff', 1, 1)",
             "INSERT INTO security_groupings VALUES ('staff', 'ann')",
             "INSERT INTO security_info VALUES ('app', 'w_main', 'cb_ok', 'ann', 'D'), "
             "('app', 'w_main', 'cb_ok', 'staff', 'E'), ('app', 'w_other', 'cb_x', 'ann', 'I')",
         })
      ASSERT_EQ(call(tr, "executeimmediate", {String(sql)}).as_int16(), 0)
          << sql << get(tr, "sqlerrtext").str();
    // Commits the schema and seed rows before any test uses the transaction.
    call(tr, "of_commit");
  }
  void TearDown() override {
    // The transaction value came from the runtime, so it is released before the base class tears
    // the runtime down.
    tr = Value();  // before the runtime goes
    RuntimeTest::TearDown();
  }
  // Binds a new n_ds to the named definition and then to the shared transaction; its saves stay
  // uncommitted until of_commit is called on tr.
  Value store(const char* name) {
    Value ds = create("n_ds");
    call(ds, "__set_attribute_dataobject", {String(name)});
    call(ds, "of_settransobject", {tr});
    return ds;
  }
  Value tr;
};

// Arguments go in the order the definition declares them. For example, allcontrollist for ("app",
// "ann") matches ann's two security_info rows; sorted by control, "cb_ok" comes before "cb_x", so
// the first window is "w_main".
TEST_F(LibraryRetrievalTest, EachRetrievalRunsWithItsArgumentsInOrder) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    // Expected row count; 0 also covers a store that finds nothing, as with the empty
    // security_template.
    int32_t rows;
    // Null where the case checks only the row count and no value of the first row.
    const char* column;
    const char* first;
  };
  const Case kCases[] = {
      {"d_definedmessages", {}, 1, "msgtext", "Text %s"},
      {"d_qelsecurity_applookup", {String("app")}, 1, "description", "The app"},
      {"d_qelsecurity_userlookup", {String("ann")}, 1, "priority", "5"},
      {"d_qelsecurity_grouplookup", {String("ann")}, 1, "description", "Staff"},
      {"d_qelsecurity_groupverify", {String("staff")}, 1, "group_name", "staff"},
      {"d_qelsecurity_groupverify", {String("ann")}, 0, nullptr, nullptr},
      {"d_qelsecurity_controllist", {String("app"), String("w_main"), String("staff")}, 1, "status", "E"},
      {"d_qelsecurity_allcontrollist", {String("app"), String("ann")}, 2, "window", "w_main"},
      {"d_qelsecurity_templateupdate", {String("app"), String("w_main")}, 0, nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    Value ds = store(c.name);
    EXPECT_EQ(call(ds, "retrieve", c.args).as_int32(), c.rows)
        << c.name << ": " << get(tr, "sqlerrtext").str();
    // Row 1 exists only when rows is nonzero, so the value check is skipped for the zero-row
    // cases.
    if (c.column) {
      EXPECT_EQ(call(ds, "getitemstring", {Long(1), String(c.column)}).str(), c.first) << c.name;
    }
  }
}

TEST_F(LibraryRetrievalTest, TemplateRowsImportedAsTextAreSavedByTheirKey) {
  Value ds = store("d_qelsecurity_templateupdate");
  // Imported fields fill columns in definition order: application, window, control, object_type,
  // description. The key is (app, w_main, cb_ok).
  ASSERT_EQ(call(ds, "importstring", {String("app\tw_main\tcb_ok\tCommandButton\tOK")}).as_int32(), 1);
  // The imported row is new, so this save inserts it.
  EXPECT_EQ(call(ds, "update").as_int16(), 1) << get(tr, "sqlerrtext").str();
  call(tr, "of_commit");
  Value again = store("d_qelsecurity_templateupdate");
  // A fresh store retrieves the committed row by its two arguments; the control key column is not
  // an argument.
  ASSERT_EQ(call(again, "retrieve", {String("app"), String("w_main")}).as_int32(), 1);
  call(again, "setitem", {Long(1), String("description"), String("Confirm")});
  // The changed description is saved against that row by its key columns.
  EXPECT_EQ(call(again, "update").as_int16(), 1) << get(tr, "sqlerrtext").str();
  call(again, "deleterow", {Long(1)});
  // The deletion is saved as well; the final retrieve of 0 rows shows it was committed.
  EXPECT_EQ(call(again, "update").as_int16(), 1) << get(tr, "sqlerrtext").str();
  call(tr, "of_commit");
  EXPECT_EQ(
      call(store("d_qelsecurity_templateupdate"), "retrieve", {String("app"), String("w_main")}).as_int32(),
      0);
}

TEST_F(LibraryRetrievalTest, MessagesLoadFromATableOrAFileInTheSameColumns) {
  // Holds messages.txt for this test only.
  TempDir dir;
  {
    std::FILE* f = std::fopen(dir.file("messages.txt").c_str(), "w");
    // Nine tab-separated fields in column order: msgbutton is the fifth ("okcancel!") and
    // msgseverity the seventh (5), as checked below.
    std::fputs("qel_b\tTitle\tLine~r~n%s\tstopsign!\tokcancel!\t2\t5\ty\tn\n", f);
    std::fclose(f);
  }
  Value ds = store("d_definedmessages");
  EXPECT_EQ(call(ds, "retrieve").as_int32(), 1);
  // Clears the retrieved "qel_a" row, so the imported row becomes row 1 and the import returns 1.
  call(ds, "reset");
  EXPECT_EQ(call(ds, "importfile", {String(dir.file("messages.txt"))}).as_int32(), 1);
  EXPECT_EQ(call(ds, "getitemnumber", {Long(1), String("msgseverity")}).as_double(), 5.0);
  EXPECT_EQ(call(ds, "getitemstring", {Long(1), String("msgbutton")}).str(), "okcancel!");
}

}  // namespace
}  // namespace qmrt::testing

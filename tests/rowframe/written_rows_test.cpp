// What a save learns of the rows it writes, in the modes that compare retrieved
// values on the server: what a default, a trigger (before the write, after it,
// sending the row to another table), a rule or a view made of a row the store
// inserted or updated is what its next save finds, whatever the column's type
// (one without a binary form too) and the session's settings; learning never
// makes a save fail, and a row the store cannot learn is refused alone at its
// next save, saying so; it costs a fixed number of bytes a row. On both
// engines, in every mode, the store's flags follow a rollback of the
// application's transaction to one of its savepoints.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <tuple>

#include "tests/rowframe/server_trace.h"
#include "tests/rowframe/stored_values.h"

namespace qmrt::data {
namespace {

// A road of rows through a comparing save: another client stores some rows,
// the store retrieves them and inserts others in one save, then saves one of
// them (the note set; in key_and_modified its v too) after another client
// changed it or not.
struct Written {
  enum Role : uint8_t {
    kOwner,          // the table's
    kRefusedAsRole,  // the test's role makes the insert refused first, the owner the rest
    kAsRole,         // the test's role throughout
  };
  enum Save : uint8_t {
    kOnce,
    kTwice,         // saved once before another client changes it or not
    kNotKnown,      // refused whatever another client did, saying why (`refusal`)
    kPendingByKey,  // inserted by a store that compared nothing, then changed to compare
  };
  const char* what;
  const char* server_type;  // of column v
  const char* coltype;      // the store's column v
  const char* setup;        // run once on the new table "@" as its owner; "{role}" is the test's role
  std::vector<const char*> stored;                                  // "id, v, note" (SQL)
  std::vector<std::tuple<int, const char*, const char*>> inserted;  // id, v (null: left out), note
  int row;                  // the id of the row saved
  const char* change;       // what another client sets of it (SQL)
  const char* before = "";  // the store's session's statements before its retrieve
  const char* between = ""; // and before it saves the row
  Save save = kOnce;
  Role role = kOwner;
  const char* refused = nullptr;  // v of a row whose insert is refused first
  const char* update = "@";       // the store's table
  bool touch = true;              // key_and_modified sets v to what it holds, so that it compares it
  const char* refusal = "the store does not know what the server holds for it";  // where kNotKnown
};


// Each road in both modes that compare, another client changing the row or
// not: saved, or refused ("Row changed", nothing written), or refused alone
// where the store cannot learn the row, saying so.
TEST_F(StoredValuesTest, OnTheServerASaveFindsWhatTheServerMadeOfTheRowsTheStoreWrote) {
  if (!server) GTEST_SKIP() << "the server's roads";
  // The row of the store whose id is `id`; 0 where none is.
  auto row_of = [&](int id) -> int64_t {
    for (int64_t r = 1; r <= ds.row_count(); ++r)
      if (text(r, 1) == std::to_string(id)) return r;
    return 0;
  };
  auto road = [&](const Written& c, const std::string& t, const std::string& role, const char* where,
                  bool changing) {
    const bool modified = std::string(where) == "key_and_modified";
    const std::string table = written_sql(c.update, t, role);
    exec("RESET ROLE; RESET ALL");
    exec("DELETE FROM " + t, other.get());
    for (const char* s : c.stored) exec("INSERT INTO " + t + " VALUES (" + std::string(s) + ")", other.get());
    if (*c.before) exec(c.before);
    use(table, c.coltype, where);
    const auto comparing = def;
    if (c.save == Written::kPendingByKey) use(table, c.coltype, "key");
    if (c.role == Written::kAsRole) exec("SET ROLE " + role);
    ASSERT_EQ(retrieve(), static_cast<int64_t>(c.stored.size())) << out.text;
    if (c.refused) {
      if (c.role == Written::kRefusedAsRole) exec("SET ROLE " + role);
      const int64_t r = ds.insert_row(0);
      ASSERT_EQ(r, static_cast<int64_t>(c.stored.size()) + 1);
      set(r, "99", 1);
      set(r, c.refused);
      set(r, "x", 3);
      ASSERT_EQ(update(), -1);
      if (c.role == Written::kRefusedAsRole) exec("RESET ROLE");
      ASSERT_EQ(retrieve(), static_cast<int64_t>(c.stored.size())) << out.text;
    }
    for (const auto& [id, v, note] : c.inserted) {
      const int64_t r = ds.insert_row(0);
      ASSERT_GT(r, 0);
      set(r, std::to_string(id), 1);
      if (v) set(r, v);
      set(r, note, 3);
    }
    if (c.save == Written::kPendingByKey) {
      ASSERT_EQ(ds.change_definition(comparing), 1);
    }
    if (!c.inserted.empty()) {
      ASSERT_EQ(update(), 1) << out.text;
    }
    if (*c.between) exec(c.between);
    const int64_t r = row_of(c.row);
    ASSERT_GT(r, 0);
    if (c.save == Written::kTwice) {
      if (modified && c.touch) set_same(r, 2);
      set(r, "s1", 3);
      ASSERT_EQ(update(), 1) << out.text;
    }
    const std::string rows = "SELECT id, v, note FROM " + t + " ORDER BY id";
    const auto was = testing::query_rows(*other, rows);
    if (changing) exec("UPDATE " + t + " SET " + c.change + " WHERE id = " + std::to_string(c.row), other.get());
    const auto then = testing::query_rows(*other, rows);
    if (modified && c.touch) set_same(r, 2);
    set(r, "ours", 3);
    const int answer = update();
    const auto now = testing::query_rows(*other, rows);
    if (c.save == Written::kNotKnown) {
      EXPECT_EQ(answer, -1);
      EXPECT_NE(out.text.find(c.refusal), std::string::npos) << out.text;
      EXPECT_EQ(now, then);
    } else if (changing && (!modified || c.touch)) {
      EXPECT_EQ(answer, -1);
      EXPECT_EQ(out.text, kRowChanged);
      EXPECT_EQ(out.rows, 0);
      EXPECT_NE(was, then) << "the other client's change changes nothing";
      EXPECT_EQ(now, then);
    } else {
      EXPECT_EQ(answer, 1) << out.text;
      EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " WHERE id = " + std::to_string(c.row)),
                std::vector<std::string>{"ours"});
    }
  };
  const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
  // Types without a binary form, of an extension and the server's own.
  exec("DROP EXTENSION IF EXISTS isn CASCADE");
  exec("CREATE EXTENSION isn SCHEMA " + schema);
  exec("CREATE DOMAIN book AS isbn13; CREATE TYPE isbned AS (i isbn13, n int); "
       "CREATE TYPE isbned_at AS (i isbn13, t timestamptz); CREATE TYPE mb AS (m money, b bytea)");
  const char* route =
      "CREATE TABLE @_archive () INHERITS (@); CREATE FUNCTION @_route() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN IF NEW.v LIKE 'arch%' THEN INSERT INTO @_archive VALUES (NEW.*); RETURN NULL; END IF; "
      "RETURN NEW; END$$; CREATE TRIGGER route BEFORE INSERT ON @ FOR EACH ROW EXECUTE FUNCTION @_route()";
  const char* hides =
      "ALTER TABLE @ ENABLE ROW LEVEL SECURITY; CREATE POLICY @_see ON @ FOR SELECT USING (v <> 'hidden'); "
      "CREATE POLICY @_add ON @ FOR INSERT WITH CHECK (true); CREATE POLICY @_set ON @ FOR UPDATE USING (true); "
      "GRANT SELECT, INSERT, UPDATE ON @ TO {role}";
  const std::vector<Written> roads = {
      // A row a trigger sends to a table the update table shows, after
      // another insert of the same save, and alone.
      {"routed away after another insert", "TEXT", "char(20)", route, {},
       {{1, "live", "n1"}, {2, "archived", "n2"}}, 2, "v = 'live', note = 'n1'"},
      {"routed away alone", "TEXT", "char(20)", route, {}, {{2, "archived", "n2"}}, 2, "v = 'live'"},
      // Refused inserts, and a policy that hides a row.
      {"after an insert the role may not make", "TEXT", "char(10)", "GRANT SELECT, UPDATE, DELETE ON @ TO {role}", {},
       {{11, "a", "n"}}, 11, "v = 'b'", "", "", Written::kOnce, Written::kRefusedAsRole, "x"},
      {"after an insert a policy refused", "TEXT", "char(10)",
       "ALTER TABLE @ ENABLE ROW LEVEL SECURITY; CREATE POLICY @_all ON @ USING (true) WITH CHECK (v <> 'bad'); "
       "GRANT SELECT, INSERT, UPDATE ON @ TO {role}",
       {}, {{11, "a", "n"}}, 11, "v = 'b'", "", "", Written::kOnce, Written::kAsRole, "bad"},
      {"a readable row beside one a policy hides", "TEXT", "char(10)", hides, {"10, 'a', 'n'"},
       {{1, "a", "n"}, {2, "hidden", "n"}, {3, "b", "n"}}, 1, "v = 'c'", "", "", Written::kOnce, Written::kAsRole},
      {"a retrieved row beside one a policy hides", "TEXT", "char(10)", hides, {"10, 'a', 'n'"},
       {{1, "a", "n"}, {2, "hidden", "n"}, {3, "b", "n"}}, 10, "v = 'c'", "", "", Written::kOnce, Written::kAsRole},
      {"the row a policy hides", "TEXT", "char(10)", hides, {"10, 'a', 'n'"},
       {{1, "a", "n"}, {2, "hidden", "n"}, {3, "b", "n"}}, 2, "v = 'c'", "", "", Written::kNotKnown,
       Written::kAsRole},
      // Types without a binary form.
      {"isbn13", "isbn13", "char(30)", "", {}, {{1, "978-0-306-40615-7", "n"}}, 1, "v = '978-1-4028-9462-6'"},
      {"isbn13, retrieved", "isbn13", "char(30)", "", {"1, '978-0-306-40615-7', 'n'"}, {}, 1,
       "v = '978-1-4028-9462-6'"},
      {"isbn13 left null", "isbn13", "char(30)", "", {}, {{1, nullptr, "n"}}, 1, "v = '978-1-4028-9462-6'"},
      {"aclitem", "aclitem", "char(30)", "", {}, {{1, "qel=r/qel", "n"}}, 1, "v = 'qel=w/qel'"},
      {"a domain over isbn13", "book", "char(30)", "", {}, {{1, "978-0-306-40615-7", "n"}}, 1,
       "v = '978-1-4028-9462-6'"},
      {"a composite of isbn13", "isbned", "char(60)", "", {}, {{1, "(978-0-306-40615-7,1)", "n"}}, 1,
       "v = ROW('978-0-306-40615-7', 2)"},
      {"a composite of isbn13, retrieved", "isbned", "char(60)", "", {"1, ROW('978-0-306-40615-7', 1), 'n'"}, {},
       1, "v = ROW('978-0-306-40615-7', 2)"},
      // Its text, which the time zone prints: where the zone changed since,
      // the store cannot tell, and says so.
      {"a composite of isbn13 and an instant", "isbned_at", "char(60)", "", {},
       {{1, "(978-0-306-40615-7,\"2031-01-02 10:00:00+00\")", "n"}}, 1,
       "v = ROW('978-0-306-40615-7', '2031-01-02 10:00:01+00')", "SET TimeZone = 'UTC'"},
      {"a composite of isbn13 and an instant, another time zone", "isbned_at", "char(60)", "", {},
       {{1, "(978-0-306-40615-7,\"2031-01-02 10:00:00+00\")", "n"}}, 1,
       "v = ROW('978-0-306-40615-7', '2031-01-02 10:00:01+00')", "SET TimeZone = 'UTC'",
       "SET TimeZone = 'Europe/Paris'", Written::kNotKnown, Written::kOwner, nullptr, "@", true,
       "the session prints it otherwise than when the store wrote it"},
      // Rules and views.
      {"a view with an insert rule", "TEXT", "char(10)",
       "CREATE VIEW @_v AS SELECT * FROM @; "
       "CREATE RULE @_add AS ON INSERT TO @_v DO INSTEAD INSERT INTO @ VALUES (NEW.id, NEW.v, NEW.note)",
       {}, {{1, "a", "n"}}, 1, "v = 'b'", "", "", Written::kOnce, Written::kOwner, nullptr, "@_v"},
      {"a view with an instead-of trigger that changes the row", "TEXT", "char(10)",
       "CREATE VIEW @_v AS SELECT * FROM @; CREATE FUNCTION @_add() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN INSERT INTO @ VALUES (NEW.id, upper(NEW.v), NEW.note); RETURN NEW; END$$; "
       "CREATE TRIGGER add INSTEAD OF INSERT ON @_v FOR EACH ROW EXECUTE FUNCTION @_add()",
       {}, {{1, "a", "n"}}, 1, "v = 'b'", "", "", Written::kOnce, Written::kOwner, nullptr, "@_v"},
      // Triggers after the insert, and before each update.
      {"a trigger after the insert", "TEXT", "char(10)",
       "CREATE FUNCTION @_after() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN UPDATE @ SET v = v || '!' WHERE id = NEW.id; RETURN NULL; END$$; "
       "CREATE TRIGGER after AFTER INSERT ON @ FOR EACH ROW EXECUTE FUNCTION @_after()",
       {}, {{1, "a", "n"}}, 1, "v = 'b'"},
      {"a trigger that stamps each update, retrieved", "TEXT", "char(10)",
       "CREATE FUNCTION @_stamp() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.v := OLD.v || '+'; "
       "RETURN NEW; END$$; CREATE TRIGGER stamp BEFORE UPDATE ON @ FOR EACH ROW EXECUTE FUNCTION @_stamp()",
       {"1, 'a', 'n'"}, {}, 1, "v = 'b'", "", "", Written::kTwice},
      {"a trigger that stamps each update, inserted", "TEXT", "char(10)",
       "CREATE FUNCTION @_stamp() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.v := OLD.v || '+'; "
       "RETURN NEW; END$$; CREATE TRIGGER stamp BEFORE UPDATE ON @ FOR EACH ROW EXECUTE FUNCTION @_stamp()",
       {}, {{1, "a", "n"}}, 1, "v = 'b'", "", "", Written::kTwice},
      // Settings the retrieve printed by.
      {"dates in an array, day first, NULL a text", "DATE[]", "char(60)", "", {"1, '{2031-01-02,NULL}', 'n'"}, {},
       1, "v = '{2031-01-03,NULL}'", "SET DateStyle = 'SQL, DMY'; SET array_nulls = off", "", Written::kOnce,
       Written::kOwner, nullptr, "@", false},
      {"time stamps in an array, Postgres style, NULL a text", "TIMESTAMP[]", "char(60)", "",
       {"1, '{\"2031-01-02 10:00:00\",NULL}', 'n'"}, {}, 1, "v = '{\"2031-01-02 10:00:01\",NULL}'",
       "SET DateStyle = 'Postgres, MDY'; SET array_nulls = off", "", Written::kOnce, Written::kOwner, nullptr, "@",
       false},
      {"intervals in an array, verbose, NULL a text", "INTERVAL[]", "char(60)", "", {"1, '{\"1 day\",NULL}', 'n'"},
       {}, 1, "v = '{\"2 days\",NULL}'", "SET IntervalStyle = postgres_verbose; SET array_nulls = off", "",
       Written::kOnce, Written::kOwner, nullptr, "@", false},
      {"a composite of money and bytea, escaped, then hex", "mb", "char(60)", "", {"1, ROW(12.5, '\\x0001'), 'n'"},
       {}, 1, "v = ROW(12.5, '\\x0002')", "SET bytea_output = escape", "SET bytea_output = hex"},
      {"byte arrays escaped, then hex, NULL a text", "BYTEA[]", "char(60)", "",
       {"1, '{\"\\\\x0001\",NULL}', 'n'"}, {}, 1, "v = '{\"\\\\x0002\",NULL}'",
       "SET array_nulls = off; SET bytea_output = escape", "SET bytea_output = hex", Written::kOnce,
       Written::kOwner, nullptr, "@", false},
      // A definition that comes to compare with an insert pending.
      {"inserted as by the key, a column left to its default", "TEXT", "char(10)",
       "ALTER TABLE @ ALTER v SET DEFAULT 'new'", {}, {{1, nullptr, "n"}}, 1, "v = NULL", "", "",
       Written::kPendingByKey},
  };
  const std::string role = make_role("writer", false);
  int number = 0;
  for (const Written& c : roads) {
    exec("RESET ROLE; RESET ALL");
    const std::string t = make_table(++number, "", c.server_type);
    if (*c.setup) exec(written_sql(c.setup, t, role));
    for (const char* where : {"key_and_updatable", "key_and_modified"}) {
      for (bool changing : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", " + where + (changing ? ", changed by another client" : ""));
        road(c, t, role, where, changing);
      }
    }
  }
  exec("RESET ROLE; RESET ALL");
  exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// A save is refused exactly when another client changed a value it compares
// since the store read or wrote it: the next save compares a column with
// what this one wrote there or compared and found unchanged, and any other
// with what the store knew of it before, never with what the server holds
// of it now; the learning asks for nothing else (a role that may not read a
// column saves twice), and what it keeps holds every digit whatever the
// session's float digits, for a type without a binary form too.
TEST_F(StoredValuesTest, OnTheServerASaveComparesWhatItWroteOrFoundUnchangedAndWhatTheStoreKnewOfTheRest) {
  if (!server) GTEST_SKIP() << "the server's roads";
  const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
  exec("DROP EXTENSION IF EXISTS isn CASCADE");
  exec("CREATE EXTENSION isn SCHEMA " + schema);
  exec("CREATE TYPE ct AS (i isbn13, f float8)");
  const char* reader =
      "GRANT SELECT (id, v), INSERT, UPDATE ON @ TO {role}; CREATE VIEW @_r AS SELECT * FROM @; "
      "GRANT SELECT ON @_r TO {role}";
  const char* other_note = "other UPDATE @ SET note = 'other'";
  const char* changed_tenth = "other UPDATE @ SET v = '(978-0-306-40615-7,0.10000000000000002)'";
  const char* sum = "set 1 v (978-0-306-40615-7,0.30000000000000004)";
  const char* changed_sum = "other UPDATE @ SET v = '(978-0-306-40615-7,0.3)' WHERE id = 1";
  const std::vector<Learnt> roads = {
      // Another client's note, before a save that does not compare it.
      {"a retrieved row", "TEXT", "char(10)", "", {"1, 'a', 'x'"}, "",
       {other_note, "set 1 v mine", "save", "set 1 note mine", "save"},
       {"changed changed", "1|a|other"}, {"1 changed", "1|mine|other"}},
      {"a retrieved row nobody changed", "TEXT", "char(10)", "", {"1, 'a', 'x'"}, "",
       {"set 1 v mine", "save", "set 1 note mine", "save"}, {"1 1", "1|mine|mine"}, {"1 1", "1|mine|mine"}},
      {"a row the store inserted", "TEXT", "char(10)", "", {}, "",
       {"insert 1", "set 1 v a", "set 1 note x", "save", other_note, "set 1 v mine", "save", "set 1 note mine", "save"},
       {"1 changed changed", "1|a|other"}, {"1 1 changed", "1|mine|other"}},
      {"two rows in one save", "TEXT", "char(10)", "", {"1, 'a', 'x'", "2, 'b', 'y'"}, "",
       {other_note, "set 1 v m1", "set 2 v m2", "save", "set 1 note n1", "set 2 note n2", "save"},
       {"changed changed", "1|a|other;2|b|other"}, {"1 changed", "1|m1|other;2|m2|other"}},
      {"both saves in one transaction", "TEXT", "char(10)", "", {"1, 'a', 'x'"}, "",
       {other_note, "begin", "set 1 v mine", "save", "set 1 note mine", "save", "commit"},
       {"changed changed", "1|a|other"}, {"1 changed", "1|mine|other"}},
      // A trigger of the save's own that changes a column the save neither
      // wrote nor compared: that column's next save cannot tell it from
      // another client's change, and is refused.
      {"a trigger that stamps the note at each update", "TEXT", "char(10)",
       "CREATE FUNCTION @_stamp() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.note := OLD.note || '+'; "
       "RETURN NEW; END$$; CREATE TRIGGER stamp BEFORE UPDATE ON @ FOR EACH ROW EXECUTE FUNCTION @_stamp()",
       {"1, 'a', 'x'"}, "", {"set 1 v mine", "save", "set 1 note mine", "save"}, {"1 1", "1|mine|x++"},
       {"1 changed", "1|mine|x+"}},
      // A role that may read the key and v alone, and retrieves through a view.
      {"a role that may not read the note", "TEXT", "char(10)", reader, {"1, 'a', 'x'"}, "SET ROLE {role}",
       {"set 1 v m1", "save", "set 1 v m2", "save"}, {}, {"1 1", "1|m2|x"}, "@_r"},
      {"a role that may not read the note, another client's v", "TEXT", "char(10)", reader, {"1, 'a', 'x'"},
       "SET ROLE {role}", {"set 1 v m1", "save", "other UPDATE @ SET v = 'o'", "set 1 v m2", "save"}, {},
       {"1 changed", "1|o|x"}, "@_r"},
      {"a row that role inserted beside one it saves", "TEXT", "char(10)", reader, {"1, 'a', 'x'"}, "SET ROLE {role}",
       {"insert 2", "set 2 v b", "set 2 note y", "set 1 v m1", "save", "set 1 v m2", "set 2 v c", "save"}, {},
       {"1 1", "1|m2|x;2|c|y"}, "@_r"},
      // A composite without a binary form holding a float, the session
      // printing floats rounded (0 digits) or whole (1, 3).
      {"inserted at 0 digits, then changed in its last digit", "ct", "char(60)", "", {}, "SET extra_float_digits = 0",
       {"insert 1", "set 1 v (978-0-306-40615-7,0.1)", "set 1 note x", "save", changed_tenth,
        "set 1 v (978-0-306-40615-7,0.5)", "save"},
       {"1 changed", "1|(978-0-306-40615-7,0.10000000000000002)|x"},
       {"1 changed", "1|(978-0-306-40615-7,0.10000000000000002)|x"}},
      // What the session prints by is its own again after the save, in the
      // application's transaction too.
      {"inserted in the application's transaction, its own settings", "ct", "char(60)", "", {},
       "SET DateStyle = 'SQL, DMY'; SET IntervalStyle = sql_standard; SET bytea_output = escape",
       {"begin", "store SET LOCAL extra_float_digits = -2", "insert 1", sum, "set 1 note x", "save",
        "show extra_float_digits -2", "show DateStyle SQL, DMY", "show IntervalStyle sql_standard",
        "show bytea_output escape", "commit", "show extra_float_digits 1", "insert 2",
        "set 2 v (978-0-306-40615-7,0.30000000000000004)", "set 2 note y", "save",
        "show extra_float_digits 1", "show DateStyle SQL, DMY", changed_sum, sum, "set 1 note z", "save"},
       {"1 1 changed", "1|(978-0-306-40615-7,0.3)|x;2|(978-0-306-40615-7,0.30000000000000004)|y"},
       {"1 1 changed", "1|(978-0-306-40615-7,0.3)|x;2|(978-0-306-40615-7,0.30000000000000004)|y"}},
      {"inserted at 1 digit, then changed in its last digit", "ct", "char(60)", "", {}, "SET extra_float_digits = 1",
       {"insert 1", "set 1 v (978-0-306-40615-7,0.1)", "set 1 note x", "save", changed_tenth,
        "set 1 v (978-0-306-40615-7,0.5)", "save"},
       {"1 changed", "1|(978-0-306-40615-7,0.10000000000000002)|x"},
       {"1 changed", "1|(978-0-306-40615-7,0.10000000000000002)|x"}},
      {"retrieved at 0 digits, saved, then changed", "ct", "char(60)", "", {"1, '(978-0-306-40615-7,0.1)', 'x'"},
       "SET extra_float_digits = 0",
       {"set 1 note n", "save", changed_tenth, "set 1 v (978-0-306-40615-7,0.5)", "save"},
       {"1 changed", "1|(978-0-306-40615-7,0.10000000000000002)|n"},
       {"1 changed", "1|(978-0-306-40615-7,0.10000000000000002)|n"}},
      {"retrieved at 0 digits, then changed", "ct", "char(60)", "", {"1, '(978-0-306-40615-7,0.1)', 'x'"},
       "SET extra_float_digits = 0", {changed_tenth, "set 1 v (978-0-306-40615-7,0.5)", "save"},
       {"changed", "1|(978-0-306-40615-7,0.10000000000000002)|x"},
       {"changed", "1|(978-0-306-40615-7,0.10000000000000002)|x"}},
      {"inserted at 0 digits, saved at 3 and at -15", "ct", "char(60)", "", {}, "SET extra_float_digits = 0",
       {"insert 1", sum, "set 1 note x", "save", "store SET extra_float_digits = 3", sum, "set 1 note y", "save",
        "store SET extra_float_digits = -15", sum, "set 1 note z", "save"},
       {"1 1 1", "1|(978-0-306-40615-7,0.30000000000000004)|z"},
       {"1 1 1", "1|(978-0-306-40615-7,0.30000000000000004)|z"}},
      {"retrieved at 3 digits, saved at 0 and at -15", "ct", "char(60)", "",
       {"1, '(978-0-306-40615-7,0.30000000000000004)', 'x'"}, "SET extra_float_digits = 3",
       {"store SET extra_float_digits = 0", sum, "set 1 note y", "save", "store SET extra_float_digits = -15", sum,
        "set 1 note z", "save"},
       {"1 1", "1|(978-0-306-40615-7,0.30000000000000004)|z"},
       {"1 1", "1|(978-0-306-40615-7,0.30000000000000004)|z"}},
  };
  learn_roads(roads);
}

// A value without a binary form is compared by what it holds: nothing of
// how the server stores it (a domain's name, attributes added after it was
// stored, a compressed field, a NaN's bits, a NULL element the session now
// reads as a text) refuses or fails a save, and another client's change to
// it is refused, to a float's last digit under 0 digits too, for a type
// without an equality as well.
TEST_F(StoredValuesTest, OnTheServerAValueWithoutABinaryFormIsComparedByWhatItHolds) {
  if (!server) GTEST_SKIP() << "the server's roads";
  const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
  exec("DROP EXTENSION IF EXISTS isn CASCADE");
  exec("CREATE EXTENSION isn SCHEMA " + schema);
  exec("CREATE DOMAIN disbn AS isbn13; CREATE TYPE ct AS (i isbn13, f float8); CREATE DOMAIN dct AS ct; "
       "CREATE TYPE cta AS (i isbn13, t text, f float8); CREATE TYPE ctn AS (i isbn13, t text, f float8); "
       "CREATE TYPE cp AS (i isbn13, p point); CREATE TABLE big AS SELECT repeat('ab', 3000) AS t");
  std::string ab;
  for (int i = 0; i < 3000; ++i) ab += "ab";
  const std::string set_big = "set 1 v (978-0-306-40615-7," + ab + ",1.5)";
  const std::string big_rows = "1|(978-0-306-40615-7," + ab + ",1.5)|m";
  const std::string big_changed = "1|(978-0-306-40615-7," + ab + "x,1.5)|x";
  // Attributes added after the row was stored (the one added before it, if
  // any, dropped).
  const char* alter = "ALTER TYPE cta DROP ATTRIBUTE IF EXISTS extra, ADD ATTRIBUTE extra int";
  const char* altered = "1, jsonb_populate_record(NULL::cta, '{\"i\": \"978-0-306-40615-7\", \"t\": \"a\", \"f\": 1.5}'), 'x'";
  const char* nan = "1, ROW('978-0-306-40615-7', 'a', 'Infinity'::float8 - 'Infinity'::float8)::ctn, 'x'";
  const char* nulls = "1, ARRAY[ROW('978-0-306-40615-7', 0.1)::ct, NULL], 'x'";
  const char* set_nulls = "set 1 v {\"(978-0-306-40615-7,0.1)\",NULL}";
  const char* nulls_off = "store SET array_nulls = off";
  const std::vector<Learnt> roads = {
      {"a domain over isbn13", "disbn", "char(30)", "", {"1, '978-0-306-40615-7', 'x'"}, "",
       {"set 1 v 978-0-306-40615-7", "set 1 note n", "save", "set 1 v 978-0-306-40615-7", "set 1 note m", "save"},
       {"1 1", "1|978-0-306-40615-7|m"}, {"1 1", "1|978-0-306-40615-7|m"}},
      {"a domain over isbn13, changed", "disbn", "char(30)", "", {"1, '978-0-306-40615-7', 'x'"}, "",
       {"other UPDATE @ SET v = '978-1-4028-9462-6'", "set 1 v 978-0-306-40615-7", "save"},
       {"changed", "1|978-1-4028-9462-6|x"}, {"changed", "1|978-1-4028-9462-6|x"}},
      {"a domain over a composite, inserted", "dct", "char(60)", "", {}, "",
       {"insert 1", "set 1 v (978-0-306-40615-7,0.1)", "set 1 note x", "save", "set 1 v (978-0-306-40615-7,0.1)",
        "set 1 note m", "save"},
       {"1 1", "1|(978-0-306-40615-7,0.1)|m"}, {"1 1", "1|(978-0-306-40615-7,0.1)|m"}},
      {"a domain over a composite, retrieved, changed in its last digit at 0 digits", "dct", "char(60)", "",
       {"1, '(978-0-306-40615-7,0.1)', 'x'"}, "SET extra_float_digits = 0",
       {"other UPDATE @ SET v = '(978-0-306-40615-7,0.10000000000000002)'", "set 1 v (978-0-306-40615-7,0.5)",
        "save"},
       {"changed", "1|(978-0-306-40615-7,0.10000000000000002)|x"},
       {"changed", "1|(978-0-306-40615-7,0.10000000000000002)|x"}},
      {"a composite altered after the row was stored", "cta", "char(60)", "", {altered}, alter,
       {"set 1 v (978-0-306-40615-7,a,1.5,)", "set 1 note n", "save", "set 1 v (978-0-306-40615-7,a,1.5,)",
        "set 1 note m", "save"},
       {"1 1", "1|(978-0-306-40615-7,a,1.5,)|m"}, {"1 1", "1|(978-0-306-40615-7,a,1.5,)|m"}},
      {"a composite altered after the row was stored, changed", "cta", "char(60)", "", {altered}, alter,
       {"other UPDATE @ SET v.t = 'b'", "set 1 v (978-0-306-40615-7,a,1.5,)", "save"},
       {"changed", "1|(978-0-306-40615-7,b,1.5,)|x"}, {"changed", "1|(978-0-306-40615-7,b,1.5,)|x"}},
      {"a composite of a compressed text", "ctn", "char(7000)", "",
       {"1, (SELECT ROW('978-0-306-40615-7', t, 1.5)::ctn FROM big), 'x'"}, "",
       {set_big.c_str(), "set 1 note n", "save", set_big.c_str(), "set 1 note m", "save"},
       {"1 1", big_rows.c_str()}, {"1 1", big_rows.c_str()}},
      {"a composite of a compressed text, changed", "ctn", "char(7000)", "",
       {"1, (SELECT ROW('978-0-306-40615-7', t, 1.5)::ctn FROM big), 'x'"}, "",
       {"other UPDATE @ SET v.t = (v).t || 'x'", set_big.c_str(), "save"}, {"changed", big_changed.c_str()},
       {"changed", big_changed.c_str()}},
      {"a composite of a NaN", "ctn", "char(60)", "", {nan}, "",
       {"set 1 v (978-0-306-40615-7,a,NaN)", "set 1 note n", "save", "set 1 v (978-0-306-40615-7,a,NaN)",
        "set 1 note m", "save"},
       {"1 1", "1|(978-0-306-40615-7,a,NaN)|m"}, {"1 1", "1|(978-0-306-40615-7,a,NaN)|m"}},
      {"a composite of a NaN, changed", "ctn", "char(60)", "", {nan}, "",
       {"other UPDATE @ SET v.f = 1", "set 1 v (978-0-306-40615-7,a,NaN)", "save"},
       {"changed", "1|(978-0-306-40615-7,a,1)|x"}, {"changed", "1|(978-0-306-40615-7,a,1)|x"}},
      // Saves that write the array under array_nulls off fail, as they do
      // on psql: key_and_modified compares it only so.
      {"an array of composites with a NULL, retrieved, then array_nulls off", "ct[]", "char(60)", "", {nulls}, "",
       {nulls_off, "set 1 note n", "save", "set 1 note m", "save"},
       {"1 1", "1|{\"(978-0-306-40615-7,0.1)\",NULL}|m"}, {}},
      {"an array of composites with a NULL, written, then array_nulls off", "ct[]", "char(60)", "", {nulls}, "",
       {set_nulls, "set 1 note n", "save", nulls_off, "set 1 note m", "save"},
       {"1 1", "1|{\"(978-0-306-40615-7,0.1)\",NULL}|m"}, {}},
      {"an array of composites with a NULL, inserted, then array_nulls off", "ct[]", "char(60)", "", {}, "",
       {"insert 1", set_nulls, "set 1 note x", "save", nulls_off, "set 1 note m", "save"},
       {"1 1", "1|{\"(978-0-306-40615-7,0.1)\",NULL}|m"}, {}},
      {"an array of composites with a NULL, array_nulls off, changed", "ct[]", "char(60)", "", {nulls}, "",
       {nulls_off, "other UPDATE @ SET v[1].f = 0.10000000000000002", "set 1 note m", "save"},
       {"changed", "1|{\"(978-0-306-40615-7,0.10000000000000002)\",NULL}|x"}, {}},
      // No equality: compared by its text, and where the session prints
      // floats rounded, by its image too.
      {"a composite of a point, 1 digit", "cp", "char(60)", "", {"1, '(978-0-306-40615-7,\"(0.1,1)\")', 'x'"},
       "SET extra_float_digits = 1", {"set 1 v (978-0-306-40615-7,\"(0.1,1)\")", "set 1 note m", "save"},
       {"1", "1|(978-0-306-40615-7,\"(0.1,1)\")|m"}, {"1", "1|(978-0-306-40615-7,\"(0.1,1)\")|m"}},
      {"a composite of a point, 0 digits", "cp", "char(60)", "", {"1, '(978-0-306-40615-7,\"(0.1,1)\")', 'x'"},
       "SET extra_float_digits = 0", {"set 1 v (978-0-306-40615-7,\"(0.1,1)\")", "set 1 note m", "save"},
       {"1", "1|(978-0-306-40615-7,\"(0.1,1)\")|m"}, {"1", "1|(978-0-306-40615-7,\"(0.1,1)\")|m"}},
      {"a composite of a point, 0 digits, changed in its last digit", "cp", "char(60)", "",
       {"1, '(978-0-306-40615-7,\"(0.1,1)\")', 'x'"}, "SET extra_float_digits = 0",
       {"other UPDATE @ SET v.p = point(0.10000000000000002, 1)", "set 1 v (978-0-306-40615-7,\"(0.1,1)\")",
        "set 1 note m", "save"},
       {"changed", "1|(978-0-306-40615-7,\"(0.10000000000000002,1)\")|x"},
       {"changed", "1|(978-0-306-40615-7,\"(0.10000000000000002,1)\")|x"}},
  };
  learn_roads(roads);
}

// A value with a binary form holding a float is compared by what it holds
// too: a NaN stored with other bits than "NaN" reads as refuses no save,
// retrieved so or stored so by another client after the store inserted it;
// another client's -0 for 0, number for NaN, or change to a float's last
// digit under 0 digits, is refused.
TEST_F(StoredValuesTest, OnTheServerAValueWithABinaryFormHoldingAFloatIsComparedByWhatItHolds) {
  if (!server) GTEST_SKIP() << "the server's roads";
  exec("CREATE TYPE cf AS (i int, f float8)");
  struct Type {
    const char* type;
    const char* nan;      // SQL: a NaN made otherwise than "NaN" reads
    const char* printed;  // as the store reads it and sets it
    const char* zero;     // SQL: 0, and another client's -0 for it
    const char* minus_zero;
    const char* tenth;    // SQL: 0.1, and another client's change to its last digit
    const char* tenth_changed;
  };
  const Type types[] = {
      {"float8[]", "ARRAY['Infinity'::float8 - 'Infinity'::float8, 1]", "{NaN,1}", "'{0,1}'", "'{-0,1}'", "'{0.1,1}'",
       "'{0.10000000000000002,1}'"},
      {"cf", "ROW(1, 'Infinity'::float8 - 'Infinity'::float8)::cf", "(1,NaN)", "'(1,0)'", "'(1,-0)'", "'(1,0.1)'",
       "'(1,0.10000000000000002)'"},
      {"cf[]", "ARRAY[ROW(1, 'Infinity'::float8 - 'Infinity'::float8)::cf]", "{\"(1,NaN)\"}", "'{\"(1,0)\"}'",
       "'{\"(1,-0)\"}'", "'{\"(1,0.1)\"}'", "'{\"(1,0.10000000000000002)\"}'"},
  };
  std::deque<std::string> texts;  // what the roads point into
  auto keep = [&](std::string s) { return texts.emplace_back(std::move(s)).c_str(); };
  std::vector<Learnt> roads;
  for (const Type& t : types) {
    const std::string type = t.type;
    const char* set_nan = keep("set 1 v " + std::string(t.printed));
    const char* nan_rows = keep("1|" + std::string(t.printed) + "|m");
    const char* stored = keep("1, " + std::string(t.nan) + ", 'x'");
    roads.push_back({keep(type + ", a NaN retrieved, then written"), t.type, "char(60)", "", {stored}, "",
                     {set_nan, "set 1 note n", "save", set_nan, "set 1 note m", "save"}, {"1 1", nan_rows},
                     {"1 1", nan_rows}});
    // Stored again by another client with other bits after the store
    // learnt it, or changed in its last digit, the session printing floats
    // whole or rounded.
    const char* set_tenth = keep("set 1 v " + testing::query_rows(*conn, "SELECT CAST(" + std::string(t.tenth) +
                                                                             " AS " + type + ")")[0]);
    const char* tenth_rows = keep("1|" + testing::query_rows(*conn, "SELECT CAST(" + std::string(t.tenth_changed) +
                                                                        " AS " + type + ")")[0] + "|x");
    for (const char* digits : {"SET extra_float_digits = 1", "SET extra_float_digits = 0"}) {
      roads.push_back({keep(type + ", a NaN inserted, then stored otherwise, " + digits), t.type, "char(60)", "", {},
                       digits,
                       {"insert 1", set_nan, "set 1 note x", "save",
                        keep("other UPDATE @ SET v = " + std::string(t.nan)), set_nan, "set 1 note m", "save"},
                       {"1 1", nan_rows}, {"1 1", nan_rows}});
      roads.push_back({keep(type + ", inserted, then changed in its last digit, " + digits), t.type, "char(60)", "",
                       {}, digits,
                       {"insert 1", set_tenth, "set 1 note x", "save",
                        keep("other UPDATE @ SET v = " + std::string(t.tenth_changed)), set_nan, "set 1 note m",
                        "save"},
                       {"1 changed", tenth_rows}, {"1 changed", tenth_rows}});
    }
    // Another client's change to a value it holds, under 0 digits.
    const std::pair<const char*, const char*> changes[] = {
        {stored, t.zero},
        {keep("1, " + std::string(t.zero) + ", 'x'"), t.minus_zero},
        {keep("1, " + std::string(t.tenth) + ", 'x'"), t.tenth_changed},
    };
    for (const auto& [row, to] : changes) {
      const char* rows =
          keep("1|" + testing::query_rows(*conn, "SELECT CAST(" + std::string(to) + " AS " + type + ")")[0] + "|x");
      roads.push_back({keep(type + ", retrieved as " + row + ", then changed to " + to), t.type, "char(60)", "",
                       {row}, "SET extra_float_digits = 0",
                       {keep("other UPDATE @ SET v = " + std::string(to)), set_nan, "set 1 note m", "save"},
                       {"changed", rows}, {"changed", rows}});
    }
  }
  // A float alone, its NaN learnt as its binary form; its -0 and last digit
  // told apart by that form.
  for (const char* type : {"float8", "float4"}) {
    roads.push_back({keep(std::string(type) + ", a NaN inserted, then stored otherwise"), type, "char(30)", "", {},
                     "",
                     {"insert 1", "set 1 v NaN", "set 1 note x", "save",
                      keep("other UPDATE @ SET v = 'Infinity'::" + std::string(type) + " - 'Infinity'::" + type),
                      "set 1 v NaN", "set 1 note m", "save"},
                     {"1 1", "1|NaN|m"}, {"1 1", "1|NaN|m"}});
    for (const auto& [from, to] : {std::pair{"NaN", "1"}, std::pair{"0", "-0"}})
      roads.push_back({keep(std::string(type) + ", " + from + " inserted, then changed to " + to), type, "char(30)",
                       "", {}, "",
                       {"insert 1", keep(std::string("set 1 v ") + from), "set 1 note x", "save",
                        keep(std::string("other UPDATE @ SET v = '") + to + "'"), keep(std::string("set 1 v ") + from),
                        "save"},
                       {"1 changed", keep(std::string("1|") + to + "|x")},
                       {"1 changed", keep(std::string("1|") + to + "|x")}});
  }
  learn_roads(roads);
}

// On the server, what a comparing insert learns costs a fixed number of bytes
// a row: the server sends as much for rows of a megabyte as for rows of 40
// bytes (a value shorter than its hash is learnt as it is).
TEST_F(StoredValuesTest, OnTheServerLearningARowCostsTheSameWhateverItsValuesSize) {
  if (!server) GTEST_SKIP() << "the server's statements";
  // The bytes the server sends while the store inserts three rows of `v`.
  auto received = [&](const std::string& t, const char* where, const std::string& v) {
    use(t, "char(10)", where);
    for (int64_t row = 1; row <= 3; ++row) {
      EXPECT_EQ(ds.insert_row(0), row);
      set(row, std::to_string(row), 1);
      EXPECT_EQ(ds.set_item(row, 2, Cell::text(v)), 1);
      set(row, "n", 3);
    }
    const std::string trace = testing::server_trace(*conn, [&] { EXPECT_EQ(update(), 1) << out.text; });
    int64_t bytes = 0;
    for (size_t at = 0; (at = trace.find("\nB\t", at)) != std::string::npos; ++at)
      bytes += std::strtoll(trace.c_str() + at + 3, nullptr, 10);
    exec("DELETE FROM " + t);
    return bytes;
  };
  const std::string t = make_table(1, "", "TEXT");
  for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
    SCOPED_TRACE(where);
    const std::string small(40, 'a');
    received(t, where, small);  // its statements prepared
    EXPECT_EQ(received(t, where, std::string(1 << 20, 'a')), received(t, where, small));
  }
}

// On the server, a value learnt whole (a composite without a binary form
// holding a float) that is the cell the save wrote costs the store no copy
// of it: three rows holding a megabyte inside one take a few bytes more once
// saved, and their next saves find them by it, another client's change
// refused.
TEST_F(StoredValuesTest, OnTheServerAValueLearntWholeThatIsTheCellSavedIsKeptOnce) {
  if (!server) GTEST_SKIP() << "the server's roads";
  const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
  exec("DROP EXTENSION IF EXISTS isn CASCADE");
  exec("CREATE EXTENSION isn SCHEMA " + schema);
  exec("CREATE TYPE ctn AS (i isbn13, t text, f float8)");
  const std::string t = make_table(1, "", "ctn");
  use(t, "char(60)", "key_and_updatable");
  const std::string big(1 << 20, 'a');
  for (int64_t row = 1; row <= 3; ++row) {
    ASSERT_EQ(ds.insert_row(0), row);
    set(row, std::to_string(row), 1);
    ASSERT_EQ(ds.set_item(row, 2, Cell::text("(978-0-306-40615-7," + big + ",1.5)")), 1);
    set(row, "n", 3);
  }
  const size_t before = ds.memory_bytes();
  ASSERT_EQ(update(), 1) << out.text;
  EXPECT_LT(ds.memory_bytes(), before + 4096);
  exec("UPDATE " + t + " SET v.t = (v).t || 'x' WHERE id = 2", other.get());
  for (int64_t row = 1; row <= 3; ++row) {
    SCOPED_TRACE(row);
    set(row, "m", 3);
    EXPECT_EQ(update(), row == 2 ? -1 : 1) << out.text;
    if (row == 2) {
      EXPECT_EQ(out.text, kRowChanged);
      ds.reset_update();
    }
  }
  EXPECT_EQ(testing::query_rows(*other, "SELECT id, note FROM " + t + " ORDER BY id"),
            (std::vector<std::string>{"1|m", "2|n", "3|m"}));
}

// On either engine, in every mode, a save in the application's transaction
// that the application rolls back to a savepoint set before it is undone in
// the store too (its rows to be saved again), and one set after it, or let
// go of, leaves it saved. Each road begins with the row stored as "a"
// (retrieved) or with none (the store inserts it), ends with a commit, and a
// save of the store's own after it writes what is left.
TEST_F(StoredValuesTest, TheStoreFollowsTheApplicationsRollbackToASavepoint) {
  struct Road {
    const char* what;
    bool stored;                      // the row is stored first
    std::vector<const char*> steps;   // "x": the store sets the note, "save": saves in the transaction, else SQL
    const char* committed;            // the note the table holds once the transaction committed (null: no row)
    bool saved;                       // the store holds nothing to save then
  };
  const Road roads[] = {
      {"an insert rolled back", false, {"SAVEPOINT s1", "x", "save", "ROLLBACK TO SAVEPOINT s1"}, nullptr, false},
      {"an update rolled back", true, {"SAVEPOINT s1", "x", "save", "ROLLBACK TO SAVEPOINT s1"}, "a", false},
      {"the later of two saves rolled back", true,
       {"x", "save", "SAVEPOINT s2", "y", "save", "ROLLBACK TO s2"}, "x", false},
      {"both saves rolled back past a savepoint let go", true,
       {"SAVEPOINT s1", "x", "save", "SAVEPOINT s2", "y", "save", "RELEASE s2", "ROLLBACK TO s1"}, "a", false},
      {"a savepoint of the same name set again", true,
       {"SAVEPOINT s", "x", "save", "SAVEPOINT s", "y", "save", "ROLLBACK TO s"}, "x", false},
      {"named in capitals", false, {"SAVEPOINT S1", "x", "save", "ROLLBACK TO s1"}, nullptr, false},
      {"in texts of several statements", true,
       {"SAVEPOINT s1; SELECT 1", "x", "save", "SELECT 1; ROLLBACK TO SAVEPOINT s1"}, "a", false},
      {"rolled back to a savepoint set after it", true, {"x", "save", "SAVEPOINT s1", "ROLLBACK TO s1"}, "x", true},
      {"its savepoint let go of", false, {"SAVEPOINT s1", "x", "save", "RELEASE s1"}, "x", true},
  };
  int number = 0;
  for (const Road& road : roads) {
    const std::string t = make_table(++number, "INTEGER", "INTEGER");
    for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
      SCOPED_TRACE(std::string(road.what) + ", " + where);
      exec("DELETE FROM " + t);
      if (road.stored) exec("INSERT INTO " + t + " VALUES (1, 5, 'a')");
      use(t, "long", where);
      ASSERT_EQ(retrieve(), road.stored ? 1 : 0) << out.text;
      if (!road.stored) {
        ASSERT_EQ(ds.insert_row(0), 1);
        set(1, "1", 1);
        set(1, "5");
      }
      SqlOutcome o;
      ASSERT_TRUE(conn->begin(&o)) << o.text;
      std::string last;
      for (const std::string step : road.steps) {
        if (step == "save") {
          ASSERT_EQ(ds.update(*conn, true, false, &out), 1) << out.text;
        } else if (step.size() == 1) {
          set(1, last = step, 3);
        } else {
          exec(step);
        }
      }
      ASSERT_TRUE(conn->commit(&o)) << o.text;
      EXPECT_EQ(testing::query_rows(*conn, "SELECT note FROM " + t),
                road.committed ? std::vector<std::string>{road.committed} : std::vector<std::string>{});
      EXPECT_EQ(ds.modified_count(), road.saved ? 0 : 1);
      ASSERT_EQ(update(), 1) << out.text;
      EXPECT_EQ(testing::query_rows(*conn, "SELECT note FROM " + t), std::vector<std::string>{last});
    }
  }
}


// On the server, the store follows each savepoint of the application's by its
// name as the server folds and keeps it (in a database whose encoding has a
// byte a character, its locale folding none beyond ASCII), after a routine's
// body whose CASE only the server places, in any mode, with a key the server
// makes or the store's own: a rollback undoes in the store what it undid on
// the server and no more, and the next save writes each row once and each
// update once. Where the store cannot tell what a rollback undid (the
// savepoint gone back to was set, after such a body, in a text that then
// failed), the rows it may have undone are refused at their next save,
// saying so, as the server holds them, until retrieved again.
TEST_F(StoredValuesTest, OnTheServerARollbackToASavepointUndoesInTheStoreWhatItUndidOnTheServer) {
  if (!server) GTEST_SKIP() << "the server's reading of names";
  // The test's database in UTF-8, one in LATIN1 whose locale is C, one
  // whose locale folds letters beyond ASCII.
  enum Database { kUtf8, kLatin1, kFolding };
  struct Road {
    const char* what;
    Database database;
    bool stored;   // the table holds (1, 'a') and (2, 'b') first, and a trigger counts each row's updates in n
    std::vector<std::string> steps;  // "+v": the store inserts v; "1=v": sets row 1's v; "-1": deletes row 1;
                                     // "save": saves in the transaction; "!sql": the application's, failing; else its SQL
    int64_t left;                    // rows the store has to save once the transaction committed
    bool refused;                    // its next save is refused: the store could not follow the rollback
    std::vector<const char*> table;  // "v|n" after that save
  };
  const std::string body = "CREATE OR REPLACE FUNCTION pg_temp.f() RETURNS SETOF int LANGUAGE sql BEGIN ATOMIC "
                           "SELECT 1 ORDER BY CASE WHEN true THEN 1 END; END; ";
  const std::string latin_word = "\xe9tape";  // its letter beyond ASCII a byte in LATIN1, two in UTF-8
  // Its second statement ends fifteen characters before the ";" that ends
  // the routine, and fifteen characters of two bytes each stand before it
  // (read as UTF-8, one each).
  std::string accented_body = "CREATE OR REPLACE FUNCTION pg_temp.f() RETURNS SETOF int LANGUAGE sql BEGIN ATOMIC "
                              "SELECT 1 ORDER BY CASE WHEN true THEN 1 END; SELECT 2 /* ";
  for (int i = 0; i < 15; ++i) accented_body += "\xc3\xa9";
  accented_body += " */; END; ";
  const Road roads[] = {
      {"a savepoint named beyond ASCII let go of before the one rolled back to", kLatin1, false,
       {"SAVEPOINT a", "+x", "save", "SAVEPOINT " + latin_word, "RELEASE " + latin_word, "SAVEPOINT b", "+y", "save",
        "ROLLBACK TO b"},
       1, false, {"x|0", "y|0"}},
      {"rolled back to a savepoint named beyond ASCII", kLatin1, false,
       {"SAVEPOINT a", "+x", "save", "SAVEPOINT " + latin_word, "+y", "save", "ROLLBACK TO " + latin_word},
       1, false, {"x|0", "y|0"}},
      {"named beyond ASCII in capitals, rolled back to in quotes", kLatin1, false,
       {"SAVEPOINT a", "+x", "save", "SAVEPOINT \xc9tape", "+y", "save", "ROLLBACK TO \"\xc9tape\""},
       1, false, {"x|0", "y|0"}},
      {"set after a routine's body in the same text", kUtf8, false,
       {"SAVEPOINT a", "+x", "save", body + "SAVEPOINT b", "+y", "save", "ROLLBACK TO b"}, 1, false, {"x|0", "y|0"}},
      {"named beyond ASCII after a routine's body in the same text", kLatin1, false,
       {"SAVEPOINT a", "+x", "save", body + "SAVEPOINT " + latin_word, "+y", "save", "ROLLBACK TO " + latin_word},
       1, false, {"x|0", "y|0"}},
      {"an update kept below the savepoint rolled back to", kLatin1, true,
       {"SAVEPOINT a", "1=x", "save", "SAVEPOINT " + latin_word, "+c", "save", "ROLLBACK TO " + latin_word},
       1, false, {"b|0", "c|0", "x|1"}},
      {"a delete kept below the savepoint rolled back to", kLatin1, true,
       {"SAVEPOINT a", "-1", "save", "SAVEPOINT " + latin_word, "+c", "save", "ROLLBACK TO " + latin_word},
       1, false, {"b|0", "c|0"}},
      {"rolled back to a savepoint a failed text set after a routine's body", kUtf8, false,
       {"SAVEPOINT a", "+x", "save", "SAVEPOINT w", "!RELEASE w; " + body + "SAVEPOINT a; SELECT 1/0", "ROLLBACK TO a"},
       1, true, {"x|0"}},
      {"an update rolled back or not to a savepoint a failed text set", kLatin1, true,
       {"SAVEPOINT a", "1=x", "save", "SAVEPOINT w", "!RELEASE w; " + body + "SAVEPOINT a; SELECT 1/0", "ROLLBACK TO a"},
       1, true, {"b|0", "x|1"}},
      // The text is read in the client encoding and the reading of strings
      // in force as it came, whatever it sets for the texts after it; so are
      // the server's answers of where its statements end (in characters,
      // here one a byte, fifteen before the ";" the text ends the body
      // with) and of how it keeps a name.
      {"a body's ends told in characters, the text setting another encoding", kUtf8, true,
       {"SAVEPOINT a", "1=x", "save", "SET client_encoding = 'UTF8'; SAVEPOINT s2; " + accented_body + "ROLLBACK TO s2",
        "ROLLBACK TO a"},
       1, false, {"b|0", "x|1"}},
      {"a body's ends told in characters in LATIN1, the text setting another encoding", kLatin1, true,
       {"SAVEPOINT a", "1=x", "save", "SET client_encoding = 'UTF8'; SAVEPOINT s2; " + accented_body + "ROLLBACK TO s2",
        "ROLLBACK TO a"},
       1, false, {"b|0", "x|1"}},
      {"a savepoint after a body, the text setting another reading of strings", kUtf8, true,
       {"SAVEPOINT s2", "1=x", "save", "SET standard_conforming_strings = off; " + accented_body + "SAVEPOINT s2",
        "2=y", "save", "ROLLBACK TO s2"},
       1, false, {"x|1", "y|1"}},
      // Read in LATIN1, the name unquoted is folded: another savepoint's.
      {"a name folded beyond ASCII, the text setting another encoding", kFolding, true,
       {"SAVEPOINT \"\xc3\xa9\"", "1=x", "save", "SET client_encoding = 'UTF8'; SAVEPOINT \xc3\xa9", "2=y", "save",
        "ROLLBACK TO \"\xc3\xa9\""},
       2, false, {"x|1", "y|1"}},
      {"a name folded beyond ASCII, asked before in a text setting another encoding", kFolding, true,
       {"SAVEPOINT \"\xc3\xa9\"", "1=x", "save", "SAVEPOINT \xc3\xa9", "2=y", "save", "ROLLBACK TO \"\xc3\xa9\""},
       2, false, {"x|1", "y|1"}},
  };
  const std::unique_ptr<Connection> latin1 = open_latin1(), folding = open_latin1(true);
  int number = 0;
  for (const Road& road : roads) {
    Connection* c = road.database == kUtf8 ? conn.get() : road.database == kLatin1 ? latin1.get() : folding.get();
    if (!c) {
      std::printf("not run (the server makes no database in LATIN1%s for this test): %s\n",
                  road.database == kFolding ? " with a locale that folds beyond ASCII" : "", road.what);
      continue;
    }
    for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
      for (const bool generated : {true, false}) {
        SCOPED_TRACE(std::string(road.what) + ", " + where + (generated ? ", key generated" : ", key given"));
        [&] {
          const std::string t = "u3_" + std::to_string(++number);
          exec("CREATE TABLE " + t + " (id serial PRIMARY KEY, v text, n integer NOT NULL DEFAULT 0)", c);
          if (road.stored)
            exec("CREATE FUNCTION " + t + "_n() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$BEGIN NEW.n := OLD.n + 1; RETURN NEW; END$$; CREATE TRIGGER n BEFORE UPDATE ON " + t +
                 " FOR EACH ROW EXECUTE FUNCTION " + t + "_n(); INSERT INTO " + t + " VALUES (1, 'a', 0), (2, 'b', 0); "
                 "SELECT setval(pg_get_serial_sequence('" + t + "', 'id'), 2)", c);
          std::string error;
          def = parse_definition(R"json({"objects": [
              {"type": "column", "name": "id", "dbname": "id", "coltype": "long", "key": true, "update": true},
              {"type": "column", "name": "v", "dbname": "v", "coltype": "char(20)", "update": true}],
            "retrieve": {"sql": "SELECT id, v FROM )json" + t + R"json( ORDER BY id"},
            "update": {"table": ")json" + t + R"json(", "where": ")json" + where + "\"}}",
                                 &error);
          ASSERT_TRUE(def) << error;
          ds.set_dataobject(t, def);
          ASSERT_EQ(ds.retrieve(*c, {}, &out), road.stored ? 2 : 0) << out.text;
          // The row of the store whose id is `id`.
          auto row_of = [&](const std::string& id) -> int64_t {
            for (int64_t r = 1; r <= ds.row_count(); ++r)
              if (text(r, 1) == id) return r;
            return 0;
          };
          int next_key = 10;
          SqlOutcome o;
          ASSERT_TRUE(c->begin(&o)) << o.text;
          for (const std::string& step : road.steps) {
            if (step == "save") {
              ASSERT_EQ(ds.update(*c, true, false, &out), 1) << out.text;
            } else if (step[0] == '+') {
              const int64_t r = ds.insert_row(0);
              if (!generated) set(r, std::to_string(next_key++), 1);
              set(r, step.substr(1));
            } else if (step[0] == '-') {
              ASSERT_EQ(ds.delete_row(row_of(step.substr(1))), 1);
            } else if (step[1] == '=') {
              set(row_of(step.substr(0, 1)), step.substr(2));
            } else if (step[0] == '!') {
              EXPECT_FALSE(c->execute(step.substr(1), &o)) << step;
            } else {
              exec(step, c);
            }
          }
          ASSERT_TRUE(c->commit(&o)) << o.text;
          EXPECT_EQ(ds.modified_count() + ds.deleted_count(), road.left);
          const int answer = ds.update(*c, true, true, &out);
          if (road.refused) {
            EXPECT_EQ(answer, -1);
            EXPECT_EQ(out.text,
                      "the application rolled back to a savepoint the store could not follow: the store does not "
                      "know whether the server holds the row's last save; retrieve the row again");
          } else {
            EXPECT_EQ(answer, 1) << out.text;
          }
          std::vector<std::string> table(road.table.begin(), road.table.end());
          EXPECT_EQ(testing::query_rows(*c, "SELECT v, n FROM " + t + " ORDER BY v"), table);
          if (road.refused) {
            // Retrieved again, the store holds what the server holds.
            ASSERT_EQ(ds.retrieve(*c, {}, &out), static_cast<int64_t>(table.size())) << out.text;
            EXPECT_EQ(ds.modified_count(), 0);
            set(1, "z");
            EXPECT_EQ(ds.update(*c, true, true, &out), 1) << out.text;
          }
        }();
      }
    }
  }
}


// On the server, what only the server can tell of a text costs one round
// trip, only where a savepoint statement of the text waits on it, and runs
// nothing of the text: a routine's body whose CASE the reading cannot place,
// a name beyond ASCII in a database in LATIN1 (asked once a connection).
TEST_F(StoredValuesTest, OnTheServerWhatOnlyTheServerCanTellOfATextCostsARoundTripOnlyWhereNeeded) {
  if (!server) GTEST_SKIP() << "the server's reading";
  auto trips = [&](Connection& c, const std::string& sql) {
    return testing::round_trips(testing::server_trace(c, [&] {
      SqlOutcome o;
      EXPECT_TRUE(c.execute(sql, &o)) << o.text << "\n" << sql;
    }));
  };
  const std::string body = "CREATE OR REPLACE FUNCTION pg_temp.f() RETURNS SETOF int LANGUAGE sql BEGIN ATOMIC "
                           "SELECT 1 ORDER BY CASE WHEN true THEN 1 END; END; ";
  exec("CREATE SEQUENCE runs");
  SqlOutcome o;
  ASSERT_TRUE(conn->begin(&o)) << o.text;
  const int plain = trips(*conn, "SELECT 1; SELECT 2");
  EXPECT_EQ(trips(*conn, body + "SELECT 1"), plain);
  EXPECT_EQ(trips(*conn, body + "SAVEPOINT b; SELECT nextval('runs')"), plain + 1);
  EXPECT_EQ(testing::query_rows(*conn, "SELECT last_value FROM runs"), std::vector<std::string>{"1"});
  EXPECT_EQ(trips(*conn, body + "RELEASE b"), plain + 1);
  ASSERT_TRUE(conn->commit(&o)) << o.text;
  const auto latin1 = open_latin1();
  if (!latin1) GTEST_SKIP() << "the server makes no database in LATIN1 for this test";
  ASSERT_TRUE(latin1->begin(&o)) << o.text;
  EXPECT_EQ(trips(*latin1, "SAVEPOINT \xe9tape; SELECT 1"), plain + 1);
  EXPECT_EQ(trips(*latin1, "ROLLBACK TO \xe9tape; SELECT 1"), plain);
  EXPECT_EQ(trips(*latin1, "SAVEPOINT etape; SELECT 1"), plain);
  ASSERT_TRUE(latin1->commit(&o)) << o.text;
}

}  // namespace
}  // namespace qmrt::data

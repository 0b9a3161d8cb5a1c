// What the application does between a retrieve and its save, through a data
// store whose cells cannot hold every value they read: a Modify that names
// an update table or a where mode, a row or a column declared unchanged,
// ResetUpdate. A save finds and compares a row only by values its retrieve
// read exactly or kept as the database gave them. On SQLite, or on the test
// server (test_database.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rowframe/held_values.h"

namespace qmrt::data {
namespace {

// A list read without an update table reads each key at the nearest value its
// column holds, as nothing it saves finds its row by it. A Modify naming the
// update table, as an application lets the user edit the list, makes it save
// (with a where mode too): a row whose key was read exactly saves as any row,
// and one whose key its cell cannot hold is refused, naming the row, the
// column and the value as the database holds it, nothing written, where the
// nearest value is another row's key. Retrieved again, now that it saves,
// the list refuses that key. So whatever another client did meanwhile.
TEST_F(HeldValuesTest, AListReadWithoutAnUpdateTableSavesARowOnlyByAKeyItReadExactly) {
  struct Case {
    const char* coltype;
    const char* sqlite_type;
    const char* server_type;
    const char* edited;  // the key of the row the application edits, note 'a' (SQL)
    const char* beside;  // the key of another row, note 'b', which `edited`'s nearest value may be (SQL)
    const char* named;   // the refusal's value; nullptr: the key was read exactly, and the row saves
  };
  const Case cases[] = {
      {"long", "INTEGER", "INTEGER", "1", "2", nullptr},
      {"long", "NUMERIC", "DOUBLE PRECISION", "2.5", "2", "2.5"},
      {"long", "NUMERIC", "DOUBLE PRECISION", "2", "2.5", nullptr},
      {"number", "INTEGER", "BIGINT", "9007199254740993", "9007199254740992", "9007199254740993"},
      {"number", "INTEGER", "BIGINT", "9007199254740992", "9007199254740993", nullptr},
      {"real", "REAL", "DOUBLE PRECISION", "16777217", "16777216", "16777217"},
      {"real", "REAL", "DOUBLE PRECISION", "0.1", "0.10000000149011612", "0.1"},
      {"real", "REAL", "DOUBLE PRECISION", "0.10000000149011612", "0.1", nullptr},
      {"number", "TEXT", "NUMERIC(40,17)", "'0.10000000000000001'", "'0.1'", "0.10000000000000001"},
  };
  for (const Case& c : cases) {
    const std::string t = make_held_table(c.sqlite_type, c.server_type);
    for (const char* where : {"key", "key_and_updatable"}) {
      for (const bool deleting : {false, true}) {
        for (const bool changing : {false, true}) {
          SCOPED_TRACE(std::string(c.coltype) + " key " + c.edited + " beside " + c.beside + " in " +
                       (server ? c.server_type : c.sqlite_type) + ", " + where + (deleting ? ", deleted" : "") +
                       (changing ? ", changed by another client" : ""));
          exec("DELETE FROM " + t);
          exec("INSERT INTO " + t + " VALUES (" + std::string(c.edited) + ", NULL, 'a'), (" + c.beside +
               ", NULL, 'b')");
          use_key(t, c.coltype, "");
          ASSERT_EQ(retrieve(), 2) << out.text;
          modify("Rowframe.Table.UpdateTable='" + t + "' Rowframe.Table.UpdateWhere=" + where);
          if (changing) exec("UPDATE " + t + " SET note = 'c' WHERE note = 'a'", other.get());
          const auto before = held_rows(t);
          if (deleting)
            ASSERT_EQ(ds.delete_row(1), 1);
          else
            set(1, "a2", 2);
          const int answer = update();
          if (c.named) {
            EXPECT_EQ(answer, -1);
            EXPECT_EQ(out.text, "row 1: column id (" + std::string(c.coltype) + ") cannot hold \"" + c.named +
                                    "\", the database's value the row was read with: the save does not find "
                                    "the row by it; retrieve the row again");
            EXPECT_EQ(out.row, 1);
            EXPECT_EQ(held_rows(t), before);
            // Ordered by note: the other client's 'c' comes after 'b'.
            EXPECT_EQ(retrieve(), -1);
            EXPECT_EQ(out.text.rfind(std::string(changing ? "row 2" : "row 1") + ": column id (" + c.coltype +
                                         ") cannot hold ",
                                     0),
                      0u)
                << out.text;
            continue;
          }
          // A where mode compares the note, which another client changed.
          if (changing && std::string(where) != "key") {
            EXPECT_EQ(answer, -1);
            EXPECT_EQ(out.text, kRowChanged);
            EXPECT_EQ(held_rows(t), before);
            continue;
          }
          EXPECT_EQ(answer, 1) << out.text;
          EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " WHERE id = " + c.edited),
                    deleting ? std::vector<std::string>{} : std::vector<std::string>{"a2"});
          EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " WHERE id = " + c.beside),
                    std::vector<std::string>{"b"});
        }
      }
    }
  }
}

// The columns whose values a cell cannot hold exactly, and one whose value
// it holds, as the tests below store them, each with another client's
// change to it.
struct Amount {
  const char* coltype;
  const char* sqlite_type;
  const char* server_type;
  const char* stored;   // as stored (SQL)
  const char* changed;  // what another client then stores (SQL)
  bool exact = false;   // the column's cell holds `stored` exactly
};
const Amount kAmounts[] = {
    {"real", "REAL", "DOUBLE PRECISION", "19.99", "19.98"},
    {"real", "REAL", "DOUBLE PRECISION", "0.21000000000000002", "0.21000000000000005"},
    {"real", "REAL", "DOUBLE PRECISION", "123456.78", "123456.781"},
    {"long", "NUMERIC", "DOUBLE PRECISION", "2.5", "2.6"},
    {"number", "TEXT", "NUMERIC(40,17)", "'0.10000000000000001'", "'0.10000000000000002'"},
    {"real", "REAL", "DOUBLE PRECISION", "0.5", "0.25", true},
};

// Declaring a row unchanged (SetItemStatus NotModified, of the row, or of
// the one column it changed, a column only shown; ResetUpdate without a
// save) declares the cells the application changed as the values the table
// holds. A column it did not change keeps what the retrieve read of it: so
// a row nobody changed saves in a where mode, where a cell holds only the
// nearest value to the table's (a two-place amount in a real), and another
// client's change to that column is still a change, refused and kept. A
// column the application changed before the declaration is then compared by
// the value declared, which the table does not hold.
TEST_F(HeldValuesTest, ADeclarationThatARowIsUnchangedKeepsWhatTheRetrieveReadOfEachColumnNotChanged) {
  for (const Amount& c : kAmounts) {
    const std::string t = make_held_table(c.sqlite_type, c.server_type);
    for (const char* where : {"key_and_updatable", "key_and_modified"}) {
      const bool modified = std::string(where) == "key_and_modified";
      for (const char* declared : {"row", "shown", "reset", "nothing"}) {
        for (const bool ours : {false, true}) {
          for (const bool changing : {false, true}) {
            // The application's own change of v is declared by the row's
            // status or by the reset alone.
            if (ours && (std::string(declared) == "shown" || std::string(declared) == "nothing")) continue;
            SCOPED_TRACE(std::string(c.coltype) + " " + c.stored + " in " +
                         (server ? c.server_type : c.sqlite_type) + ", " + where + ", declared: " + declared +
                         (ours ? ", v set to 5 first" : "") + (changing ? ", changed by another client" : ""));
            ASSERT_NO_FATAL_FAILURE(retrieve_one(t, c.stored, c.coltype, where));
            set(1, "x", 4);
            if (ours) set(1, "5");
            if (std::string(declared) == "row") {
              ASSERT_EQ(ds.set_item_status(1, 0, kP, ItemStatus::kNotModified), 1);
            } else if (std::string(declared) == "shown") {
              ASSERT_EQ(ds.set_item_status(1, 4, kP, ItemStatus::kNotModified), 1);
            } else if (std::string(declared) == "reset") {
              ds.reset_update();
            }
            if (std::string(declared) != "nothing") {
              EXPECT_EQ(ds.item_status(1, 0, kP), ItemStatus::kNotModified);
            }
            if (changing) exec("UPDATE " + t + " SET v = " + std::string(c.changed), other.get());
            const auto before = held_rows(t);
            // key_and_modified compares v where the save sets it.
            if (modified) set_same(1, 2);
            set(1, "ours", 3);
            if (changing || ours) {
              EXPECT_EQ(update(), -1);
              EXPECT_EQ(out.text, kRowChanged);
              EXPECT_EQ(held_rows(t), before);
              continue;
            }
            EXPECT_EQ(update(), 1) << out.text;
            EXPECT_EQ(testing::query_rows(*other, "SELECT count(*) FROM " + t + " WHERE note = 'ours'" +
                                                      (modified ? "" : " AND v = " + std::string(c.stored))),
                      std::vector<std::string>{"1"});
          }
        }
      }
    }
  }
}

// A save whose flags stayed set (Update(true, false)), committed, then
// ResetUpdate: the row is found next by what the save wrote and by what the
// retrieve read of the rest, so another edit saves, and another client's
// change between the two saves is refused. So too where the application
// changed the row between the save and the reset.
TEST_F(HeldValuesTest, AResetAfterASaveFindsTheRowByWhatTheSaveWroteAndTheRetrieveRead) {
  for (const Amount& c : kAmounts) {
    const std::string t = make_held_table(c.sqlite_type, c.server_type);
    for (const char* where : {"key_and_updatable", "key_and_modified"}) {
      for (const bool shown : {false, true}) {
        for (const bool changing : {false, true}) {
          SCOPED_TRACE(std::string(c.coltype) + " " + c.stored + " in " +
                       (server ? c.server_type : c.sqlite_type) + ", " + where +
                       (shown ? ", shown set before the reset" : "") + (changing ? ", changed by another client" : ""));
          ASSERT_NO_FATAL_FAILURE(retrieve_one(t, c.stored, c.coltype, where));
          set(1, "n1", 3);
          SqlOutcome o;
          ASSERT_TRUE(conn->begin(&o)) << o.text;
          ASSERT_EQ(ds.update(*conn, false, false, &out), 1) << out.text;
          ASSERT_TRUE(conn->commit(&o)) << o.text;
          if (shown) set(1, "x", 4);
          ds.reset_update();
          if (changing) exec("UPDATE " + t + " SET v = " + std::string(c.changed), other.get());
          const auto before = held_rows(t);
          if (std::string(where) == "key_and_modified") set_same(1, 2);
          set(1, "n2", 3);
          if (changing) {
            EXPECT_EQ(update(), -1);
            EXPECT_EQ(out.text, kRowChanged);
            EXPECT_EQ(held_rows(t), before);
            continue;
          }
          EXPECT_EQ(update(), 1) << out.text;
          EXPECT_EQ(notes(t), std::vector<std::string>{"n2"});
        }
      }
    }
  }
}

// A where mode set by a Modify after a retrieve in mode key, or after one
// without an update table together with the table, compares each row by
// what the retrieve read: a row whose compared value its cell holds exactly
// saves as any row, another client's change refused as a change; one whose
// cell holds only the nearest value, which such a retrieve keeps nothing of,
// is refused saying that it must be retrieved again, not that it changed,
// nothing written, whatever another client did. Retrieved again in the
// where mode, it saves.
TEST_F(HeldValuesTest, AWhereModeSetAfterTheRetrieveComparesOnlyWhatTheRetrieveReadExactly) {
  for (const Amount& c : kAmounts) {
    const std::string t = make_held_table(c.sqlite_type, c.server_type);
    for (const char* retrieved : {"key", ""}) {
      for (const char* where : {"key_and_updatable", "key_and_modified"}) {
        for (const bool changing : {false, true}) {
          SCOPED_TRACE(std::string(c.coltype) + " " + c.stored + " in " + (server ? c.server_type : c.sqlite_type) +
                       ", retrieved " + (*retrieved ? "in mode key" : "without an update table") + ", " + where +
                       (changing ? ", changed by another client" : ""));
          ASSERT_NO_FATAL_FAILURE(retrieve_one(t, c.stored, c.coltype, retrieved));
          modify((*retrieved ? "" : "Rowframe.Table.UpdateTable='" + t + "' ") +
                 "Rowframe.Table.UpdateWhere=" + where);
          if (changing) exec("UPDATE " + t + " SET v = " + std::string(c.changed), other.get());
          const auto before = held_rows(t);
          if (std::string(where) == "key_and_modified") set_same(1, 2);
          set(1, "ours", 3);
          const int answer = update();
          if (!c.exact) {
            EXPECT_EQ(answer, -1);
            EXPECT_EQ(out.text, "row 1: column v (" + std::string(c.coltype) +
                                    ") cannot hold the database's value the row was read with, which the store "
                                    "did not keep: the save does not compare the row by it; retrieve the row "
                                    "again");
            EXPECT_EQ(held_rows(t), before);
            ASSERT_EQ(retrieve(), 1) << out.text;
            if (std::string(where) == "key_and_modified") set_same(1, 2);
            set(1, "ours", 3);
            EXPECT_EQ(update(), 1) << out.text;
            EXPECT_EQ(notes(t), std::vector<std::string>{"ours"});
            continue;
          }
          if (changing) {
            EXPECT_EQ(answer, -1);
            EXPECT_EQ(out.text, kRowChanged);
            EXPECT_EQ(held_rows(t), before);
            continue;
          }
          EXPECT_EQ(answer, 1) << out.text;
          EXPECT_EQ(notes(t), std::vector<std::string>{"ours"});
        }
      }
    }
  }
}

}  // namespace
}  // namespace qmrt::data

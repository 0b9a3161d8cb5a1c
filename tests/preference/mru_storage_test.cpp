// Recent-file lists saved to and loaded from the user INI file and the user
// registry key: layouts byte for byte, the order after a load, items cleared
// from storage, free slots and bad stored texts passed over, first failures
// reported, and the debug messages.
#include "tests/preference/mru_fixture.h"

namespace qmrt::testing {
namespace {

class MruStorageTest : public MruTest {
 protected:
  void SetUp() override {
    MruTest::SetUp();
    ini_ = file("user.ini");
  }
  Value fresh_ini() {
    Value srv = create("n_cst_mru");
    call(srv, "of_setuserinifile", {String(ini_)});
    return srv;
  }
  Value open(const Value& srv) { return call(srv, "of_load"); }
  Value save(const Value& srv) { return call(srv, "of_save"); }
  std::string profile(const std::string& section, const std::string& key) {
    return std::string(sys("profilestring", {String(ini_), String(section), String(key), String("(none)")}).str());
  }
  std::string registry(const std::string& key, const std::string& name) {
    Value v = String("");
    Value rc = sys("registryget", {String(key), String(name), Value::reference_to(v)});
    return rc.as_int16() == 1 ? std::string(v.str()) : "(none)";
  }

  std::string ini_;
};

TEST_F(MruStorageTest, SavesTheIniLayoutAndLoadsItBackInOrder) {
  Value srv = fresh_ini();
  call(srv, "of_register", {String("w_main"), Integer(5)});
  EXPECT_EQ(add(srv, "w_main", "a.txt", "k1", "help a"), 1);
  EXPECT_EQ(add(srv, "w_main", "b.txt", "k2", ""), 1);
  EXPECT_EQ(event(srv, "qel_close"), 0);
  EXPECT_EQ(read("user.ini"),
            "[MRU w_main]\n"
            "Item1=classname=w_doc;menuitemname=b.txt;menuitemkey=k2;menuitemmhelp=\n"
            "Item2=classname=w_doc;menuitemname=a.txt;menuitemkey=k1;menuitemmhelp=help a\n"
            "ItemCount=5\n"
            "[MRU Registered Id]\n"
            "Item1=id=w_main;iditemcount=5;\n"
            "ItemCount=1\n"
            "[MRU]\n"
            "ItemCount=5\n");
  EXPECT_EQ(as16(save(srv)), 1);

  Value back = fresh_ini();
  EXPECT_EQ(event(back, "qel_open", {String("")}), 0);
  EXPECT_EQ(as16(call(back, "of_getregistered", {String("w_main")})), 1);
  auto r = rows(back);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "b.txt");
  EXPECT_EQ(r[0].identity, 2);
  EXPECT_EQ(r[1].name, "a.txt");
  EXPECT_EQ(r[1].mhelp, "help a");
  EXPECT_EQ(r[1].identity, 1);
}

TEST_F(MruStorageTest, SavesUnderTheUserKeyWithOrWithoutItsBackslash) {
  for (std::string key : {"HKEY_CURRENT_USER\\Software\\Qel\\", "HKEY_CURRENT_USER\\Software\\Qel2"}) {
    Value srv = create("n_cst_mru");
    call(srv, "of_setuserkey", {String(key)});
    call(srv, "of_register", {String("W_Main"), Integer(3)});
    add(srv, "w_main", "a.txt", "k1");
    EXPECT_EQ(as16(save(srv)), 1);
    std::string base = key.back() == '\\' ? key : key + "\\";
    EXPECT_EQ(registry(base + "MRU", "ItemCount"), "5");
    EXPECT_EQ(registry(base + "MRU w_main", "ItemCount"), "3");
    EXPECT_EQ(registry(base + "MRU w_main", "Item1"), "classname=w_doc;menuitemname=a.txt;menuitemkey=k1;menuitemmhelp=");
    EXPECT_EQ(registry(base + "MRU Registered Id", "Item1"), "id=w_main;iditemcount=3;");
    EXPECT_EQ(registry(base + "MRU Registered Id", "ItemCount"), "1");

    Value back = create("n_cst_mru");
    call(back, "of_setuserkey", {String(key)});
    EXPECT_EQ(as16(open(back)), 1);
    EXPECT_EQ(names(back), std::vector<std::string>{"a.txt"});
  }
}

TEST_F(MruStorageTest, ItemsNoLongerListedDoNotComeBack) {
  Value srv = fresh_ini();
  call(srv, "of_register", {String("w_main"), Integer(5)});
  for (const char* n : {"1", "2", "3", "4"}) add(srv, "w_main", n);
  EXPECT_EQ(as16(save(srv)), 1);
  // Two items now: Item3 and Item4 are emptied, and a load skips them.
  call(srv, "of_reset", {String("w_main")});
  add(srv, "w_main", "5");
  add(srv, "w_main", "6");
  EXPECT_EQ(as16(save(srv)), 1);
  EXPECT_EQ(profile("MRU w_main", "Item3"), "");
  EXPECT_EQ(profile("MRU w_main", "Item4"), "");
  Value back = fresh_ini();
  EXPECT_EQ(as16(open(back)), 1);
  EXPECT_EQ(names(back), (std::vector<std::string>{"6", "5"}));

  // No rows at all: everything stored for the id is emptied too.
  call(srv, "of_reset", {String("w_main")});
  EXPECT_EQ(as16(save(srv)), 1);
  back = fresh_ini();
  EXPECT_EQ(as16(open(back)), 0);
  EXPECT_TRUE(rows(back).empty());

  // A smaller count than stored before: the items past it are emptied as well.
  for (const char* n : {"1", "2", "3", "4"}) add(srv, "w_main", n);
  EXPECT_EQ(as16(save(srv)), 1);
  call(srv, "of_register", {String("w_main"), Integer(2)});
  EXPECT_EQ(as16(save(srv)), 1);
  EXPECT_EQ(profile("MRU w_main", "Item3"), "");
  EXPECT_EQ(profile("MRU w_main", "ItemCount"), "2");
}

TEST_F(MruStorageTest, FreeSlotsAreSkipped) {
  Value srv = fresh_ini();
  for (const char* id : {"a", "b", "c"}) {
    call(srv, "of_register", {String(id), Integer(2)});
    add(srv, id, std::string(id) + ".txt");
  }
  call(srv, "of_unregister", {String("b"), Integer(0)});
  EXPECT_EQ(as16(save(srv)), 1);
  EXPECT_EQ(profile("MRU Registered Id", "Item1"), "id=a;iditemcount=2;");
  EXPECT_EQ(profile("MRU Registered Id", "Item2"), "id=c;iditemcount=2;");
  EXPECT_EQ(profile("MRU Registered Id", "ItemCount"), "2");
  EXPECT_EQ(profile("MRU b", "Item1"), "(none)");

  // A free slot stored by an older save does not end the load.
  write("user.ini",
        "[MRU Registered Id]\nItem1=id=;iditemcount=0;\nItem2=id=x;iditemcount=3;\nItemCount=2\n"
        "[MRU x]\nItem1=classname=w;menuitemname=x.txt;menuitemkey=;menuitemmhelp=\nItemCount=3\n");
  Value back = fresh_ini();
  call(back, "of_register", {String("first"), Integer(1)});
  call(back, "of_unregister", {String("first"), Integer(1)});
  EXPECT_EQ(as16(open(back)), 1);
  EXPECT_EQ(as16(call(back, "of_getregistered", {String("x")})), 1);  // took the free slot
  EXPECT_EQ(names(back), std::vector<std::string>{"x.txt"});
}

TEST_F(MruStorageTest, BadStoredTextsArePassedOver) {
  write("user.ini",
        "[MRU]\nItemCount=abc\n"
        "[MRU Registered Id]\nItem1=ID = a ;iditemcount=3\nItem2=id=bad;iditemcount=0;\n"
        "Item3=id=b;iditemcount=x;\nItem4=\nItem5=$%^\nItemCount=5\n"
        "[MRU a]\nItem1=CLASSNAME=w;menuitemname= one ;menuitemkey=k;menuitemmhelp=h;x\n"
        "Item2=classname=w;menuitemkey=k2\nItem3=classname=w;menuitemname=three\nItemCount=3\n"
        "[MRU b]\nItem1=classname=w;menuitemname=bee\n");
  Value srv = fresh_ini();
  // The bad item and the bad registered text are reported, everything else is read.
  EXPECT_EQ(as16(open(srv)), -1);
  EXPECT_EQ(get(srv, "ii_mruitemcount").as_int16(), 5);
  EXPECT_EQ(as16(call(srv, "of_getregistered", {String("a")})), 1);
  EXPECT_EQ(as16(call(srv, "of_getregistered", {String("bad")})), 0);
  EXPECT_EQ(as16(call(srv, "of_getregistered", {String("b")})), 2);
  Value reg = get(srv, "inv_register");
  EXPECT_EQ(get(reg.array()->items()[1], "ii_itemcount").as_int16(), 5);  // the default count
  auto r = rows(srv);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].name, "bee");
  EXPECT_EQ(r[1].name, "one");
  EXPECT_EQ(r[1].mhelp, "h");
  EXPECT_EQ(r[2].name, "three");
}

TEST_F(MruStorageTest, SavesReportTheirFirstFailure) {
  // Neither file nor key: nothing written.
  Value none = create("n_cst_mru");
  EXPECT_EQ(as16(save(none)), -1);
  EXPECT_EQ(as16(open(none)), -1);

  // With LF as the delimiter no stored text can be written; the counts can.
  // An id's items failing: the save stops there and answers -1.
  Value srv = fresh_ini();
  call(srv, "of_setdelimiter", {String("\n")});
  call(srv, "of_register", {String("w"), Integer(2)});
  add(srv, "w", "a.txt");
  EXPECT_EQ(as16(call(srv, "of_write", {String("MRU w"), Integer(2)})), -1);
  EXPECT_EQ(profile("MRU w", "ItemCount"), "2");
  EXPECT_EQ(as16(save(srv)), -1);
  // An id without rows writes nothing; its registered text fails while the
  // counts after it are written: the first failure is the answer.
  call(srv, "of_reset", {String("w")});
  EXPECT_EQ(as16(save(srv)), -1);
  EXPECT_EQ(profile("MRU", "ItemCount"), "5");
}

TEST_F(MruStorageTest, TheEventsShowTheirDebugMessagesOnlyWithTheDebugService) {
  Value srv = create("n_cst_mru");
  EXPECT_EQ(event(srv, "qel_open", {String("")}), 0);
  EXPECT_EQ(event(srv, "qel_close"), 0);
  EXPECT_TRUE(boxes().asked().empty());

  set(manager_, "inv_debug", create("nonvisualobject"));
  EXPECT_EQ(event(srv, "qel_open", {String("")}), 0);
  EXPECT_EQ(event(srv, "qel_close"), 0);
  ASSERT_EQ(boxes().asked().size(), 2u);
  const auto& o = boxes().asked()[0];
  EXPECT_EQ(o.id, "qel_mru_opendebug");
  EXPECT_EQ(o.title, "Quillmortane Class Library");
  EXPECT_EQ(o.text,
            "The QEL MRU service has been requested but the REQUIRED User registry/INI File attributes have not "
            "been set.  Use of_SetUserKey/of_SetUserIniFile on the QEL MRU object to set the attribute.");
  EXPECT_EQ(o.icon, 2);
  EXPECT_EQ(o.buttons, 0);
  EXPECT_EQ(o.default_button, 1);
  EXPECT_EQ(boxes().asked()[1].id, "qel_mru_closedebug");
  EXPECT_EQ(boxes().asked()[1].text,
            "An Error occured when saving the MRU service information to the Registry/Ini File. ");

  // Without a manager the event meets a null object reference.
  rt().undeclare_global("gnv_app");
  EXPECT_LT(event(srv, "qel_open", {String("")}), 0);
}

}  // namespace
}  // namespace qmrt::testing

namespace qmrt::testing {
namespace {

// The application manager's switch creates the service and hands it the user
// key and then the user INI file: the lists go to the INI file.
TEST_F(MruTest, TheManagersSwitchKeepsTheListsInTheUserIniFile) {
  Value manager = create("n_cst_appmanager");
  rt().declare_global("gnv_app", manager);
  std::string ini = file("kv.ini");
  call(manager, "of_setuserkey", {String("HKEY_CURRENT_USER\\Software\\Qel")});
  call(manager, "of_setuserinifile", {String(ini)});
  ASSERT_EQ(call(manager, "of_setmru", {Boolean(true)}).as_int16(), 1);
  Value srv = get(manager, "inv_mru");
  ASSERT_TRUE(is_valid(srv));
  EXPECT_EQ(call(srv, "of_getuserinifile").str(), ini);
  EXPECT_FALSE(get(srv, "ib_useregistry").as_bool());
  call(srv, "of_register", {String("w_main")});
  add(srv, "w_main", "a.txt");
  EXPECT_EQ(event(srv, "qel_close"), 0);
  EXPECT_EQ(read("kv.ini").find("[MRU w_main]\nItem1=classname=w_doc;menuitemname=a.txt;"), 0u);
  EXPECT_EQ(call(manager, "of_setmru", {Boolean(false)}).as_int16(), 1);
}

}  // namespace
}  // namespace qmrt::testing

#!/usr/bin/env python3
"""Runs the example application in a fresh folder and checks the files it leaves.

    check_application.py QELRUN SCENARIO FOLDER [postgresql]

The scenario checks what the services answer while it runs; this checks what
a reader finds afterwards: the two databases, the error log, the two INI files
and the mailbox, read with tools of their own (SQLite, psql, an mbox reader),
not through the stand-in runtime that wrote them.

With "postgresql" the orders' database is the PostgreSQL server QEL_TEST_PG
names (libpq's connection keywords): the scenario runs as the example runs
there, its host setting "database" the server's keywords, in a schema of its
own made for the run and dropped after it, so runs on one server do not meet.
Without QEL_TEST_PG that run fails when QEL_TEST_PG_REQUIRED is set and is
skipped (exit 77) otherwise.
"""
import json
import mailbox
import os
import re
import secrets
import shutil
import sqlite3
import subprocess
import sys

SKIPPED = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def rows(db, sql):
    with sqlite3.connect(db) as con:
        return con.execute(sql).fetchall()


def psql(keywords, sql):
    """Runs one statement on the server through psql; the rows it answers, each a tuple of texts."""
    run = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                          "-d", keywords, "-c", sql], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"psql: {sql}: {run.stderr.strip()}")
    return [tuple(line.split("\t")) for line in run.stdout.splitlines()]


class ServerSchema:
    """A schema of the run's own on the server, and the keywords that reach it."""

    def __init__(self, server):
        self.server = server
        self.name = f"example_{os.getpid()}_{secrets.token_hex(4)}"
        self.keywords = f"{server} options='-c search_path={self.name}'"

    def __enter__(self):
        psql(self.server, f"CREATE SCHEMA {self.name}")
        return self

    def __exit__(self, *_):
        psql(self.server, f"DROP SCHEMA IF EXISTS {self.name} CASCADE")


def ini(path):
    """Sections of an INI file as {section: {key: value}}, names as written."""
    sections, current = {}, None
    with open(path, encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[key] = value
    return sections


def check_application(qelrun, scenario, folder, server=None):
    """Runs the scenario in `folder`, its orders on `server` (a ServerSchema) when given, and checks."""
    qelrun, scenario = os.path.abspath(qelrun), os.path.abspath(scenario)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if server:
        # The copy stays beside the folder: it holds the clerk's password, which no file
        # the application leaves may hold.
        with open(scenario) as f:
            script = json.load(f)
        script["host"]["database"] = "postgresql:" + server.keywords
        scenario = folder.rstrip("/") + ".json"
        with open(scenario, "w") as f:
            json.dump(script, f, indent=1)
    run = subprocess.run([qelrun, "run", "--pretty", scenario], cwd=folder, capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        print(f"the scenario answered {run.returncode}")
        return 1
    path = lambda name: os.path.join(folder, name)  # noqa: E731

    # As the README promises: one line per step with a note on what it does, read in 100 columns.
    for line in run.stdout.splitlines():
        if line.startswith(("  ok ", "  FAIL ")):
            check(len(line) <= 100, f"a line wider than 100 columns: {line}")
            check("   # " in line, f"a step without its note: {line}")

    # The save: order 1001 renamed in the list (the undone slip on 1003 is not there), order 1002
    # changed; its history line in the second database.
    orders = "SELECT id, item, qty, status FROM orders ORDER BY id"
    saved = psql(server.keywords, orders) if server else rows(path("example.db"), orders)
    check([tuple(map(str, row)) for row in saved]
          == [("1001", "rye flour, 25 kg", "4", "open"), ("1002", "coffee, 1 kg", "12", "confirmed"),
              ("1003", "sugar, 5 kg", "2", "open")], "orders after the save")
    check(rows(path("example-history.db"), "SELECT order_id, event, by_user FROM order_history")
          == [(1002, "confirmed, 12 units", "ann")], "the order history")

    # The message: one tab-separated line in the log, one mail in the mailbox.
    with open(path("example-errorlog.txt"), encoding="latin-1", newline="") as f:
        log = f.read()
    # A date-time without a format shows its microseconds only when they are not 0.
    check(re.fullmatch(r"DateTime: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\tTitle: Orders\t"
                       r"Message: Order 1002 saved by ann\.\tUser: ann\tComments: \r\n", log),
          f"the error log: {log!r}")
    mails = list(mailbox.mbox(path("example-mail.mbox")))
    check(len(mails) == 1, f"one mail, not {len(mails)}")
    if mails:
        mail = mails[0]
        check(mail["From"] == "orders@example.org", f"the sender: {mail['From']}")
        check(mail["To"] == '"Order office" <office@example.org>', f"the recipient: {mail['To']}")
        check(mail["Subject"] == "Mail Notification - Orders", f"the subject: {mail['Subject']}")
        body = mail.get_payload()
        check("Message: Order 1002 saved by ann." in body and "User: ann" in body, f"the mail's text: {body!r}")

    # The close: preferences on both sides, the recent files in the user's file.
    app = ini(path("example-app.ini"))
    check(app.get("Database", {}).get("Orders") == "example.db", "the application's own setting kept")
    check(app.get("AppPref", {}).get("version") == "1.0", "the version among the application preferences")
    check(app.get("AppPref", {}).get("displayname") == "Order Desk", "the display name among them")
    user = ini(path("example-user.ini"))
    check(user.get("AppUserPref", {}).get("userid") == "ann", "the user id among the user preferences")
    check(user.get("MRU w_orders", {}).get("Item1")
          == "classname=w_orders;menuitemname=Order 1002;menuitemkey=1002;menuitemmhelp=Cafe Ost, coffee",
          "the recent order")
    check(user.get("MRU Registered Id", {}).get("Item1") == "id=w_orders;iditemcount=2;", "the registered list")

    # The password the clerk typed is in none of the files.
    for name in os.listdir(folder):
        with open(path(name), "rb") as f:
            check(b"clerk-password" not in f.read(), f"the password is stored in {name}")

    for what in failures:
        print(f"FAIL  {what}")
    return 1 if failures else 0


def main(argv):
    if len(argv) < 4 or argv[4:] not in ([], ["postgresql"]):
        print(__doc__, file=sys.stderr)
        return 2
    qelrun, scenario, folder = argv[1:4]
    if len(argv) == 4:
        return check_application(qelrun, scenario, folder)
    server = os.environ.get("QEL_TEST_PG")
    if not server:
        if os.environ.get("QEL_TEST_PG_REQUIRED"):
            print("QEL_TEST_PG names no PostgreSQL server for the tests on PostgreSQL", file=sys.stderr)
            return 1
        print("no PostgreSQL server: set QEL_TEST_PG to libpq's connection keywords to run this test")
        return SKIPPED
    try:
        with ServerSchema(server) as schema:
            return check_application(qelrun, scenario, folder, schema)
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

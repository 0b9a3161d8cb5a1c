#!/usr/bin/env python3
"""Runs the example application in a fresh folder and checks the files it leaves.

    check_application.py QELRUN SCENARIO FOLDER

The scenario checks what the services answer while it runs; this checks what
a reader finds afterwards: the two databases, the error log, the two INI files
and the mailbox, read with tools of their own (SQLite, an mbox reader), not
through the stand-in runtime that wrote them.
"""
import mailbox
import os
import re
import shutil
import sqlite3
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def rows(db, sql):
    with sqlite3.connect(db) as con:
        return con.execute(sql).fetchall()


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


def main(qelrun, scenario, folder):
    qelrun, scenario = os.path.abspath(qelrun), os.path.abspath(scenario)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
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
    check(rows(path("example.db"), "SELECT id, item, qty, status FROM orders ORDER BY id")
          == [(1001, "rye flour, 25 kg", 4, "open"), (1002, "coffee, 1 kg", 12, "confirmed"),
              (1003, "sugar, 5 kg", 2, "open")], "orders after the save")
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


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))

#!/usr/bin/env python3
"""Two qelrun processes saving the same stock through the unit of work.

usage: two_clients.py QELRUN ENGINE      (ENGINE: sqlite or postgresql)

The first client (first.json) retrieves and changes rows, then waits twice
(qelrun's "wait" step) for a file of its working folder, go_1 and go_2. qelrun
prints each step's line once the step is done, so when the line of the step
before a wait appears the first client has its rows retrieved; the driver then
runs a second client to completion and makes the file. Nothing is timed: each
step waits for the one before it, bounded by a deadline.

The stock table lives in an SQLite file, or in a schema of its own on the
PostgreSQL server that QEL_TEST_PG names (libpq keywords). Without QEL_TEST_PG
the PostgreSQL run fails when QEL_TEST_PG_REQUIRED is set and is skipped (exit
77) otherwise.
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEADLINE_SECONDS = 60
SKIPPED = 77


class Failed(Exception):
    pass


def scenario(steps, comment):
    return {"comment": comment, "steps": steps}


def execute(sql):
    return {"call": "executeimmediate", "on": "tr", "args": [{"type": "string", "value": sql}],
            "expect": {"result": {"type": "integer", "value": 0}}}


def database_steps(statements):
    return ([{"create": "n_tr", "as": "tr"},
             {"call": "of_connect", "on": "tr", "expect": {"result": {"type": "integer", "value": 0}}}]
            + [execute(s) for s in statements]
            + [{"call": "commit", "on": "tr"}, {"call": "of_disconnect", "on": "tr"}, {"destroy": "tr"}])


class Run:
    def __init__(self, qelrun, engine, folder):
        self.qelrun = qelrun
        self.folder = folder
        self.schema = None
        if engine == "postgresql":
            self.schema = "clients_%d" % os.getpid()
            server = os.environ["QEL_TEST_PG"]
            self.database = "postgresql:%s options='-c search_path=%s'" % (server, self.schema)
        else:
            self.database = str(folder / "stock.db")

    def write(self, name, script):
        host = dict(script.get("host", {}))
        host["database"] = self.database
        host["rowframe_folders"] = [str(HERE / "rowframe")]
        script = dict(script, host=host)
        path = self.folder / name
        path.write_text(json.dumps(script, indent=1))
        return path

    def command(self, name, script):
        return [self.qelrun, "run", str(self.write(name, script))]

    def run(self, name, script):
        done = subprocess.run(self.command(name, script), cwd=self.folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=DEADLINE_SECONDS)
        if done.returncode != 0:
            raise Failed("%s exited %d:\n%s" % (name, done.returncode, done.stdout))

    def setup(self):
        statements = ["CREATE TABLE stock (id INTEGER PRIMARY KEY, qty INTEGER NOT NULL, note VARCHAR(20))",
                      "INSERT INTO stock VALUES (1, 10, NULL), (2, 20, NULL), (3, 30, NULL)"]
        if self.schema:
            statements.insert(0, "CREATE SCHEMA %s" % self.schema)
        self.run("setup.json", scenario(database_steps(statements), "The stock table, three rows."))

    def teardown(self):
        if self.schema:
            self.run("teardown.json",
                     scenario(database_steps(["DROP SCHEMA %s CASCADE" % self.schema]), "Drops the schema."))


def read_through(client, step, seen):
    """Reads the client's step lines until the line of step `step` (numbered from 1)."""
    while True:
        line = client.stdout.readline()
        if not line:
            raise Failed("the first client ended before its step %d:\n%s" % (step, "".join(seen)))
        seen.append(line)
        try:
            if json.loads(line).get("step") == step:
                return
        except ValueError:
            pass


def two_clients(run):
    first_script = json.loads((HERE / "first.json").read_text())
    waits = [(i, s["wait"]) for i, s in enumerate(first_script["steps"]) if "wait" in s]
    seconds = ["second_same_row.json", "second_other_row.json"]
    if len(waits) != len(seconds):
        raise Failed("first.json waits %d times for %d second clients" % (len(waits), len(seconds)))
    first = subprocess.Popen(run.command("first.json", first_script), cwd=run.folder, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    seen = []
    try:
        for (index, go), second in zip(waits, seconds):
            read_through(first, index, seen)  # the step before the wait is done
            run.run(second, json.loads((HERE / second).read_text()))
            (run.folder / go).touch()
        output, _ = first.communicate(timeout=DEADLINE_SECONDS)
        seen.append(output)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    if first.returncode != 0:
        raise Failed("first.json exited %d:\n%s" % (first.returncode, "".join(seen)))


def main(argv):
    if len(argv) != 3 or argv[2] not in ("sqlite", "postgresql"):
        print(__doc__, file=sys.stderr)
        return 2
    qelrun, engine = os.path.abspath(argv[1]), argv[2]
    if engine == "postgresql" and not os.environ.get("QEL_TEST_PG"):
        if os.environ.get("QEL_TEST_PG_REQUIRED"):
            print("QEL_TEST_PG names no PostgreSQL server for the tests on PostgreSQL", file=sys.stderr)
            return 1
        print("no PostgreSQL server: set QEL_TEST_PG to libpq's connection keywords to run this test")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="qel-clients-") as folder:
        run = Run(qelrun, engine, Path(folder))
        try:
            run.setup()
            try:
                two_clients(run)
            finally:
                run.teardown()
        except (Failed, subprocess.TimeoutExpired) as e:
            print("two clients on %s: %s" % (engine, e), file=sys.stderr)
            return 1
    print("two clients on %s: the second save of one row failed and lost nothing; saves of different rows "
          "both landed" % engine)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The built qelrun, run as a user runs it, on inputs that once made it hang or crash.

usage: built_qelrun.py QELRUN CASE

  long_names      a class declared with a name of 200,000 characters, and one
                  created whose name differs in its last character: reported as
                  an unknown class at once (the time limit is CTest's)
  patterns        "matches" with 50,000 nested groups, and the backtracking
                  pattern ^(a+)+$ on a long text that it does not match, both
                  within the time limit; a pattern past the length bound is
                  refused with exit 2 and its reason
  long_scenario   100,000 steps (calls, objects created, named and printed by
                  their names) read and run, every expectation met, within the
                  time limit: reading and running stay linear in the steps
  installed       a copy of qelrun in a bin/ folder with no module anywhere near:
                  exit 3, naming every place it looked

Each case exits 0 when qelrun answered as it should, 1 with what it said when not.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


class Failed(Exception):
    pass


def run(qelrun, script, env=None):
    done = subprocess.run([qelrun, "run", "-"], input=json.dumps({"steps": script}).encode(),
                          capture_output=True, env=env)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def expect(condition, what, said):
    if not condition:
        raise Failed(what + "\n  it said: " + said[:2000])


def long_names(qelrun):
    name = "n_" + "x" * 200_000
    code, out, err = run(qelrun, [{"declare": name, "ancestor": "nonvisualobject"},
                                  {"create": name[:-1] + "y"}])
    expect(code == 2, "exit %d, not 2" % code, out + err)
    expect("step 2 (create): unknown class" in err, "no unknown class", err)


def text_check(text, pattern, met=True):
    check = {"matches": pattern}
    return {"system": "lower", "args": [{"type": "string", "value": text}],
            "expect": {"result": check if met else {"not": check}}}


def patterns(qelrun):
    groups = 50_000
    code, out, err = run(qelrun, [text_check("ab", "(" * groups + "b" + ")" * groups),
                                  text_check("a" * 100_000 + "b", "^(a+)+$", met=False)])
    expect(code == 0, "exit %d, not 0" % code, out + err)
    code, out, err = run(qelrun, [text_check("ab", "(" * 200_000 + "b" + ")" * 200_000)])
    expect(code == 2, "exit %d, not 2" % code, out + err)
    expect('"matches" is a pattern of at most 256 KiB' in err, "no reason", err)


def long_scenario(qelrun):
    count = 100_000
    script = [{"declare": "n_link", "ancestor": "nonvisualobject", "variables": {"inv_next": "nonvisualobject"}}]
    for i in range(count // 4):
        name, before = "link%d" % i, "link%d" % max(i - 1, 0)
        text = "step %d" % i
        script += [{"create": "n_link", "as": name},
                   {"set": "inv_next", "on": name, "value": {"type": "object", "value": before}},
                   {"get": "inv_next", "on": name, "expect": {"type": "object", "value": before}},
                   {"system": "upper", "args": [{"type": "string", "value": text}],
                    "expect": {"result": {"type": "string", "value": text.upper()}}}]
    script = script[:count]
    code, out, err = run(qelrun, script)
    expect(code == 0, "exit %d, not 0" % code, err + out[-2000:])
    lines = out.splitlines()
    expect(len(lines) == count, "%d lines, not %d" % (len(lines), count), out[-2000:])
    expect(json.loads(lines[-1])["value"]["value"] == "link%d" % (count // 4 - 2), "no object's name", lines[-1])


def installed(qelrun):
    with tempfile.TemporaryDirectory() as folder:
        bin_folder = Path(folder) / "bin"
        bin_folder.mkdir()
        copy = bin_folder / "qelrun"
        shutil.copy2(qelrun, copy)
        env = {k: v for k, v in os.environ.items() if k != "QEL_MODULE"}
        # The runtime library it links is found where it was built; the module is looked for beside the copy.
        env["LD_LIBRARY_PATH"] = str(Path(qelrun).resolve().parent)
        done = subprocess.run([str(copy), "classes"], capture_output=True, env=env)
        err = done.stderr.decode(errors="replace")
        expect(done.returncode == 3, "exit %d, not 3" % done.returncode, err)
        expect("cannot find the module: it is not at %s/libqel.so nor " % bin_folder in err, "not every place", err)
        expect(err.count("libqel.so") == 2, "not two places", err)


def main():
    qelrun, case = sys.argv[1], sys.argv[2]
    try:
        {"long_names": long_names, "patterns": patterns, "long_scenario": long_scenario,
         "installed": installed}[case](qelrun)
    except Failed as e:
        print(case + ": " + str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

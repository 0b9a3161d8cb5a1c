#!/usr/bin/env python3
"""The benchmark programs that make scratch folders under the temporary
directory (their databases among what the folders hold) remove them when they
end, also when a filter lets one benchmark run, and remove nothing else.

usage: scratch_removed.py BIN_DIR

Each program runs one benchmark, as briefly as it allows, with TMPDIR a folder
of its own that holds what another run could have left there (a database and a
folder named as a run names its own); afterwards that folder must hold those
alone, as they were. Exits 0 when every one left nothing and took nothing, 1
naming what was left or taken.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

# A program and the one benchmark it runs: one that makes the program's scratch.
RUNS = [
    ("os_bench", "BM_ProfileReads_Baseline"),
    ("checked_open_bench", "BM_FileExists_Baseline/0/"),
    ("filesrv_bench", "BM_FileCopy_Baseline/"),
    ("filesrv2_bench", "BM_DirList_Baseline"),
    ("filesrv_unix_bench", "BM_UnixDirList_Baseline"),
    ("mru_bench", "BM_MruSaveLoad_Baseline/"),
    ("luw_bench", "BM_Save_Baseline/"),
    ("security_bench", "BM_SecurityLookup_Baseline/500$"),
]

# Another run's: a file named as security_bench once named its databases, and a
# scratch folder with a file in it.
FOREIGN = {"qel-security-bench-500.db": "another run's", "qel-bench-other/file.txt": "another run's"}


def main():
    bin_dir = Path(sys.argv[1])
    failed = []
    for program, benchmark in RUNS:
        with tempfile.TemporaryDirectory(prefix="qel-scratch-test-") as tmp:
            for name, text in FOREIGN.items():
                (Path(tmp) / name).parent.mkdir(exist_ok=True)
                (Path(tmp) / name).write_text(text)
            env = dict(os.environ, TMPDIR=tmp)
            done = subprocess.run([bin_dir / program, "--benchmark_filter=^" + benchmark,
                                   "--benchmark_min_time=0.001", "--benchmark_repetitions=1"],
                                  capture_output=True, env=env)
            left = sorted(p.name for p in Path(tmp).iterdir()
                          if p.name not in {name.split("/")[0] for name in FOREIGN})
            taken = sorted(name for name, text in FOREIGN.items()
                           if not (Path(tmp) / name).is_file() or (Path(tmp) / name).read_text() != text)
            if done.returncode != 0:
                failed.append("%s %s: exit %d\n%s" % (program, benchmark, done.returncode,
                                                      done.stderr.decode(errors="replace")[-2000:]))
            elif b"BM_" not in done.stdout:
                failed.append("%s: no benchmark matched %s" % (program, benchmark))
            elif left:
                failed.append("%s %s left %s" % (program, benchmark, ", ".join(left)))
            if taken:
                failed.append("%s %s removed or changed %s" % (program, benchmark, ", ".join(taken)))
    for f in failed:
        print(f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

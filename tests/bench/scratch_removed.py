#!/usr/bin/env python3
"""The benchmark programs that make scratch folders or database files under the
temporary directory remove them when they end, also when a filter lets one
benchmark run.

usage: scratch_removed.py BIN_DIR

Each program runs one benchmark, as briefly as it allows, with TMPDIR a folder
of its own; that folder must be empty afterwards. Exits 0 when every one left
nothing, 1 naming what was left.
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


def main():
    bin_dir = Path(sys.argv[1])
    failed = []
    for program, benchmark in RUNS:
        with tempfile.TemporaryDirectory(prefix="qel-scratch-test-") as tmp:
            env = dict(os.environ, TMPDIR=tmp)
            done = subprocess.run([bin_dir / program, "--benchmark_filter=^" + benchmark,
                                   "--benchmark_min_time=0.001", "--benchmark_repetitions=1"],
                                  capture_output=True, env=env)
            left = sorted(p.name for p in Path(tmp).iterdir())
            if done.returncode != 0:
                failed.append("%s %s: exit %d\n%s" % (program, benchmark, done.returncode,
                                                      done.stderr.decode(errors="replace")[-2000:]))
            elif b"BM_" not in done.stdout:
                failed.append("%s: no benchmark matched %s" % (program, benchmark))
            elif left:
                failed.append("%s %s left %s" % (program, benchmark, ", ".join(left)))
    for f in failed:
        print(f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

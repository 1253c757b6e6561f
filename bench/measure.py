#!/usr/bin/env python3
"""Runs a command and prints one line: wall seconds, CPU seconds, peak RSS (MiB).

Usage: measure.py [--pipe] LABEL COMMAND...
The command's standard output goes to /dev/null, or with --pipe into a pipe
that `cat` drains to /dev/null (as `COMMAND | ...` would). The figures are
the command's own: the draining cat is not counted.

The command starts under GNU time, which reports its CPU and peak memory. A
process's peak counts the memory of the process it was forked from, up to
its exec; started from Python directly, no command could show less than
Python's own 13 MiB.
"""
import os
import subprocess
import sys
import tempfile
import time

GNU_TIME = "/usr/bin/time"


def main():
    args = sys.argv[1:]
    pipe = args[:1] == ["--pipe"]
    if pipe:
        args = args[1:]
    label, command = args[0], args[1:]
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"{GNU_TIME} is missing: bash tools/install-deps.sh --bench")
    with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as report:
        timed = [GNU_TIME, "-q", "-f", "%M %U %S", "-o", report.name] + command
        start = time.monotonic()
        if pipe:
            drain = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=null)
            subject = subprocess.Popen(timed, stdout=drain.stdin)
            drain.stdin.close()
        else:
            drain = None
            subject = subprocess.Popen(timed, stdout=null)
        status = subject.wait()
        wall = time.monotonic() - start
        if drain:
            drain.wait()
        fields = report.read().split()[-3:]
    peak_kib, user, system = int(fields[0]), float(fields[1]), float(fields[2])
    print(f"{label:<40} status {status:>3}  wall {wall:8.3f} s  cpu {user + system:8.3f} s  "
          f"peak {peak_kib / 1024:8.1f} MiB", flush=True)


if __name__ == "__main__":
    main()

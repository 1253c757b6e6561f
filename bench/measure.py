#!/usr/bin/env python3
"""Runs a command and prints one line: wall seconds, CPU seconds, peak RSS (MiB).

Usage: measure.py [--pipe] LABEL COMMAND...
The command's standard output goes to /dev/null, or with --pipe into a pipe
that `cat` drains to /dev/null (as `COMMAND | ...` would). The figures are
the command's own, from wait4: the draining cat is not counted.
"""
import os
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    pipe = args[:1] == ["--pipe"]
    if pipe:
        args = args[1:]
    label, command = args[0], args[1:]
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        if pipe:
            drain = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=null)
            subject = subprocess.Popen(command, stdout=drain.stdin)
            drain.stdin.close()
        else:
            drain = None
            subject = subprocess.Popen(command, stdout=null)
        _, status, usage = os.wait4(subject.pid, 0)
        wall = time.monotonic() - start
        subject.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
        if drain:
            drain.wait()
    cpu = usage.ru_utime + usage.ru_stime
    print(f"{label:<40} status {subject.returncode:>3}  wall {wall:8.3f} s  cpu {cpu:8.3f} s  "
          f"peak {usage.ru_maxrss / 1024:8.1f} MiB", flush=True)


if __name__ == "__main__":
    main()

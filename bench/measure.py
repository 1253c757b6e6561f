#!/usr/bin/env python3
"""Runs a command and prints one line: wall seconds, CPU seconds, peak RSS (MiB).

Usage: measure.py LABEL COMMAND...   (standard output of the command is discarded)
"""
import os
import resource
import subprocess
import sys
import time


def main():
    label, command = sys.argv[1], sys.argv[2:]
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        status = subprocess.call(command, stdout=null)
    wall = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = usage.ru_utime + usage.ru_stime
    print(f"{label:<34} status {status:>3}  wall {wall:8.3f} s  cpu {cpu:8.3f} s  "
          f"peak {usage.ru_maxrss / 1024:8.1f} MiB", flush=True)


if __name__ == "__main__":
    main()

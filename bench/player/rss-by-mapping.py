#!/usr/bin/env python3
"""Where a running process's memory is: resident KiB per file or kind of mapping.

Usage: rss-by-mapping.py [--top N] PID [PID...]

Reads /proc/PID/smaps and adds up Rss per mapped file (a library with all its
segments), "[heap]" (the main arena), "[anon]" (anonymous mappings: thread
arenas of malloc, thread stacks, GStreamer's and Qt's pools) and "[stack]".
With several PIDs the columns stand side by side, one per process, in MiB.
"""
import collections
import os
import sys


def rss_by_mapping(pid):
    """Resident KiB by mapping; empty when the process is gone."""
    sizes = collections.Counter()
    name = None
    try:
        smaps = open(f"/proc/{pid}/smaps")
    except OSError:
        return sizes
    with smaps:
        for line in smaps:
            fields = line.split()
            if not fields:
                continue
            if "-" in fields[0] and not fields[0].endswith(":"):
                # A mapping's header: address perms offset dev inode [path]
                path = " ".join(fields[5:]) if len(fields) > 5 else ""
                if not path:
                    name = "[anon]"
                elif path.startswith("["):
                    name = "[stack]" if path.startswith("[stack") else path
                else:
                    name = os.path.basename(path)
            elif fields[0] == "Rss:":
                sizes[name] += int(fields[1])
    return sizes


def main():
    args = sys.argv[1:]
    top = 25
    if len(args) >= 2 and args[0] == "--top":
        top = int(args[1])
        args = args[2:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    tables = [rss_by_mapping(pid) for pid in args]
    total = collections.Counter()
    for table in tables:
        total.update(table)
    head = "".join(f"{'pid ' + pid:>12}" for pid in args)
    print(f"{'mapping':<40}{head}")
    print(f"{'(all)':<40}" +
          "".join(f"{sum(t.values()) / 1024:12.1f}" if t else f"{'gone':>12}" for t in tables))
    for name, _ in total.most_common(top):
        print(f"{name[:39]:<40}" + "".join(f"{t.get(name, 0) / 1024:12.1f}" for t in tables))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs a command and prints its cost on one line: wall seconds, user and system CPU seconds of
the command and every process it waited for, and the largest peak resident memory among them
(KiB). The command's output goes to /dev/null; a failure prints its error output and exits 1.

Usage: rusage.py COMMAND [ARG...]   prints "WALL USER SYSTEM MAXRSS_KIB"
"""
import os
import resource
import subprocess
import sys
import time

start = time.monotonic()
done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
wall = time.monotonic() - start
if done.returncode != 0:
    sys.stderr.write(done.stderr.decode(errors="replace"))
    sys.exit(1)
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f %.3f %.3f %d" % (wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss))

#!/usr/bin/env python3
"""Runs a command several times and prints one line of figures: the name, the number of runs, milliseconds per
run (mean and best), and the bytes its runs handed to write calls and sent to storage, per run (from this
process's /proc/self/io, into which the counters of every reaped child are added). A run that fails stops it.

Usage: run_measured.py <name> <runs> <command> [arguments ...]"""
import subprocess
import sys
import time


def io():
    fields = dict(line.split(': ') for line in open('/proc/self/io').read().splitlines())
    return int(fields['wchar']), int(fields['write_bytes'])


name, runs, command = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = []
written_before, stored_before = io()
for _ in range(runs):
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    times.append((time.monotonic() - start) * 1000)
    if result.returncode != 0:
        sys.exit(f'{name}: {" ".join(command)} failed: {result.stderr.decode(errors="replace")}')
written_after, stored_after = io()
print(f'{name:<46} runs {runs:>4}  ms/run {sum(times) / runs:>9.1f}  best {min(times):>9.1f}'
      f'  written/run {(written_after - written_before) // runs:>12}  stored/run {(stored_after - stored_before) // runs:>12}')

#!/usr/bin/env bash
# Quillon's find and replace over the files of one folder (50000 by default), side by side with rename(1) (through
# find -print0 | xargs -0 rename) and mmv doing the same renames: seconds for the preview against rename -n, seconds
# for the rename, and the peak memory of each. Then the preview alone at 10000 files, which must follow a change of
# the settings within a second.
#
# Usage: bench/quillon_rename.sh [build dir] [files]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build
# gives the figures to quote). The folder is made anew in $TW_BENCH_DIR (default /tmp/tw-bench) before every run.
set -euo pipefail
build=${1:-build/bench}
files=${2:-50000}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}/quillon
runs=${TW_BENCH_RUNS:-3}
bench=$build/bench/tw_quillon_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
for tool in rename mmv; do command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }; done
source "$(dirname "$0")/measure.sh"

fresh() { # <count>: shot_00001.dpx ... in an empty folder
  rm -rf "$bench_dir"
  mkdir -p "$bench_dir"
  (cd "$bench_dir" && seq -f "shot_%05g.dpx" 1 "$1" | xargs touch)
}

# One measured run of a command on a fresh folder: "<seconds> <peak KB>".
timed_fresh() {
  fresh "$files"
  { /usr/bin/time -f "%e %M" "$@" >/dev/null; } 2>&1 | tail -1
}

best_of() { # <label> <command...>: the best of $runs fresh runs
  local label=$1 best="" best_kb="" seconds kb
  shift
  for _ in $(seq "$runs"); do
    read -r seconds kb < <(timed_fresh "$@")
    if [ -z "$best" ] || awk "BEGIN {exit !($seconds < $best)}"; then best=$seconds; best_kb=$kb; fi
  done
  printf "%-60s %6.2f s  %8d KB peak\n" "$label" "$best" "$best_kb"
}

echo "== find and replace over $files files of one folder (shot_NNNNN.dpx -> take_NNNNN.dpx)"
fresh "$files"
echo "-- preview"
"$bench" "$bench_dir" preview '^shot_' 'take_'
measure_width=60
measure "Quillon: add and preview" "$bench" "$bench_dir" preview '^shot_' 'take_'
measure "find -print0 | xargs -0 rename -n" sh -c "find '$bench_dir' -type f -print0 | xargs -0 rename -n 's/\/shot_([^\/]*)\$/\/take_\$1/'"
echo "-- rename"
best_of "Quillon: add, preview and rename" "$bench" "$bench_dir" rename '^shot_' 'take_'
best_of "find -print0 | xargs -0 rename" sh -c "find '$bench_dir' -type f -print0 | xargs -0 rename 's/\/shot_([^\/]*)\$/\/take_\$1/'"
best_of "mmv" sh -c "cd '$bench_dir' && mmv 'shot_*' 'take_#1'"
fresh "$files"
"$bench" "$bench_dir" rename '^shot_' 'take_'
[ "$(find "$bench_dir" -name 'take_*' | wc -l)" -eq "$files" ] || { echo "not every file was renamed"; exit 1; }

echo "== a preview after a change of the settings, 10000 files"
fresh 10000
"$bench" "$bench_dir" preview '^shot_(\d+)' 'take_$1_v2'

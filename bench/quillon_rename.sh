#!/usr/bin/env bash
# Quillon's find and replace, upper case (tag 20) and capitalised words (tag 24) over the files of one folder (50000
# by default), side by side with rename(1) (through find -print0 | xargs -0 rename) and mmv doing the same renames:
# seconds for the preview against rename -n, seconds for the rename, and the peak memory of each. Then the preview
# alone at 10000 files, which must follow a change of the settings within a second, and the batch window's reload
# of the 50000 rows with their icons, offscreen.
#
# Usage: bench/quillon_rename.sh [build dir] [files]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build
# gives the figures to quote). The folder is made anew in $TW_BENCH_DIR (default /tmp/tw-bench) before every run.
set -euo pipefail
build=${1:-build/bench}
files=${2:-50000}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}/quillon
runs=${TW_BENCH_RUNS:-3}
bench=$build/bench/tw_quillon_bench
reload_bench=$build/bench/tw_quillon_reload_bench
for b in "$bench" "$reload_bench"; do [ -x "$b" ] || { echo "build $b first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }; done
for tool in rename mmv; do command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }; done
source "$(dirname "$0")/measure.sh"

fresh() { # <count> [name prefix]: shot_00001.dpx ... in an empty folder
  rm -rf "$bench_dir"
  mkdir -p "$bench_dir"
  (cd "$bench_dir" && seq -f "${2:-shot_}%05g.dpx" 1 "$1" | tr '\n' '\0' | xargs -0 touch)
}

# One measured run of a command on a fresh folder: "<seconds> <peak KB>".
timed_fresh() {
  fresh "$files" "$prefix"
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

prefix=shot_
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

# Upper case (tag 20) and capitalised words (tag 24) of "my shot_NNNNN.dpx": the base name changes, the extension
# stays. rename -d works on the name alone.
prefix="my shot_"
upper='s/^(.*?)(\.[^.]*)?$/\U$1\E$2/'
capitalise='s/(^|\s)(\w)/$1\u$2/g'
for task in "20 upper case;$upper;*.dpx;#u1.dpx" "24 capitalised words;$capitalise;;"; do
  IFS=';' read -r label expression mmv_from mmv_to <<<"$task"
  tag=${label%% *}
  echo "== tag $label over $files files of one folder (my shot_NNNNN.dpx)"
  fresh "$files" "$prefix"
  echo "-- preview"
  measure "Quillon: add and preview" "$bench" "$bench_dir" preview --tag "$tag"
  measure "find -print0 | xargs -0 rename -n -d" sh -c "find '$bench_dir' -type f -print0 | xargs -0 rename -n -d '$expression'"
  echo "-- rename"
  best_of "Quillon: add, preview and rename" "$bench" "$bench_dir" rename --tag "$tag"
  best_of "find -print0 | xargs -0 rename -d" sh -c "find '$bench_dir' -type f -print0 | xargs -0 rename -d '$expression'"
  [ -n "$mmv_from" ] && best_of "mmv -r" sh -c "cd '$bench_dir' && mmv -r '$mmv_from' '$mmv_to'"
  fresh "$files" "$prefix"
  "$bench" "$bench_dir" rename --tag "$tag"
done
[ "$(find "$bench_dir" -name 'My Shot_*.dpx' | wc -l)" -eq "$files" ] || { echo "not every file was capitalised"; exit 1; }

echo "== the batch window reloads $files rows with their icons (offscreen)"
fresh "$files" "$prefix"
"$reload_bench" "$bench_dir" "$files"

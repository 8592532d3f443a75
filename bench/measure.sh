# Sourced by the benchmark scripts: `measure <label> <command...>` runs the command $runs times (default 5) and
# prints its best wall time and the peak memory of that run.
measure() {
  local label=$1
  shift
  local best="" best_kb="" out seconds kb
  for _ in $(seq "${runs:-5}"); do
    out=$( { /usr/bin/time -f "%e %M" "$@" >/dev/null; } 2>&1 | tail -1)
    read -r seconds kb <<<"$out"
    if [ -z "$best" ] || awk "BEGIN {exit !($seconds < $best)}"; then best=$seconds; best_kb=$kb; fi
  done
  printf "%-${measure_width:-70}s %6.2f s  %8d KB peak\n" "$label" "$best" "$best_kb"
}

# `best_ms <command...>` runs the command $runs times (default 5) and prints its best wall time in milliseconds.
best_ms() {
  local best="" start ms
  for _ in $(seq "${runs:-5}"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test
# headless on a private session bus. Usage: ./scripts/test.sh [extra ctest arguments]
#
# The test build is set up to stay cheap as the suite grows (docs/ARCHITECTURE.md, "The test build"): the
# suite's libraries are shared (TW_SHARED_LIBS), debug information is line tables only (-g1: sanitizer
# reports keep their file and line), everything but the fuzzer compiles at -O0, the compiler is clang (about
# half GCC's CPU time; TW_TEST_COMPILER=gcc for GCC), and the linker is mold where installed.
# With TW_COST_FILE set, each phase appends "<phase> <user s> <system s> <wall s>" to that file
# (scripts/build-cost.sh reads it).
set -euo pipefail
cd "$(dirname "$0")/.."

timed() {
  local phase=$1
  shift
  if [ -n "${TW_COST_FILE:-}" ]; then
    /usr/bin/time -a -o "$TW_COST_FILE" -f "$phase %U %S %e" "$@"
  else
    "$@"
  fi
}

./scripts/install-deps.sh
timed format ./scripts/check-format.sh

build=${TW_TEST_BUILD_DIR:-build/test}
jobs=${TW_JOBS:-$(nproc)}
# Most test programs keep child processes busy beside them (ffmpeg, ffprobe, our own tools), so a test job uses
# more than one core: as many test jobs as cores only made the tests wait for each other (8 cores: 1,469
# CPU-seconds and 208 s with 8 jobs, 940 and 201 s with 5).
test_jobs=${TW_TEST_JOBS:-$((jobs / 2 + 1))}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$PWD
# Worktrees and clones at other paths share the cache (the debug info's build folder may name another tree).
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Compiles that load a precompiled header (the test programs' and the libraries') are cached only with these.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_ctime,include_file_mtime}

# The test build's compiler (TW_TEST_COMPILER=gcc or clang; the release build keeps the system's default).
# Switching it in an existing build folder makes CMake start that folder's cache afresh.
compiler=${TW_TEST_COMPILER:-clang}
case $compiler in
  gcc) compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  clang) compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *)
    echo "TW_TEST_COMPILER must be gcc or clang, not '$TW_TEST_COMPILER'" >&2
    exit 2
    ;;
esac

timed configure cmake -S . -B "$build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DTW_SANITIZE=ON -DTW_BUILD_TESTS=ON -DTW_SHARED_LIBS=ON >/dev/null
timed build cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The atom parser's libFuzzer target needs clang. A clang test build has it, and ctest runs it for a bounded time
# with the other tests (TW_SKIP_FUZZ leaves it out); beside a GCC test build it gets a second, small build.
ctest_args=()
if [ "$compiler" = clang ]; then
  if [ -n "${TW_SKIP_FUZZ:-}" ]; then ctest_args=(-E '^tw_movie_parse_fuzzer'); fi
elif [ -z "${TW_SKIP_FUZZ:-}" ] && command -v clang++ >/dev/null; then
  fuzz=${TW_FUZZ_BUILD_DIR:-build/fuzz}
  CC=clang CXX=clang++ timed fuzz-configure cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DTW_BUILD_TESTS=ON >/dev/null
  timed fuzz-build cmake --build "$fuzz" -j "$jobs" --target tw_movie_parse_fuzzer
  (cd "$fuzz" && timed fuzz-run ctest --output-on-failure -R '^tw_movie_parse_fuzzer')
fi

cd "$build"
if [ -n "${TW_COST_FILE:-}" ]; then
  timed tests dbus-run-session -- ctest --output-on-failure --no-tests=error -j "$test_jobs" "${ctest_args[@]}" "$@"
else
  exec dbus-run-session -- ctest --output-on-failure --no-tests=error -j "$test_jobs" "${ctest_args[@]}" "$@"
fi

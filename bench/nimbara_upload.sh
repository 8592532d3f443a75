#!/bin/bash
# Uploads to the loopback fake of the cloud service and its storage (nimbara/testing/fake_nimbara.py, which checks
# every storage signature with botocore): one large file, then many small ones, first with the cloud client
# (tw_nimbara_upload_bench, a Release build in build-bench/) and then with curl doing the same requests (a PUT
# signed with --aws-sigv4, then the registration POST, one curl per file; curl does not wait for the answer to
# its "Expect: 100-continue", which our client does not send). Prints MB/s, files/s and the peak memory of each side. The large file is
# sparse, so the disk is not what is measured.
#
#   bench/nimbara_upload.sh [--dir folder] [--size-mib 2048] [--files 500] [--file-kb 100]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${TW_BENCH_KEYRING:-}" ]; then
  # The client finds the storage key in the keychain: a private one for the run.
  exec env TW_BENCH_KEYRING=1 "$root/testsupport/run-with-keyring.sh" "$0" "$@"
fi
dir=${TMPDIR:-/tmp}
size_mib=2048
files=500
file_kb=100
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --file-kb) file_kb=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
build="${TW_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTW_SANITIZE=OFF -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON > /dev/null
cmake --build "$build" --target tw_nimbara_upload_bench -j "${TW_BENCH_JOBS:-3}" > /dev/null
probe="$build/bench/tw_nimbara_upload_bench"
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d "$dir/tw-nimbara-bench.XXXXXX")
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

key=AKIAIOSFODNN7EXAMPLE
secret=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY
region=us-east-1
export FAKE_STORAGE_SECRET=$secret NIMBARA_STORAGE_SECRET=$secret
# The programs' preferences stay inside the work folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
"$python" "$root/nimbara/testing/fake_nimbara.py" --log "$work/requests.jsonl" --access-key "$key" \
  --region "$region" > "$work/port" &
fake_pid=$!
for _ in $(seq 1 300); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")
site="http://127.0.0.1:$port"

truncate -s "${size_mib}M" "$work/large.mov"
mkdir -p "$work/small"
for i in $(seq 1 "$files"); do head -c "$((file_kb * 1000))" /dev/urandom > "$work/small/clip$i.mov"; done

# Our client: the seconds and peak memory it reports itself.
ours() {
  "$probe" --site "$site/" --endpoint "$site" --region "$region" --access-key "$key" "$@"
}
# curl: the same PUT and registration per file, timed as a whole; the peak memory of the largest curl.
theirs() {
  local start end peak=0 f name m
  start=$(date +%s.%N)
  for f in "$@"; do
    name=$(basename "$f")
    m=$( { /usr/bin/time -f "%M" curl -sS -o /dev/null -T "$f" -H "Content-Type: video/quicktime" \
        -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" --expect100-timeout 0.001 --aws-sigv4 "aws:amz:$region:s3" --user "$key:$secret" \
        "$site/nimbara_bucket/uploads/bench-$name" \
        --next -sS -o /dev/null --data-urlencode "source=uploads/bench-$name" --data-urlencode "parent=/" \
        "$site/api/0/files/upload" ; } 2>&1 | tail -1)
    [ "$m" -gt "$peak" ] && peak=$m
  done
  end=$(date +%s.%N)
  echo "$start $end $peak"
}

report() { # label, files, bytes, seconds, peak KiB
  awk -v l="$1" -v n="$2" -v b="$3" -v s="$4" -v p="$5" \
    'BEGIN { printf "%-34s %8.1f MB/s %8.1f files/s %8.1f MiB peak\n", l, b / s / 1e6, n / s, p / 1024 }'
}
field() { sed -E "s/.*\"$1\": ([0-9.]+).*/\1/" <<< "$2"; }

echo "Uploads to the loopback fake storage ($size_mib MiB file; $files files of $file_kb KB), $(nproc) cores"
large_bytes=$((size_mib * 1024 * 1024))
small_bytes=$((files * file_kb * 1000))

r=$(ours "$work/large.mov")
report "cloud client, 1 large file" 1 "$large_bytes" "$(field seconds "$r")" "$(field peakRssKiB "$r")"
read -r s e p <<< "$(theirs "$work/large.mov")"
report "curl -T, 1 large file" 1 "$large_bytes" "$(awk -v a="$s" -v b="$e" 'BEGIN { print b - a }')" "$p"

r=$(ours "$work"/small/*.mov)
report "cloud client, $files small files" "$files" "$small_bytes" "$(field seconds "$r")" "$(field peakRssKiB "$r")"
read -r s e p <<< "$(theirs "$work"/small/*.mov)"
report "curl -T, $files small files" "$files" "$small_bytes" "$(awk -v a="$s" -v b="$e" 'BEGIN { print b - a }')" "$p"

bad=$(grep -c '"signature_ok": false' "$work/requests.jsonl" || true)
echo "storage requests (ours and curl's) whose signature botocore rejected: $bad"

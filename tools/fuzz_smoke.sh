#!/usr/bin/env bash
# Builds the libFuzzer targets in a build folder of their own and runs each
# one briefly from its seed corpus: about a minute in all. A crash fails the
# run and leaves its input as crash-* in the build folder.
#   tools/fuzz_smoke.sh [build-folder] [seconds-per-target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-fuzz}")
seconds=${2:-15}

CXX=${KV_FUZZ_CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DKV_FUZZ=ON >/dev/null
cmake --build "$build"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in definitions_plain definitions_indexed imd_round_trip directory_read; do
  corpus=$scratch/$target
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/$target"/* "$corpus"/
  # Seeds from what the suite ships.
  case $target in
    definitions_plain) cp "$root/data/KVFORMS.DEF" "$corpus/shipped-KVFORMS.DEF" ;;
    imd_round_trip) cp "$root/data/SAMPLE.IMD" "$corpus/shipped-SAMPLE.IMD" ;;
  esac
  echo "== fuzz_$target, $seconds s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$build/" "$corpus" >"$scratch/$target.log" 2>&1; then
    tail -n 60 "$scratch/$target.log"
    echo "fuzz_$target failed; its input is in $build/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$scratch/$target.log" || true
done
echo "fuzz smoke: every target ran clean"

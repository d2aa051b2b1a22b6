#!/usr/bin/env bash
# Reads every sector of a 1.44 MB image through the software PC's ports and
# DMA, as a driver would, and prints its host time per megabyte beside that
# of cat on the same file.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Usage: bench/controller.sh [build-dir]   (a configured build of the project)
build="${1:-$here/../build}"
cmake --build "$build" --target benchmarks >/dev/null
image="$build/bench/bench1440.imd"
rm -f "$image"
"$build/bench/read_disk" "$image" >/dev/null  # makes the image; a warm-up run

out="$("$build/bench/read_disk" "$image")"
echo "$out" | head -1
model=$(echo "$out" | awk '/model_seconds_per_mb/ {print $2}')

size=$(stat -c %s "$image")
# CPU time of 20 cats (user + system of the children), as for the model.
cat_cpu=$(bash -c 'for i in $(seq 20); do cat "$1" >/dev/null; done; times' _ "$image" | tail -1 |
  awk '{ split($1, u, "m"); split($2, s, "m"); print (u[1] * 60 + u[2]) + (s[1] * 60 + s[2]) }')
cat_per_mb=$(awk -v t="$cat_cpu" -v s="$size" 'BEGIN { printf "%.6f", t / 20 / (s / 1048576) }')

# The same diskette read block by block through readBlock (driver, sessions,
# block splitting) in 2 KB blocks.
blocks_out="$("$build/bench/read_blocks" "$image")"
echo "$blocks_out" | head -1
blocks=$(echo "$blocks_out" | awk '/blocks_seconds_per_mb/ {print $2}')

awk -v m="$model" -v c="$cat_per_mb" -v b="$blocks" 'BEGIN {
  printf "controller model: %.2f ms CPU per MB\n", m * 1000
  printf "cat:              %.3f ms CPU per MB\n", c * 1000
  printf "ratio model/cat:  %.0f\n", (c > 0 ? m / c : 0)
  printf "readBlock:        %.2f ms CPU per MB\n", b * 1000
  printf "ratio readBlock/model: %.2f\n", (m > 0 ? b / m : 0)
}'

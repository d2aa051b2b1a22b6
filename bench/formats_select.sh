#!/bin/sh
# Parsing speed: a KVFORMS.DEF of 2,000 definitions is parsed and its last
# definition selected, beside the time of reading the same file once (cat).
# Usage: bench/formats_select.sh [build-dir]   (a configured build of the project)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target formats_select_driver >/dev/null
cp "$build/bench/formats_select_driver" "$work/driver"

# definitions.py FILE COUNT: COUNT definitions, the last named B999.
cat > "$work/definitions.py" <<'PY'
import sys
count = int(sys.argv[2])
with open(sys.argv[1], "w", newline="\r\n") as f:
    for n in range(2000 - count, 2000):
        name = "%s%03d" % ("AB"[n // 1000], n % 1000)
        f.write(f"BEGIN {name} Generated format number {n}, 40 x 2 x 9 x 512\n"
                "SIDES 2  DENSITY MFM,LOW  CYLINDERS 40\nSECTORS 9,512\n"
                "SIDE1 0 1,2,3,4,5,6,7,8,9\nSIDE2 1 1,2,3,4,5,6,7,8,9\nORDER SIDES\n"
                "BSH 4  BLM 15  EXM 1  DSM 174  DRM 63  AL0 0C0H  AL1 0  OFS 1\nEND\n\n")
PY
python3 "$work/definitions.py" "$work/KVFORMS.DEF" 2000

now_ns() { date +%s%N; }
best() {  # best of 7 wall-clock runs of "$@", in milliseconds
    best_ns=
    for _ in 1 2 3 4 5 6 7; do
        t0=$(now_ns); "$@" >/dev/null; t1=$(now_ns)
        d=$((t1 - t0))
        if [ -z "$best_ns" ] || [ "$d" -lt "$best_ns" ]; then best_ns=$d; fi
    done
    echo "$best_ns" | awk '{ printf "%.3f", $1 / 1e6 }'
}

cd "$work"
size=$(wc -c < KVFORMS.DEF)
inside=$( for _ in 1 2 3 4 5 6 7; do ./driver /B999 | tail -1 | awk '{ print $2 }'; done | sort -n | head -1 )
name=$(./driver /B999 | tail -1 | awk '{ print $1 }')
[ "$name" = "B999" ] || { echo "selected $name, not B999" >&2; exit 1; }
cat_ms=$(best cat KVFORMS.DEF)
run_ms=$(best ./driver /B999)
echo "KVFORMS.DEF: 2000 definitions, $size bytes"
echo "cat (read the file once):            $cat_ms ms"
echo "select last (whole program run):     $run_ms ms   ratio $(awk "BEGIN { printf \"%.1f\", $run_ms / $cat_ms }")"
echo "select last (parse + select inside): $inside ms"

# Growth: the same inside time for 500 and 1000 definitions.
for count in 500 1000; do
    mkdir -p "$work/$count"
    python3 "$work/definitions.py" "$work/$count/KVFORMS.DEF" "$count"
    t=$( cd "$work/$count" && for _ in 1 2 3 4 5 6 7; do "$work/driver" /B999 | tail -1 | awk '{ print $2 }'; done | sort -n | head -1 )
    echo "  $count definitions (parse + select inside): $t ms"
done

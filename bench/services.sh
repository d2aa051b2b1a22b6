#!/bin/sh
# The PC's DOS services beside host tools doing the same work, in one run:
#  - a 64 MB file copied with 16 KB DOS reads and writes, beside cat;
#  - 200,000 listing lines through the standard output stream (and the
#    screen behind it), beside cat of the same text;
#  - find first/next over a folder of 2,000 files, 20 times, beside ls.
# Best of 5 wall-clock runs each; ratio = ours / peer.
# Usage: bench/services.sh [build-dir]   (a configured build of the project)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target services_driver >/dev/null
cp "$build/bench/services_driver" "$work/driver"

head -c 67108864 /dev/urandom > "$work/BIG.DAT"
"$work/driver" lines 200000 > "$work/lines.txt"
mkdir "$work/many"
i=0
while [ $i -lt 2000 ]; do : > "$work/many/F$i.TXT"; i=$((i + 1)); done

now_ns() { date +%s%N; }
best() {  # best of 5 wall-clock runs of "$@", in milliseconds
    best_ns=
    for _ in 1 2 3 4 5; do
        t0=$(now_ns); "$@" >/dev/null; t1=$(now_ns)
        d=$((t1 - t0))
        if [ -z "$best_ns" ] || [ "$d" -lt "$best_ns" ]; then best_ns=$d; fi
    done
    echo "$best_ns" | awk '{ printf "%.1f", $1 / 1e6 }'
}
ls20() { for _ in $(seq 20); do ls "$1"; done; }
catTo() { cat "$1" > "$2"; }

cd "$work"
export KVPC_DOS_D="$work" KVPC_CURRENT=D
copy_ours=$(best ./driver copy BIG.DAT COPY.DAT)
copy_cat=$(best catTo BIG.DAT CAT.DAT)
cmp -s COPY.DAT BIG.DAT || { echo "services.sh: the copy differs" >&2; exit 1; }
lines_ours=$(best ./driver lines 200000)
lines_cat=$(best cat lines.txt)
find_ours=$(best ./driver find 'D:\MANY\*.TXT' 20)
find_ls=$(best ls20 many)

report() { awk -v n="$1" -v a="$2" -v b="$3" -v p="$4" \
    'BEGIN { printf "%-34s %8.1f ms   %-6s %8.1f ms   ratio %.2f\n", n, a, p, b, a / (b > 0 ? b : 0.1) }'; }
report "copy 64 MB (dosRead/dosWrite)" "$copy_ours" "$copy_cat" cat
report "200,000 lines (outPrintf)" "$lines_ours" "$lines_cat" cat
report "find 2,000 files x 20" "$find_ours" "$find_ls" ls

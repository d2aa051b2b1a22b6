#!/usr/bin/env bash
# KVSUM over a 100 MB file beside cksum on the same file, in one run.
# Prints processor time (user + system), which a busy machine disturbs less
# than the wall clock. Usage: bench/kvsum.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 100000000 /dev/urandom > "$work/BIG.DAT"
cat "$work/BIG.DAT" > /dev/null   # both start from the page cache

cpu() { /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
best() { local b=999 t; for _ in 1 2 3; do t=$(cpu "$@"); b=$(echo "if ($t < $b) $t else $b" | bc -l); done; echo "$b"; }
kvsum=$(cd "$work" && best "$build/suite/KVSUM.EXE" BIG.DAT)
cksum=$(best cksum "$work/BIG.DAT")
sum=$(best sum "$work/BIG.DAT")
printf 'KVSUM  100 MB: %6.3f s\n' "$kvsum"
printf 'cksum  100 MB: %6.3f s  (%s)\n' "$cksum" "$(cksum --debug /dev/null 2>&1 | grep -o 'using.*' || echo table)"
printf 'sum    100 MB: %6.3f s  (byte at a time, as KVSUM)\n' "$sum"
printf 'ratio KVSUM/cksum: %.2f\n' "$(echo "$kvsum / ($cksum + 0.001)" | bc -l)"
printf 'ratio KVSUM/sum:   %.2f\n' "$(echo "$kvsum / ($sum + 0.001)" | bc -l)"

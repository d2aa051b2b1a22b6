#!/usr/bin/env bash
# Lists the bundled sample diskette (data/SAMPLE.IMD, Kaypro II format) with
# a configured copy of the built suite in BUILD_DIR/sample/.
#   tools/sample.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: tools/sample.sh BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
kvpatch="$build/tools/kvpatch"
[ -x "$kvpatch" ] || kvpatch="$(find "$build" -name kvpatch -type f -perm -u+x | head -n 1)"
[ -x "$kvpatch" ] || { echo "sample.sh: kvpatch not found under $build; build the suite first" >&2; exit 1; }

sample="$build/sample"
rm -rf "$sample"
mkdir -p "$sample"
cp "$build"/suite/* "$sample"/
# Drive A: a 360K drive, B: a 1.44M drive, both on the primary adapter.
for program in KVLIST KVGET KVDEL; do
  "$kvpatch" "$sample/$program.EXE" A:p0:1 B:p1:4 >/dev/null
done

cd "$sample"
export KVPC_DRIVES="A:p0:360K B:p1:1.44M"
export KVPC_DISK_A="$root/data/SAMPLE.IMD,ro"
exec ./KVLIST.EXE /KP2 A:

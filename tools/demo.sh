#!/usr/bin/env bash
# The first run: KVSETUP installs the built suite into a folder (scripted
# keys, drives detected), the installed KVLIST lists the bundled sample
# diskette and the installed KVGET copies its files out; then korval does the
# same in one line each.
#   tools/demo.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: tools/demo.sh BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
sample="$root/data/SAMPLE.IMD"
[ -x "$build/suite/KVSETUP.EXE" ] && [ -x "$build/korval" ] ||
  { echo "demo.sh: build the suite and korval first" >&2; exit 1; }

demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo/installed" "$demo/copied" "$demo/korval"
# A 360K drive A: for the Kaypro II sample, a 1.44M drive B:.
export KVPC_DRIVES="A:p0:360K B:p1:1.44M"
unset KVFORM KVPC_DISK_A KVPC_DISK_B KVPC_CURRENT KVPC_SCREEN

step() { printf '\n$ %s\n' "$*"; }

step "KVSETUP: install from D: (the built suite) to E: ($demo/installed)"
# Any key, source D:, destination E:, Y (machine class), Y (drives found), N (no changes).
printf ' D:\rE:\ryyn ' | KVPC_DOS_D="$build/suite" KVPC_DOS_E="$demo/installed" "$build/suite/KVSETUP.EXE" >/dev/null
ls "$demo/installed"

cd "$demo/installed"
step "KVLIST /KP2 A:        (the sample diskette in drive A:)"
KVPC_DISK_A="$sample,ro" ./KVLIST.EXE /KP2 A:
step "KVGET /KP2 A*:*.* D:  (D: is $demo/copied)"
KVPC_DISK_A="$sample,ro" KVPC_DOS_D="$demo/copied" ./KVGET.EXE /KP2 'A*:*.*' D:

cd "$demo"
step "korval ls -l data/SAMPLE.IMD -f KP2"
"$build/korval" ls -l "$sample" -f KP2
step "korval get data/SAMPLE.IMD $demo/korval -f KP2"
"$build/korval" get "$sample" "$demo/korval" -f KP2
find "$demo/korval" -type f | sort

#!/usr/bin/env bash
# KVGET and KVLIST against cpmcp and cpmls, on the same diskettes, in one run:
#  - KVGET of every file of a full 1.44 MB diskette, cpmcp of the same files;
#  - KVLIST of a directory of 300 entries, cpmls of the same;
#  - KVLIST of a 1.44 MB diskette with ten files, as ImageDisk and as a raw
#    dump used in place, cpmls of the same.
# Prints the median time of each and the ratio (ours / peer; below 1 is
# faster). Ours and the peer's runs take turns, so that both meet the same
# load from whatever else runs on the machine, and each run is timed from
# its start to its end, without a shell's.
#   bench/cpmfs.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build="$(cd "${1:?usage: bench/cpmfs.sh BUILD_DIR [ROUNDS]}" && pwd)"
rounds="${2:-5}"
cmake --build "$build" --target run_turns >/dev/null
kvpatch="$build/tools/kvpatch"
[ -x "$kvpatch" ] || kvpatch="$(find "$build" -name kvpatch -type f -perm -u+x | head -n 1)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > diskdefs <<'DEF'
diskdef b144
  seclen 512
  tracks 160
  sectrk 18
  blocksize 2048
  maxdir 512
  skew 0
  boottrk 1
  os 2.2
end
DEF
cat > .libdskrc <<'DEF'
[b144]
sides = alt
cylinders = 80
heads = 2
sectors = 18
secbase = 1
secsize = 512
datarate = HD
fm = N
DEF
cat > KVFORMS.DEF <<'DEF'
BEGIN B144 3.5-inch 1.44 MB, 512 directory entries
SIDES 2  DENSITY MFM,HIGH  CYLINDERS 80  SECTORS 18,512
SIDE1 0 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18
SIDE2 1 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18
ORDER SIDES
BSH 4  BLM 15  EXM 0  DSM 714  DRM 511  AL0 0FFH  AL1 0  OFS 1
END
DEF

image() {  # name, then files to copy
  local name="$1"; shift
  mkfs.cpm -f b144 "$name.raw"
  head -c $((160 * 18 * 512 - $(stat -c %s "$name.raw"))) /dev/zero | tr '\0' '\345' >> "$name.raw"
  cpmcp -f b144 "$name.raw" "$@" 0:
  HOME="$work" dsktrans -itype raw -format b144 -otype imd "$name.raw" "$name.IMD" >/dev/null 2>&1
}

mkdir -p big many few
for i in $(seq 1 19); do head -c 71680 /dev/urandom > "big/file$i.dat"; done
for i in $(seq 1 300); do head -c 1000 /dev/urandom > "many/f$i.txt"; done
for i in $(seq 1 10); do head -c 5000 /dev/urandom > "few/g$i.txt"; done
image full big/*
image dir many/*
image ten few/*

for program in KVGET KVLIST; do
  cp "$build/suite/$program.EXE" .
  "$kvpatch" "$program.EXE" A:p0:2 B:p1:4 >/dev/null
done
export KVPC_DRIVES="A:p0:1.2M B:p1:1.44M"

# Ours and the peer's command take turns, ROUNDS times each, so that both
# meet the same load on a shared machine; each run is timed from fork to
# wait by bench/run_turns, so that no shell's start-up is in either figure.
compare() {  # job, then ours and the peer's command, separated by --
  "$build/bench/run_turns" "$rounds" "$@"
}

mkdir -p out-kv out-peer
disk() { echo "KVPC_DISK_B=$work/$1,ro"; }
# Each copy goes into an empty folder, emptied off the clock.
KVPC_DISK_B="$work/full.IMD,ro" ./KVGET.EXE /B144 'B:*.*' OUT-KV >/dev/null 2>&1
cpmcp -f b144 full.raw '0:*' out-peer
cmp <(cat out-kv/*) <(cat out-peer/*) >/dev/null || echo "warning: the copies differ" >&2
compare "KVGET, every file of a full 1.44 MB diskette" \
  --before 'rm -f out-kv/*' "$(disk full.IMD)" ./KVGET.EXE /B144 'B:*.*' OUT-KV -- \
  --before 'rm -f out-peer/*' cpmcp -f b144 full.raw '0:*' out-peer
compare "KVLIST, directory of 300 entries" "$(disk dir.IMD)" ./KVLIST.EXE /B144 B: -- cpmls -f b144 dir.raw
compare "KVLIST, ten files on 1.44 MB (ImageDisk)" "$(disk ten.IMD)" ./KVLIST.EXE /B144 B: -- cpmls -f b144 ten.raw
compare "KVLIST, ten files on 1.44 MB (raw dump)" "$(disk ten.raw)" ./KVLIST.EXE /B144 B: -- cpmls -f b144 ten.raw

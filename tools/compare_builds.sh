#!/usr/bin/env bash
# tools/compare_builds.sh SUITE_DIR KVPATCH OUT: makes peer diskettes (mkfs.cpm, cpmcp, dsktrans) in several formats and
# runs KVLIST, KVGET, KVDEL, KVSUM, KVUNPACK on them in several drive types; writes a transcript of every
# run's status, stdout, stderr and the files it wrote (md5).
# Run it on two builds with CMP_IMAGES set to one folder: the first run keeps
# its diskettes there, the second uses them; then compare the two transcripts.
set -u
suite=$1; kvpatch=$2; out=$3
# Absolute, since the runs take place in a folder of their own.
suite=$(cd "$suite" && pwd); kvpatch=$(cd "$(dirname "$kvpatch")" && pwd)/$(basename "$kvpatch")
case $out in /*) ;; *) out=$PWD/$out ;; esac
work=$(mktemp -d /tmp/kv-compare.XXXXXX)
: > "$out"
unset KVFORM KVPC_CURRENT KVPC_SCREEN KVPC_DISK_A KVPC_DISK_B KVPC_DISK_C
runs=0
run() {  # label, input, command...
  local label=$1 input=$2; shift 2
  printf '=== %s: %s\n' "$label" "$*" >> "$out"
  printf "%s" "$input" | timeout 30 "$@" > "$work/o" 2> "$work/e"; local rc=$?
  printf -- '--- rc %d\n--- out\n' $rc >> "$out"; sed "s|$work|WORK|g" "$work/o" >> "$out"
  printf -- '--- err\n' >> "$out"; sed "s|$work|WORK|g" "$work/e" >> "$out"
  runs=$((runs+1))
}
# name cyl sides spt size density(LOW|HIGH) mode(FM|MFM) bs dir boot (unused) drives
formats="IB8S 77 1 26 128 LOW FM 1024 64 2 ibm3740 8in
P360 40 2 9 512 LOW MFM 2048 64 1 ibm360 360K,1.2M
P720 80 2 9 512 LOW MFM 2048 128 1 ibm720 720K,1.44M
P12M 80 2 15 512 HIGH MFM 2048 256 1 ibm1200 1.2M
P144 80 2 18 512 HIGH MFM 2048 256 1 ibm1440 1.44M,720K
K1K 80 2 5 1024 LOW MFM 2048 128 2 - 720K,1.44M,1.2M
S40 40 1 10 512 LOW MFM 1024 64 1 - 360K,1.2M
D8D 77 2 26 256 LOW MFM 2048 128 2 - 8in"
defs=$work/KVFORMS.DEF; : > "$defs"
while read -r n c s t z rate mode bs dir boot lf drives; do
  tracks=$((c*s)); dsm=$(( (tracks*t - boot*t)*z/bs - 1 ))
  bsh=0; while [ $((128<<bsh)) -lt $bs ]; do bsh=$((bsh+1)); done
  if [ $dsm -gt 255 ]; then exm=$((bs/2048-1)); else exm=$((bs/1024-1)); fi
  db=$(( (dir*32+bs-1)/bs )); bits=$(( (0xFFFF0000 >> db) & 0xFFFF ))
  list=$(seq -s, 1 $t)
  { echo "BEGIN $n compare $n"; echo "SIDES $s"; echo "DENSITY $mode, $rate"; echo "SECTORS $t,$z"; echo "CYLINDERS $c"
    echo "SIDE1 0 $list"; [ $s = 2 ] && echo "SIDE2 1 $list"
    echo "BSH $bsh"; echo "BLM $(( (1<<bsh)-1 ))"; echo "EXM $exm"; echo "DSM $dsm"; echo "DRM $((dir-1))"
    echo "AL0 $((bits>>8))"; echo "AL1 $((bits&255))"; echo "OFS $boot"; echo "ORDER SIDES"; echo "END"; echo; } >> "$defs"
  d=$work/make-$n; mkdir -p "$d"
  printf 'diskdef %s\n  seclen %d\n  tracks %d\n  sectrk %d\n  blocksize %d\n  maxdir %d\n  skew 0\n  boottrk %d\n  os 2.2\nend\n' \
    $n $z $tracks $t $bs $dir $boot > "$d/diskdefs"
  ( cd "$d" && head -c $((tracks*t*z)) /dev/zero | tr '\0' '\345' > disk.raw && mkfs.cpm -f $n disk.raw >/dev/null &&
    head -c 70000 /dev/urandom > big.dat && head -c 128 /dev/urandom > one.dat && : > empty.txt &&
    head -c 3000 /dev/urandom > pip.com && head -c 40000 /dev/urandom > several.bin && printf 'text\r\n\032' > note.txt &&
    cpmcp -f $n disk.raw big.dat one.dat empty.txt note.txt 0: && cpmcp -f $n disk.raw pip.com several.bin 5: &&
    cpmcp -f $n disk.raw pip.com 0:run.com &&
    printf '[%s]\nsides = alt\ncylinders = %d\nheads = %d\nsectors = %d\nsecbase = 1\nsecsize = %d\ndatarate = %s\nfm = %s\n' \
      $n $c $s $t $z $([ $rate = HIGH ] && echo HD || echo DD) $([ $mode = FM ] && echo Y || echo N) > .libdskrc &&
    HOME=$d dsktrans -itype raw -otype imd -format $n disk.raw disk.imd </dev/null >/dev/null 2>&1 ) || echo "MAKE FAILED $n" >&2
done <<< "$formats"
# The diskettes are random: the caller keeps them for both builds.
[ -n "${CMP_IMAGES:-}" ] && { if [ -d "$CMP_IMAGES" ]; then for x in "$CMP_IMAGES"/*.imd; do b=$(basename $x .imd); cp "$x" "$work/make-$b/disk.imd"; done;
  else mkdir -p "$CMP_IMAGES"; for d in "$work"/make-*; do cp "$d/disk.imd" "$CMP_IMAGES/${d##*make-}.imd"; done; fi; }
while read -r n c s t z rate mode bs dir boot lf drives; do
  for type in ${drives//,/ }; do
    case $type in 360K) code=1;; 1.2M) code=2;; 720K) code=3;; 1.44M) code=4;; 8in) code=5;; esac
    d=$work/run; rm -rf "$d"; mkdir -p "$d/dest"
    cp "$suite"/KV{LIST,GET,DEL,SUM,UNPACK}.EXE "$d"/; cp "$defs" "$d/KVFORMS.DEF"
    cp "$work/make-$n/disk.imd" "$d/disk.imd"; cp "$work/make-$n/disk.imd" "$d/disk2.imd"
    for p in KVLIST KVGET KVDEL; do "$kvpatch" "$d/$p.EXE" A:p0:1 B:p1:$code C:s0:$code >/dev/null; done
    cd "$d"
    export KVPC_DRIVES="A:p0:360K B:p1:$type C:s0:$type"
    export KVPC_DISK_B="$d/disk.imd" KVPC_DISK_C="$d/disk2.imd,ro"
    L="$n $type"
    run "$L" "" ./KVLIST.EXE /$n B:
    run "$L" "" ./KVLIST.EXE /$n C5:*.*
    run "$L" "" ./KVLIST.EXE /$n B0:*.COM
    run "$L" "" ./KVLIST.EXE B:
    run "$L" "" ./KVLIST.EXE /P720 B:
    run "$L" "AAAA" ./KVGET.EXE /$n B*:*.* dest
    (cd dest && find . -type f | sort | xargs -r md5sum) >> "$out"
    run "$L" "AAAA" ./KVGET.EXE /$n B:*.* ALL.BIN
    md5sum ALL.BIN >> "$out" 2>&1
    run "$L" "AAAA" ./KVGET.EXE /$n C:*.* C:
    run "$L" "AAAA" ./KVDEL.EXE /$n B:*.COM
    md5sum disk.imd >> "$out"
    run "$L" "" ./KVLIST.EXE /$n B:
    run "$L" "AAAA" ./KVDEL.EXE /$n C:*.*
    md5sum disk2.imd >> "$out"
    run "$L" "" ./KVSUM.EXE disk2.imd KVFORMS.DEF NOSUCH.FIL
    run "$L" "" ./KVUNPACK.EXE disk2.imd unpacked
    (find . -path ./dest -prune -o -type f ! -name '*.EXE' -newer KVFORMS.DEF -print | sort | xargs -r md5sum) >> "$out"
    cd /tmp
  done
done <<< "$formats"
unset KVPC_DRIVES KVPC_DISK_B KVPC_DISK_C
d=$work/run; rm -rf "$d"; mkdir -p "$d"; cp "$suite"/KV{LIST,GET,DEL,SUM,UNPACK}.EXE "$d"/; cd "$d"
for p in KVLIST KVGET KVDEL KVSUM KVUNPACK; do run usage "" ./$p.EXE; run badarg "" ./$p.EXE /XX Q:; run help "" ./$p.EXE /?; done
cd /tmp; rm -rf "$work"
echo "runs: $runs" >> "$out"

#!/usr/bin/env bash
# Remakes data/SAMPLE.IMD with the peers: mkfs.cpm and cpmcp write the files
# into a raw Kaypro II image, dsktrans lays it out as an ImageDisk file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > diskdefs <<'DEF'
diskdef kp2
  seclen 512
  tracks 40
  sectrk 10
  blocksize 1024
  maxdir 64
  dirblks 4
  skew 0
  boottrk 1
  os 2.2
end
DEF
cat > .libdskrc <<'DEF'
[kp2]
sides = alt
cylinders = 40
heads = 1
sectors = 10
secbase = 0
secsize = 512
datarate = DD
fm = N
DEF
printf 'KORVAL sample diskette\r\n\r\nThis diskette was written in the Kaypro II format. List it with\r\n  KVLIST /KP2 A:\r\ncopy its files to DOS with\r\n  KVGET /KP2 A*:*.* \r\nand erase one with\r\n  KVDEL /KP2 A:NOTES.TXT\r\n\x1a' > readme.txt
printf '; Prints a greeting through the BDOS.\r\n\r\n        ORG     100H\r\nBDOS    EQU     5\r\n        MVI     C,9\r\n        LXI     D,MSG\r\n        CALL    BDOS\r\n        RET\r\nMSG:    DB      '"'"'Hello from CP/M$'"'"'\r\n        END\r\n\x1a' > hello.asm
printf 'Notes\r\n-----\r\nUser area 0 holds the programs and notes;\r\nuser area 1 holds the letters.\r\n\x1a' > notes.txt
printf 'Dear reader,\r\n\r\nthis letter lives in user area 1 of the sample diskette.\r\nKVLIST A1: lists only this area.\r\n\r\nYours truly,\r\nThe KORVAL team\r\n\x1a' > letter.txt
printf 'To do:\r\n- list the diskette\r\n- copy the files\r\n- erase the notes\r\n\x1a' > todo.txt
mkfs.cpm -f kp2 s.raw
# Format the whole diskette, not only up to the directory.
size=$((40 * 10 * 512))
head -c $((size - $(stat -c %s s.raw))) /dev/zero | tr '\0' '\345' >> s.raw
cpmcp -f kp2 s.raw readme.txt hello.asm notes.txt 0:
cpmcp -f kp2 s.raw letter.txt todo.txt 1:
HOME="$work" dsktrans -itype raw -format kp2 -otype imd \
  -comment "KORVAL sample diskette, Kaypro II format" s.raw "$root/data/SAMPLE.IMD" >/dev/null 2>&1
cpmls -f kp2 s.raw

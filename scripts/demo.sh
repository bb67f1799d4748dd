#!/usr/bin/env bash
# Builds brix and runs it on a small sample tree and a small sample BBS that it makes
# under build/sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build -DBRIX_TESTS=OFF
sample=$PWD/build/sample
rm -rf "$sample"

# A tree of mail and news.
tree=$sample/tree
mkdir -p "$tree/Mail/in" "$tree/Mail/out" "$tree/News"
printf 'Hallo Sysop!\n' > "$tree/Mail/in/1.msg"
head -c 70000 /dev/zero > "$tree/Mail/in/2.msg"
head -c 300000 /dev/zero > "$tree/Mail/out/archiv.lha"
head -c 5000 /dev/zero > "$tree/News/liste.txt"
ln -s ../Mail/in/1.msg "$tree/News/verweis"

# A BBS: two board lists, five boards on two area volumes, one of them (board 3) without
# its directories yet.
bbs=$sample/bbs
mkdir -p "$bbs/sys" "$bbs/bretter" "$bbs/ram" "$bbs/area1" "$bbs/area2"
cat > "$bbs/assigns" <<'TABLE'
; the sample BBS
QX_Sys:   sys
QX_Brt:   bretter
QX_Ram:   ram
AREA_001: area1
AREA_002: area2
TABLE
printf '1\n2\n3\n' > "$bbs/sys/BrettNummern001"
printf '0001000011' > "$bbs/sys/BrettNummern002"

put() { printf '%b' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
board() {  # number, area path, title: a 272-byte board definition file
  local file
  file=$bbs/bretter/$(printf '%05d' "$1").DAT
  head -c 272 /dev/zero > "$file"
  put "$file" 0 "$3"
  put "$file" 89 "$2"
  put "$file" 164 "$(printf '%08x' "$1" | sed 's/../\\x&/g')"
}
board 1 AREA_001: "Allgemeines"
board 2 AREA_001: "Programme"
board 3 AREA_001: "Neues Brett"
board 10 AREA_002: "Grafik"
board 11 AREA_002: "Musik"
for b in 00001 00002; do mkdir -p "$bbs/area1/$b/UPLOAD"; done
for b in 00010 00011; do mkdir -p "$bbs/area2/$b/UPLOAD"; done
head -c 120000 /dev/zero > "$bbs/area1/00001/readme.txt"
head -c 900000 /dev/zero > "$bbs/area1/00002/tool.lha"
head -c 2000 /dev/zero > "$bbs/area1/00002/UPLOAD/neu.lha"
head -c 40000 /dev/zero > "$bbs/area2/00010/bild.iff"
head -c 3000000 /dev/zero > "$bbs/area2/00011/modul.mod"

brix=$PWD/build/bin/brix
echo '$ brix Mail News'
(cd "$tree" && "$brix" Mail News)
echo
echo "$ brix '*'"
(cd "$bbs" && BRIX_ASSIGNS=$bbs/assigns "$brix" '*')
echo
echo "$ brix -* 1"
(cd "$bbs" && BRIX_ASSIGNS=$bbs/assigns "$brix" -'*' 1)

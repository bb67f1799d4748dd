#!/usr/bin/env bash
# Builds brix and runs it on a small sample tree that it makes under build/sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build
sample=build/sample
rm -rf "$sample"
mkdir -p "$sample/Mail/in" "$sample/Mail/out" "$sample/News"
printf 'Hallo Sysop!\n' > "$sample/Mail/in/1.msg"
head -c 70000 /dev/zero > "$sample/Mail/in/2.msg"
head -c 300000 /dev/zero > "$sample/Mail/out/archiv.lha"
head -c 5000 /dev/zero > "$sample/News/liste.txt"
ln -s ../Mail/in/1.msg "$sample/News/verweis"

cd "$sample"
../bin/brix Mail News

#!/bin/sh
# `cmake --install` into a temporary prefix, then the installed door's
# maintenance run on a copy of the installed sample.
# Usage: check-install.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vevireri-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM
fail() { echo "check-install: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$prefix/install.log" || { cat "$prefix/install.log" >&2; exit 1; }
for file in bin/vevireri bin/splashet bin/doorwatch bin/vevireri-import bin/vevireri-review share/vevireri/vevireri.cfg share/vevireri/dict/comms.dic \
  share/vevireri/dict/commsdic.fil share/vevireri/headwords.txt share/vevireri/bbs.dic share/doc/vevireri/README.md share/doc/vevireri/copyright \
  share/doc/vevireri/watch.md share/man/man1/vevireri.1.gz share/man/man1/splashet.1.gz \
  share/man/man1/doorwatch.1.gz share/man/man1/vevireri-import.1.gz share/man/man1/vevireri-review.1.gz; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
# The manual pages as man reads them, without a warning.
if command -v man > /dev/null 2>&1; then
  for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null) || fail "man cannot show $page"
    [ -z "$warnings" ] || fail "man warns on $(basename "$page"): $warnings"
  done
fi
# The sample names the installed dictionary, whatever the prefix.
sh "$here/check-sample.sh" "$prefix/bin/vevireri" "$prefix/share/vevireri" "$prefix/share/vevireri/dict/"
# The installed import finds the shipped headword list and BBS entries beside
# itself, whatever the prefix: a database of two entries, one of a subject the
# default selection lacks but named in the headword list.
db="$prefix/db"
mkdir -p "$db" "$prefix/board"
modem=$(printf 'modem\n\n   <communications> A device on a telephone line.\n')
crc=$(printf 'cyclic redundancy check\n\n   <algorithm> A checksum of a block.\n')
printf '%s\n%s\n' "$modem" "$crc" > "$db/test.dict"
# Offsets and lengths in the index's base64 digits (all below 64*64 here).
digits=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/
b64() { n=$1; hi=$((n / 64)); lo=$((n % 64)); if [ "$hi" -gt 0 ]; then printf '%s' "$(echo "$digits" | cut -c$((hi + 1)))"; fi; printf '%s' "$(echo "$digits" | cut -c$((lo + 1)))"; }
first=$((${#modem} + 1))
second=$((${#crc} + 1))
printf 'crc\t%s\t%s\nmodem\tA\t%s\n' "$(b64 "$first")" "$(b64 "$second")" "$(b64 "$first")" > "$db/test.index"
VEVIRERI_IMPORT_DATA= "$prefix/bin/vevireri-import" "$prefix/board" "$db/test" > "$prefix/import.log" 2>&1 ||
  { cat "$prefix/import.log" >&2; fail "the installed vevireri-import failed"; }
for keyword in MODEM "CYCLIC REDUNDANCY CHECK" DOOR ECHOMAIL; do
  tr -d '\r' < "$prefix/board/comms.dic" | grep -qxF "^$keyword" || fail "the installed import wrote no $keyword (shipped files not found?)"
done

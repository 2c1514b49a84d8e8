#!/bin/sh
# Sets up a node from an installed sample as vevireri(1) tells a sysop to and
# runs the installed door's maintenance run on it from another directory.
# Usage: check-sample.sh DOOR SAMPLE_DIR DICT_DIR
#   DOOR        the installed program (.../bin/vevireri)
#   SAMPLE_DIR  the installed sample (.../share/vevireri)
#   DICT_DIR    what the installed sample's line 7 must say
set -eu
door=$1
sample=$2
want7=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vevireri-sample.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
fail() { echo "check-sample: $*" >&2; exit 1; }

line7=$(sed -n '7{s/\r$//;p;}' "$sample/vevireri.cfg")
[ "$line7" = "$want7" ] || fail "line 7 of the installed sample is '$line7', not '$want7'"

# The copy: the configuration and the dictionary; the index is left out so
# that only a maintenance run that really ran can bring it back.
mkdir "$work/node1" "$work/elsewhere"
cp -R "$sample/dict" "$work/dict"
rm "$work/dict/commsdic.fil"
# Line 2 the node's drop-file directory, line 7 the copied dictionary.
awk -v node="$work/node1/" -v dict="$work/dict/" \
  'NR == 2 { print node "\r"; next } NR == 7 { print dict "\r"; next } { print }' \
  "$sample/vevireri.cfg" > "$work/node1.cfg"
# A drop file for a local call: all that a maintenance run needs.
printf 'COM0:\r\n' > "$work/node1/DOOR.SYS"

cd "$work/elsewhere"
status=0
DOORPC_CONSOLE=none DOORPC_VIDEO="$work/screen" "$door" "$work/node1.cfg" MAINT || status=$?
[ "$status" -eq 0 ] || fail "the maintenance run ended with exit status $status"
# Rows 1-25 of the local screen, the character of each cell.
screen=$(od -An -v -tu1 -w160 "$work/screen" | head -n 25 |
  LC_ALL=C awk '{ s = ""; for (i = 1; i <= NF; i += 2) s = s sprintf("%c", $i); sub(/ +$/, "", s); print s }')
echo "$screen" | grep -qx 'Ready\.' || { echo "$screen" >&2; fail "no \"Ready.\" on the local screen"; }
cmp -s "$work/dict/commsdic.fil" "$sample/dict/commsdic.fil" || fail "the rebuilt index differs from the installed one"
cmp -s "$work/dict/comms.dic" "$sample/dict/comms.dic" || fail "the sorted text differs from the installed one"
echo "check-sample: the maintenance run on a copy of $sample rebuilt its index"

#!/bin/sh
# Builds the Debian package in a configured and built build directory, unpacks
# it into a temporary directory and runs the unpacked door's maintenance run on
# a copy of the unpacked sample, as vevireri(1) tells a sysop to set it up.
# With lintian installed, the package must also pass it without an error or a
# warning.
# Usage: check-deb.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/vevireri-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
fail() { echo "check-deb: $*" >&2; exit 1; }

rm -f "$build"/vevireri_*.deb
(cd "$build" && cpack -G DEB > "$root/cpack.log" 2>&1) || { cat "$root/cpack.log" >&2; exit 1; }
set -- "$build"/vevireri_*.deb
[ -f "$1" ] || fail "cpack made no package"
deb=$1
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libc6*libstdc++6*) ;;
  *) fail "the package depends on '$depends', not on the C and C++ libraries" ;;
esac
case "$depends" in
  *zlib1g*) ;;
  *) fail "the package depends on '$depends', not on zlib (vevireri-import reads the dictd texts with it)" ;;
esac
dpkg-deb -x "$deb" "$root/unpacked"
usr=$root/unpacked/usr
for file in bin/vevireri bin/splashet bin/vevireri-import bin/vevireri-review bin/vevireri-watched \
  share/doc/vevireri/copyright share/doc/vevireri/changelog.gz share/man/man1/vevireri.1.gz \
  share/man/man1/splashet.1.gz share/man/man1/vevireri-import.1.gz share/man/man1/vevireri-review.1.gz \
  share/man/man1/vevireri-watched.1.gz; do
  [ -e "$usr/$file" ] || fail "$file is not in the package"
done
# Debian's own package check, where it is installed: no error and no warning.
if command -v lintian > /dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" >&2 || fail "lintian finds errors or warnings in $(basename "$deb")"
fi
sh "$here/check-sample.sh" "$usr/bin/vevireri" "$usr/share/vevireri" /usr/share/vevireri/dict/
# The unpacked import, on Debian's databases where they are installed.
"$usr/bin/vevireri-import" --version > /dev/null || fail "the unpacked vevireri-import does not run"
if [ -r /usr/share/dictd/foldoc.index ] && [ -r /usr/share/dictd/vera.index ]; then
  mkdir "$root/imported"
  "$usr/bin/vevireri-import" "$root/imported" > "$root/import.log" || { cat "$root/import.log" >&2; fail "the import failed"; }
  [ -s "$root/imported/comms.dic" ] && [ -s "$root/imported/commsdic.fil" ] || fail "the import wrote no dictionary"
fi
# The unpacked review's check of the installed sample: it changes nothing and runs.
"$usr/bin/vevireri-review" --version > /dev/null || fail "the unpacked vevireri-review does not run"
status=0
"$usr/bin/vevireri-review" --check "$usr/share/vevireri/dict" > "$root/check.log" || status=$?
[ "$status" -le 1 ] && [ -s "$root/check.log" ] || { cat "$root/check.log" >&2; fail "vevireri-review --check failed"; }
echo "check-deb: $(basename "$deb") ($depends) unpacks and runs"

#!/bin/sh
# Builds the Debian package in a configured and built build directory, checks
# its control fields (the version a rebuild needs, what it suggests) and the
# watch directory's entries, unpacks it into a temporary directory and runs the
# unpacked door's maintenance run on a copy of the unpacked sample, as
# vevireri(1) tells a sysop to set it up.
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
# The control fields a sysop's apt reads.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vevireri ] || fail "the package is named '$(field Package)'"
[ "$(field Section)" = misc ] || fail "the package's section is '$(field Section)'"
suggests=$(field Suggests)
for database in dict-foldoc dict-vera dict-jargon; do
  case ", $suggests," in
    *", $database,"*) ;;
    *) fail "the package suggests '$suggests', not $database (vevireri-import reads it)" ;;
  esac
done
version=$(field Version)
# A build from a tree that is no release carries what tells it apart, so a
# rebuild after an update installs over the package before it.
here_tag=$(git -C "$here/.." tag --points-at HEAD --list "v${version%%+*}" 2> /dev/null || true)
if git -C "$here/.." rev-parse HEAD > /dev/null 2>&1 && [ -z "$here_tag" ]; then
  case "$version" in
    *+git[0-9]*.[0-9]*.[0-9a-f]*) ;;
    *) fail "a build of a tree that is no release has the plain version '$version'" ;;
  esac
fi
dpkg-deb -x "$deb" "$root/unpacked"
usr=$root/unpacked/usr
# The programs say the package's version.
[ "$("$usr/bin/vevireri" --version | head -n 1)" = "vevireri $version" ] ||
  fail "vevireri --version says '$("$usr/bin/vevireri" --version | head -n 1)', the package $version"
# The watch directory, made at boot for the doors' group, and the group.
grep -qx 'd /run/vevireri 1770 root vevireri -' "$usr/lib/tmpfiles.d/vevireri.conf" ||
  fail "usr/lib/tmpfiles.d/vevireri.conf does not make /run/vevireri"
grep -qx 'g vevireri -' "$usr/lib/sysusers.d/vevireri.conf" || fail "usr/lib/sysusers.d/vevireri.conf makes no group"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || fail "the package has no postinst"
"$usr/bin/vevireri-watched" --help > /dev/null || fail "vevireri-watched --help does not exit with 0"
for file in bin/vevireri bin/splashet bin/vevireri-import bin/vevireri-review bin/vevireri-watched \
  share/doc/vevireri/copyright share/doc/vevireri/changelog.gz share/man/man1/vevireri.1.gz \
  share/man/man1/splashet.1.gz share/man/man1/vevireri-import.1.gz share/man/man1/vevireri-review.1.gz \
  share/man/man1/vevireri-watched.1.gz; do
  [ -e "$usr/$file" ] || fail "$file is not in the package"
done
# Debian's own package check, where it is installed: no error and no warning.
if command -v lintian > /dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" >&2 || fail "lintian finds errors or warnings in $(basename "$deb")"
  # Debian's hardening, down to its pedantic tags.
  hardening=$(lintian --pedantic --display-info --tags \
    hardening-no-relro,hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-pie "$deb" 2> /dev/null || true)
  [ -z "$hardening" ] || fail "lintian finds the package's programs unhardened: $hardening"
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

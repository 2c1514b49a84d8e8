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

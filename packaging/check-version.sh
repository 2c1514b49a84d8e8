#!/bin/sh
# The version a build carries (version.cmake), on a scratch git tree: a tree
# that is no release gets the commit's time and name after the number, a
# later commit a version that sorts after the earlier one; the tree at the
# release's tag, a tree without git and DOOR_RELEASE=ON keep the plain number.
# Usage: check-version.sh VERSION_CMAKE CMAKE
set -eu
rule=$1
cmake=$2
command -v git > /dev/null 2>&1 || { echo "check-version: no git, skipped"; exit 0; }
root=$(mktemp -d "${TMPDIR:-/tmp}/vevireri-version.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
fail() { echo "check-version: $*" >&2; exit 1; }
printf 'include("%s")\nmessage("${DOOR_VERSION}")\n' "$rule" > "$root/probe.cmake"
version() { "$cmake" -DPROJECT_VERSION=1.0.0 -DDOOR_TREE="$root/tree" "$@" -P "$root/probe.cmake" 2>&1; }

mkdir "$root/tree"
[ "$(version)" = 1.0.0 ] || fail "a tree without git has '$(version)'"
git -C "$root/tree" init -q
commit() {
  echo "$1" > "$root/tree/file"
  git -C "$root/tree" add file
  GIT_COMMITTER_DATE="$1" GIT_AUTHOR_DATE="$1" git -C "$root/tree" -c user.name=t -c user.email=t@t \
    commit -q -m "$1"
}
commit "2027-01-04T03:19:00Z"
first=$(version)
case "$first" in
  1.0.0+git20270104.031900.$(git -C "$root/tree" rev-parse --short=7 HEAD)) ;;
  *) fail "a tree that is no release has '$first'" ;;
esac
commit "2027-01-04T10:00:05Z"
second=$(version)
if command -v dpkg > /dev/null 2>&1; then
  dpkg --compare-versions "$second" gt "$first" || fail "'$second' does not sort after '$first'"
  dpkg --compare-versions "$first" gt 1.0.0 || fail "'$first' does not sort after the release 1.0.0"
fi
[ "$(version -DDOOR_RELEASE=ON)" = 1.0.0 ] || fail "DOOR_RELEASE=ON has '$(version -DDOOR_RELEASE=ON)'"
git -C "$root/tree" tag v1.0.0
[ "$(version)" = 1.0.0 ] || fail "the tree at its release's tag has '$(version)'"
echo "check-version: $first, then $second; 1.0.0 at the tag"

#!/usr/bin/env bash
# scripts/ccache-size on a ccache configuration of its own: the size is set
# only where nobody chose one, never over the user's.
#   ccache_size_test.sh CCACHE_SIZE
set -euo pipefail
ccache_size=$1
if ! command -v ccache >/dev/null; then
  echo "SKIP: ccache is not installed"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only this file is read (not the system's), and only it may be written.
export CCACHE_CONFIGPATH=$work/ccache.conf
export CCACHE_DIR=$work/cache
unset CCACHE_MAXSIZE
fail() { echo "FAIL: $*" >&2; exit 1; }
max_size() { ccache --get-config max_size; }

# Nobody chose a size: 20 GB, said once.
out=$("$ccache_size")
[ "$(max_size)" = "20.0G" ] || fail "no size chosen: max_size is $(max_size)"
grep -q '^max_size = 20' "$CCACHE_CONFIGPATH" || fail "no size chosen: the configuration holds: $(cat "$CCACHE_CONFIGPATH")"
[ -n "$out" ] || fail "no size chosen: nothing was said"
# Now it is chosen: a second run changes nothing and says nothing.
out=$("$ccache_size")
[ -z "$out" ] || fail "a second run said: $out"

# The user's own size stays, whatever it is.
printf 'max_size = 3G\n' >"$CCACHE_CONFIGPATH"
out=$("$ccache_size")
[ "$(max_size)" = "3.0G" ] || fail "the user's 3G became $(max_size)"
[ "$(cat "$CCACHE_CONFIGPATH")" = "max_size = 3G" ] || fail "the user's configuration changed: $(cat "$CCACHE_CONFIGPATH")"
[ -z "$out" ] || fail "the user's size: it said: $out"

# A size in the environment is the user's choice too; no file is written.
rm -f "$CCACHE_CONFIGPATH"
out=$(CCACHE_MAXSIZE=1G "$ccache_size")
[ ! -e "$CCACHE_CONFIGPATH" ] || fail "CCACHE_MAXSIZE=1G: a configuration was written: $(cat "$CCACHE_CONFIGPATH")"
[ -z "$out" ] || fail "CCACHE_MAXSIZE=1G: it said: $out"
echo "PASS"

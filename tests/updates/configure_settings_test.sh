#!/usr/bin/env bash
# The configure step refuses update settings that would leave updates
# unchecked or fetched over plain http, and takes the sound ones.
set -uo pipefail
source_dir=$1
key=Ir7V/RYOFjJhMukSpKxQKpHwOy5UnZCcKtdKlbrMEFw=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
check() {
  local expected=$1; shift
  # One build folder for every case: only the first pays for the compiler
  # checks. The update settings are dropped first, so no case inherits the
  # previous one's.
  if cmake -S "$source_dir" -B "$work/build" -G Ninja -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF \
    -UOMBRIX_UPDATE_FEED_URL -UOMBRIX_UPDATE_PUBLIC_KEY "$@" > "$work/log" 2>&1; then
    actual=configures
  else
    actual=refused
  fi
  if [ "$actual" != "$expected" ]; then
    echo "expected $expected, got $actual: $*"; cat "$work/log"; status=1
  fi
}
check refused -DOMBRIX_UPDATE_FEED_URL=https://updates.example.org/feed.json
check refused -DOMBRIX_UPDATE_FEED_URL=http://updates.example.org/feed.json -DOMBRIX_UPDATE_PUBLIC_KEY=$key
check refused -DOMBRIX_UPDATE_FEED_URL=https://updates.example.org/feed.json '-DOMBRIX_UPDATE_PUBLIC_KEY=not a key'
check configures -DOMBRIX_UPDATE_FEED_URL=https://updates.example.org/feed.json -DOMBRIX_UPDATE_PUBLIC_KEY=$key
check configures -DOMBRIX_UPDATE_FEED_URL=http://127.0.0.1:8000/feed.json -DOMBRIX_UPDATE_PUBLIC_KEY=$key
check refused -DOMBRIX_UPDATE_FEED_URL=https://updates.example.org/feed.json
exit $status

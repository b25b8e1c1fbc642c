#!/usr/bin/env bash
# scripts/check-layers on a tree of its own: each kind of include that runs
# up or beside the layers is named and fails the check; includes down the
# layers, within a folder, between platform folders, and in angle brackets
# pass.
#   check_layers_test.sh CHECK_LAYERS
set -euo pipefail
check_layers=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$check_layers" "$work/scripts/check-layers"

put() { mkdir -p "$work/$(dirname "$1")"; printf '%s\n' "$2" >"$work/$1"; }
put platform/screen/grabber.cpp '#include "platform/core/user_defaults.h"'
put theme/icons.cpp '#include "platform/core/user_defaults.h"'
put Kelvane/base/texts.cpp '#include <Kelvane/app/app_model.h>'
put Kelvane/app/app_model.cpp '#include "Kelvane/clips/clip.h"'
put Kelvane/ui/view.cpp '#include "Kelvane/ui/other.h"'
put KelvaneDockTile/main.cpp '#include "theme/icons.h"'

status=0
out=$("$work/scripts/check-layers" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ "$out" != "check-layers: every include runs down the layers" ]; then
  echo "FAIL: a tree with only sound includes: status $status: $out" >&2
  exit 1
fi

put platform/audio/mix.h '#include "Kelvane/base/values.h"'
put Kelvane/clips/store.cpp '  #  include "Kelvane/games/game.h" // beside'
put Kelvane/capture/engine.h '#include "Kelvane/ui/view.h"'
put KelvaneDockTile/tile.cpp '#include "Kelvane/base/texts.h"'
expected='check-layers: Kelvane/capture/engine.h includes Kelvane/ui/view.h, which lies above it or beside it
check-layers: Kelvane/clips/store.cpp includes Kelvane/games/game.h, which lies above it or beside it
check-layers: KelvaneDockTile/tile.cpp includes Kelvane/base/texts.h; the icon helper uses only theme/ and platform/
check-layers: platform/audio/mix.h includes Kelvane/base/values.h, which lies above it or beside it'
status=0
out=$("$work/scripts/check-layers" 2>&1) || status=$?
if [ "$status" -eq 0 ] || [ "$(LC_ALL=C sort <<<"$out")" != "$expected" ]; then
  echo "FAIL: four includes against the layers: status $status:" >&2
  echo "$out" >&2
  exit 1
fi
echo "check-layers: passed"

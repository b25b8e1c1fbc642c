#!/usr/bin/env bash
# scripts/test-env around a command that ends at once:
#   test_env_test.sh TEST_ENV detached   it left sleepers running, detached
#                                        (own session, double fork, one deaf
#                                        to SIGTERM): none is left, one line
#                                        says so, a sleeper of the caller's
#                                        stays, the status comes through
#   test_env_test.sh TEST_ENV nothing    it left nothing: no such line
set -euo pipefail
test_env=$1
case=$2

# A duration no other sleeper has: how the test tells its own from others.
mark="3600.$$"
sleepers() { pgrep -fc "^sleep $mark\$" || true; }

work=$(mktemp -d)
caller=""
finish() {
  local left
  [ -n "$caller" ] && kill "$caller" 2>/dev/null
  # Those test-env failed to end, so a failure leaves nothing either.
  left=$(pgrep -f "^sleep $mark\$" || true)
  [ -n "$left" ] && kill -KILL $left 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- test-env's standard error:" >&2
  cat "$work/stderr" >&2
  exit 1
}

case $case in
  detached)
    sleep "3601.$$" &
    caller=$!
    set +e
    "$test_env" sh -c "
      setsid sleep $mark &
      ( sleep $mark & ) &
      setsid sh -c 'trap \"\" TERM; sleep $mark; :' &
      while [ \"\$(pgrep -fc '^sleep $mark\$')\" -lt 3 ]; do sleep 0.05; done
      exit 3" 2>"$work/stderr"
    status=$?
    set -e
    [ "$status" -eq 3 ] || fail "status $status, not the command's 3"
    [ "$(sleepers)" -eq 0 ] || fail "$(sleepers) sleepers left running"
    kill -0 "$caller" 2>/dev/null || fail "the caller's own sleeper was ended"
    lines=$(grep -c '^test-env: ended what outlived the command: .*sleep' "$work/stderr" || true)
    [ "$lines" -eq 1 ] || fail "$lines lines about what was ended, not 1"
    ;;
  nothing)
    set +e
    "$test_env" sh -c 'exit 4' 2>"$work/stderr"
    status=$?
    set -e
    [ "$status" -eq 4 ] || fail "status $status, not the command's 4"
    ! grep -q '^test-env: ended' "$work/stderr" || fail "it said it ended something"
    ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

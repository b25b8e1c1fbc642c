#!/usr/bin/env bash
# scripts/test-env around a command that ends at once:
#   test_env_test.sh TEST_ENV detached   it left sleepers running, detached
#                                        (own session, double fork, one deaf
#                                        to SIGTERM): none is left, one line
#                                        says so, a sleeper of the caller's
#                                        stays, the status comes through
#   test_env_test.sh TEST_ENV nothing    it left nothing: no such line
#   test_env_test.sh TEST_ENV reused     a process it listed ended on SIGTERM
#                                        and its pid went to a stranger
#                                        before the SIGKILL: the stranger
#                                        stays
# The test looks only at processes it started, each known by its pid and
# its start time (a pid alone may have gone to another process since).
set -euo pipefail
test_env=$1
case=$2

# What each sleeper runs (sh -c "$record" FILE): it writes "<pid> <start
# time>" to FILE, then becomes `sleep 3600` under the same pid.
record='read -r stat </proc/$$/stat; set -- ${stat##*") "}; echo "$$ ${20}" >"$0.new"; mv "$0.new" "$0"; exec sleep 3600'

# Whether the process written to `file` runs still (the same pid with the
# same start time, not a zombie).
runs() {
  local line pid start stat
  local -a fields
  { read -r line <"$1"; } 2>/dev/null || return 1
  pid=${line% *}
  start=${line#* }
  { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || return 1
  fields=(${stat##*) })
  [ "${fields[0]}" != Z ] && [ "${fields[19]}" = "$start" ]
}

if [ "$case" = reused ]; then
  # A pid namespace of the test's own, where it chooses which pid a new
  # process gets, with its own /proc, /tmp and network (Xvfb's display
  # locks and sockets): nothing outside is seen or signalled, and nothing
  # in it outlives the test.
  if [ "$(id -u)" != 0 ] || ! unshare --pid --fork --mount-proc --net true 2>/dev/null; then
    echo "SKIP: a pid namespace of its own needs root (unshare)"
    exit 77
  fi
  exec unshare --pid --fork --mount-proc --net "$0" "$test_env" reused-inside
fi
if [ "$case" = reused-inside ]; then
  # The private /tmp hides what lay there, perhaps the tree under test too:
  # test-env comes along as a copy.
  script=$(cat "$test_env")
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  export TMPDIR=/tmp
  printf '%s\n' "$script" >/tmp/test-env
  chmod +x /tmp/test-env
  test_env=/tmp/test-env
fi

work=$(mktemp -d)
caller=""
finish() {
  local file line
  [ -n "$caller" ] && kill "$caller" 2>/dev/null
  # Those test-env failed to end, so a failure leaves nothing either.
  for file in "$work"/*.pid; do
    [ -e "$file" ] || continue
    if runs "$file"; then
      read -r line <"$file"
      kill -KILL "${line% *}" 2>/dev/null
    fi
  done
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
    sleep 3601 &
    caller=$!
    read -r stat </proc/$caller/stat
    fields=(${stat##*) })
    echo "$caller ${fields[19]}" >"$work/caller"
    set +e
    "$test_env" sh -c "
      setsid sh -c '$record' '$work/session.pid' &
      ( sh -c '$record' '$work/orphan.pid' & ) &
      setsid sh -c 'trap \"\" TERM; $record' '$work/deaf.pid' &
      until [ -s '$work/session.pid' ] && [ -s '$work/orphan.pid' ] && [ -s '$work/deaf.pid' ]; do sleep 0.05; done
      exit 3" 2>"$work/stderr"
    status=$?
    set -e
    [ "$status" -eq 3 ] || fail "status $status, not the command's 3"
    for sleeper in session orphan deaf; do
      [ -s "$work/$sleeper.pid" ] || fail "the $sleeper sleeper never started"
      ! runs "$work/$sleeper.pid" || fail "the $sleeper sleeper was left running"
    done
    runs "$work/caller" || fail "the caller's own sleeper was ended"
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
  reused-inside)
    # One sleeper ends on SIGTERM; one deaf to it keeps test-env waiting
    # its 3 s before the SIGKILL, while the first one's pid is handed on.
    "$test_env" sh -c "
      sh -c '$record' '$work/gone.pid' &
      setsid sh -c 'trap \"\" TERM; $record' '$work/deaf.pid' &
      until [ -s '$work/gone.pid' ] && [ -s '$work/deaf.pid' ]; do sleep 0.05; done
      exit 5" 2>"$work/stderr" &
    env_pid=$!
    for _ in $(seq 600); do [ -s "$work/gone.pid" ] && break; sleep 0.05; done
    read -r line <"$work/gone.pid" || fail "the sleeper never started"
    gone=${line% *}
    # Asked to end, it ends and is reaped: its pid is free.
    for _ in $(seq 600); do [ -e "/proc/$gone" ] || break; sleep 0.05; done
    [ ! -e "/proc/$gone" ] || fail "the sleeper $gone was never ended"
    # The next process made here gets that pid, unless test-env's own
    # `sleep 0.1` took it first: then again.
    stranger=""
    for _ in $(seq 20); do
      echo $((gone - 1)) >/proc/sys/kernel/ns_last_pid
      sleep 3600 &
      stranger=$!
      [ "$stranger" = "$gone" ] && break
      kill "$stranger"
      wait "$stranger" 2>/dev/null || true
      stranger=""
    done
    [ -n "$stranger" ] || fail "pid $gone could not be handed to a stranger"
    runs "$work/deaf.pid" || fail "test-env's SIGKILL came before the pid was handed on; the test proves nothing"
    set +e
    wait "$env_pid"
    status=$?
    set -e
    [ "$status" -eq 5 ] || fail "status $status, not the command's 5"
    ! runs "$work/deaf.pid" || fail "the sleeper deaf to SIGTERM was left running"
    kill -0 "$stranger" 2>/dev/null || fail "test-env killed the stranger that got pid $gone after its own sleeper had ended"
    kill "$stranger"
    ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

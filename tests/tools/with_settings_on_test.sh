#!/usr/bin/env bash
# scripts/with-settings-on.sh against stand-in files (never the system's own settings): overlapping
# runs, a signal to the script or to its group, a command past its bound or failing, and settings
# that cannot be written each leave the settings as they were before the first run changed them.
set -u
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/with-settings-on.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
# Job control: each background run gets a process group of its own, with INT not ignored.
set -m

passed=0
failed=0
check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
fresh() {
  echo 0 >s1
  echo 2 >s2
  rm -f seen* cmdpid ran
}
as_before() { [ "$(cat s1)" = 0 ] && [ "$(cat s2)" = 2 ]; }
# Waits up to 10 s for a command to succeed.
await() {
  local i
  for i in $(seq 1 200); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
ended() { ! kill -0 "$1" 2>/dev/null; }
# The script, in place of the (sub)shell that calls this, with the signals at their defaults
# whatever this test was started with.
run() { exec env --default-signal=INT,TERM,HUP bash "$script" --lock "$dir/lock" "$@"; }

# Two runs at once: the second reads the settings only once the first has put them back.
fresh
run s1 s2 -- bash -c 'cat s1 s2 >seenA; sleep 0.5' &
first=$!
check "the first run's command starts" await test -s seenA
# Outlasting the first: a run that put back what it read would leave them switched on.
run s1 s2 -- bash -c 'cat s1 s2 >seenB; sleep 1' &
second=$!
wait "$first"
check "the first run ends well" test $? = 0
wait "$second"
check "the second run ends well" test $? = 0
check "each run's command saw both switched on" test "$(cat seenA seenB | tr -d '\n')" = 1111
check "overlapping runs leave the settings as before" as_before

# A signal to the script, or to its process group, ends the command at once and puts them back.
for target in script group; do
  for sig in INT TERM HUP; do
    fresh
    run s1 s2 -- bash -c 'echo $$ >cmdpid; exec sleep 60' &
    pid=$!
    check "$sig to the $target: the command starts" await test -s cmdpid
    cmd=$(cat cmdpid)
    if [ "$target" = group ]; then kill -s "$sig" -- "-$pid"; else kill -s "$sig" "$pid"; fi
    check "$sig to the $target: the script ends" await ended "$pid"
    wait "$pid"
    status=$?
    check "$sig to the $target: it ends as signalled ($status)" test "$status" = $((128 + $(kill -l "$sig")))
    check "$sig to the $target: the command is ended" await ended "$cmd"
    check "$sig to the $target: the settings are as before" as_before
  done
done

# A command that hangs is ended after the bound; one that fails gives its status; both put back.
fresh
(run --seconds 1 s1 s2 -- sleep 60) 2>/dev/null
check "a command past its bound: 124" test $? = 124
check "a command past its bound: the settings are as before" as_before
fresh
(run s1 s2 -- false)
check "a failing command's status" test $? = 1
check "a failing command: the settings are as before" as_before

# A setting that cannot be written back as read: a skip line, no command, nothing changed.
fresh
out=$(run s1 "$dir/no-such-setting" -- touch ran)
check "an unwritable setting: exit 0" test $? = 0
check "an unwritable setting: the skip line" test "${out#skipped: }" != "$out"
check "an unwritable setting: no command ran" test ! -e ran
check "an unwritable setting: nothing changed" as_before

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

#!/usr/bin/env bash
# scripts/with-settings-on.sh against stand-in files (never the system's own settings): overlapping
# runs, a lock file that is not the script's user's alone, every signal that would end the script
# (to it or to its group), a command that ignores TERM, a command past its bound or failing, and
# settings that cannot be written each leave the settings as they were before the first run
# changed them.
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
# Waits up to 30 s for a command to succeed.
await() {
  local i
  for i in $(seq 1 600); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
ended() { ! kill -0 "$1" 2>/dev/null; }
# The script, in place of the (sub)shell that calls this, with every signal at its default
# whatever this test was started with.
run() { exec env --default-signal bash "$script" --lock "$dir/lock" "$@"; }
mode() { stat -c %a "$1"; }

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

# The lock file is made readable by the script's user alone, whatever the umask, and narrowed
# where it was wider.
fresh
(umask 000; run s1 s2=5 -- bash -c 'cat s1 s2 >seenA')
check "a value given: the run ends well" test $? = 0
check "a value given: the command saw it, and 1 for a bare setting" test "$(tr -d '\n' <seenA)" = 15
check "a value given: the settings are as before" as_before
check "a lock file made afresh is 0600" test "$(mode lock)" = 600
chmod 666 lock
fresh
(run s1 s2 -- true) 2>/dev/null
check "a wider lock file: the run ends well" test $? = 0
check "a wider lock file is narrowed to 0600" test "$(mode lock)" = 600

# A lock file that is a symbolic link: the run changes nothing and fails.
fresh
mv lock lock.real
ln -s "$dir/elsewhere" lock
out=$( (run s1 s2 -- touch ran) 2>&1)
check "a linked lock file: the run fails" test $? = 1
check "a linked lock file: it says why" grep -q "symbolic link" <<<"$out"
check "a linked lock file: no command ran, nothing made" test ! -e ran -a ! -e elsewhere
check "a linked lock file: nothing changed" as_before
rm lock
mv lock.real lock

# A run that holds the lock writes when its hold ends at the latest, so a run with a shorter bound
# of its own waits for that longer hold: here, past its own hold (its bound of 1 s, the kill grace
# and the put-back), until the holder lets go.
fresh
exec 9>>lock
flock -x 9
echo $(($(date +%s) + 600)) >lock
run --seconds 1 s1 s2 -- bash -c 'cat s1 s2 >seenA' 9>&- &
waiting=$!
# Not a wait for something to happen: the run must not give up within this time, and a slow
# machine only makes that surer.
sleep 12
check "a longer hold recorded: the run still waits past its own hold" kill -0 "$waiting"
check "a longer hold recorded: its command has not run" test ! -e seenA
flock -u 9
exec 9>&-
wait "$waiting"
check "a longer hold recorded: the run ends well once the lock is let go" test $? = 0
check "a longer hold recorded: its command ran with both on" test "$(tr -d '\n' <seenA)" = 11
check "a longer hold recorded: the settings are as before" as_before

# Another user's lock file, and a lock another user took through a wider mode before: the run
# changes nothing and fails, saying why.
other=nobody
if [ "$(id -u)" != 0 ] || ! id "$other" >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
  echo "skipped (needs root, user $other and setpriv): the rows of a lock file of another user"
else
  as_other=(setpriv --reuid="$other" --regid="$(id -g "$other")" --clear-groups)
  chmod 755 "$dir"
  rm -f lock
  fresh
  touch lock
  chown "$other" lock
  out=$( (run s1 s2 -- touch ran) 2>&1)
  check "another user's lock file: the run fails" test $? = 1
  check "another user's lock file: it says why" grep -q "belongs to user $(id -u "$other")" <<<"$out"
  check "another user's lock file: no command ran" test ! -e ran
  check "another user's lock file: nothing changed" as_before
  check "another user's lock file: left as it was" test "$(stat -c %U lock)" = "$other"
  rm -f lock

  # A lock file of root's left readable to all (by an earlier version): another user opened it to
  # read and holds the lock.  The run narrows it, waits no longer than another run's longest hold,
  # then fails.
  fresh
  (umask 022; touch lock)
  # One process from setpriv to sleep, so that ending it lets the lock go.
  "${as_other[@]}" bash -c 'exec 9<lock; flock -x 9; exec sleep 120' &
  holder=$!
  check "a lock taken by another user: it is held" await eval '! flock -n lock true'
  out=$( (run --seconds 1 s1 s2 -- touch ran) 2>&1)
  check "a lock taken by another user: the run fails" test $? = 1
  check "a lock taken by another user: it says why" grep -q "waited .* seconds for the lock" <<<"$out"
  check "a lock taken by another user: no command ran" test ! -e ran
  check "a lock taken by another user: nothing changed" as_before
  check "a lock taken by another user: the file is narrowed to 0600" test "$(mode lock)" = 600
  check "a lock taken by another user: that user cannot open it again" \
    eval '! "${as_other[@]}" bash -c ": <lock" 2>/dev/null'
  kill "$holder"
  wait "$holder" 2>/dev/null
  rm -f lock
fi

# Every signal that would end the script, to it or to its process group, ends the command and
# puts the settings back.
for target in script group; do
  for sig in INT TERM HUP QUIT PIPE ALRM USR1 USR2; do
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

# A command that ignores TERM: the settings are back while it still runs (it sees them so), it is
# killed after the grace, and the script ends as signalled once it has ended.
fresh
run s1 s2 -- bash -c 'trap "" TERM; echo $$ >cmdpid
  while :; do [ "$(cat s1 s2 | tr -d "\n")" = 02 ] && touch seenback; sleep 0.05; done' &
pid=$!
check "a command that ignores TERM: it starts" await test -s cmdpid
cmd=$(cat cmdpid)
check "a command that ignores TERM: the settings are on while it runs" test "$(cat s1 s2 | tr -d '\n')" = 11
kill -s USR1 "$pid"
check "a command that ignores TERM: it sees the settings back before it ends" await test -e seenback
wait "$pid"
status=$?
check "a command that ignores TERM: the script ends as signalled ($status)" test "$status" = 138
check "a command that ignores TERM: it has ended when the script ends" ended "$cmd"
check "a command that ignores TERM: the settings are as before" as_before

# A command that hangs is ended after the bound; one that fails gives its status; both put back.
for ignores in "" 'trap "" TERM;'; do
  what="a command past its bound${ignores:+ that ignores TERM}"
  fresh
  err=$( (run --seconds 1 s1 s2 -- bash -c "$ignores echo \$\$ >cmdpid; exec sleep 60") 2>&1)
  check "$what: 124" test $? = 124
  check "$what: the line" grep -q "ran past its bound of 1 seconds" <<<"$err"
  check "$what: it has ended" ended "$(cat cmdpid)"
  check "$what: the settings are as before" as_before
done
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

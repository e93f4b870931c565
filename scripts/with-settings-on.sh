#!/usr/bin/env bash
# Runs a command with system settings (files such as /proc/sys/fs/protected_regular) switched on,
# and puts each back as it was read, however the run ends.
#
#   with-settings-on.sh [--lock FILE] [--seconds N] SETTING[=VALUE]... -- COMMAND [ARG...]
#
# A bare SETTING is set to 1, SETTING=VALUE to VALUE.
# The settings are the whole machine's, so runs that overlap take turns: each holds an exclusive
# lock on one lock file (default /run/quorlan-settings.lock, where only root makes files) from its
# read of the settings to their put-back, and a second run reads them only once the first has put
# them back.  Only this script's user can open the lock file (its own, not a link, mode 0600;
# narrowed where found wider): one of another user's, or a lock not had within the longest time
# another run holds it (its bound plus the kill grace), fails the run with nothing changed.
# The command runs in a process group of its own under a bound of N seconds (default 900).  Any
# signal that would end this script (all but KILL and STOP, which cannot be caught) puts the
# settings back at once and ends the command: TERM to its group, then KILL after a few seconds.
# Where the lock file cannot be opened or a setting cannot be read and written back as read (not
# root, no such setting), nothing is changed: a skip line is printed and the script exits 0 without
# running the command.
# The exit status is the command's, 124 when it ran past its bound, 128 plus a signal's number
# after that signal, and 1 where the lock or a setting's value could not be had.
set -uo pipefail

usage() {
  echo "usage: with-settings-on.sh [--lock FILE] [--seconds N] SETTING[=VALUE]... -- COMMAND [ARG...]" >&2
  exit 2
}
lock=/run/quorlan-settings.lock
seconds=900
settings=()
values=()
while [ $# -gt 0 ]; do
  case "$1" in
    --lock) lock=${2:?--lock takes a file}; shift 2 ;;
    --seconds) seconds=${2:?--seconds takes a number}; shift 2 ;;
    --) shift; break ;;
    *=*) settings+=("${1%%=*}"); values+=("${1#*=}"); shift ;;
    *) settings+=("$1"); values+=(1); shift ;;
  esac
done
if [ ${#settings[@]} -eq 0 ] || [ $# -eq 0 ] || ! [[ $seconds =~ ^[1-9][0-9]{0,6}$ ]]; then
  usage
fi
for v in "${values[@]}"; do
  if [ -z "$v" ] || [[ $v == *$'\n'* ]]; then usage; fi
done

grace=3                        # from TERM to KILL, for a command that does not end on TERM
hold=$((seconds + grace + 5))  # the longest a run holds the lock: its bound, the grace, the put-back
was=()                         # each setting's value as read, once all were read
launching=""                   # set once the command may have started
child=""                       # the command, leader of its own process group
waiter=""                      # the wait for the lock
lockfd=""

put_back() {
  local i
  for i in "${!was[@]}"; do
    if ! { echo "${was[$i]}" >"${settings[$i]}"; } 2>/dev/null || [ "$(cat "${settings[$i]}" 2>/dev/null)" != "${was[$i]}" ]; then
      echo "cannot put ${settings[$i]} back to ${was[$i]}" >&2
    fi
  done
  was=()
}

# Every signal whose default would end this script.  KILL and STOP cannot be caught.
caught=()
for name in HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM STKFLT XCPU XFSZ \
    VTALRM PROF IO PWR SYS; do
  if n=$(kill -l "$name" 2>/dev/null); then caught+=("$n"); fi
done
if rtmin=$(kill -l RTMIN 2>/dev/null) && rtmax=$(kill -l RTMAX 2>/dev/null); then
  for ((n = rtmin; n <= rtmax; n++)); do caught+=("$n"); done
fi

# Ends the command: TERM to its group now, KILL after the grace from a process of its own, so that
# the end comes whatever this script is doing then.  The command's end is awaited where it runs.
killer=""
end_command() {
  kill -TERM -- "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null
  if [ -z "$killer" ]; then
    set -m
    (
      trap - "${caught[@]}"
      sleep "$grace"
      kill -KILL -- "-$child" 2>/dev/null || kill -KILL "$child" 2>/dev/null
    ) {lockfd}>&- &
    killer=$!
    set +m
  fi
}

signalled=""
on_signal() {
  trap '' "${caught[@]}"
  put_back
  if [ -n "$waiter" ]; then kill "$waiter" 2>/dev/null; fi
  if [ -z "$launching" ]; then exit $((128 + $1)); fi
  signalled=$1
  if [ -n "$child" ]; then end_command; fi
}
for n in "${caught[@]}"; do
  trap "on_signal $n" "$n"
done

lock_fails() {
  echo "$lock: $1; no setting is changed" >&2
  exit 1
}
if [ -L "$lock" ]; then lock_fails "the lock file is a symbolic link"; fi
if [ -e "$lock" ] && [ ! -f "$lock" ]; then lock_fails "the lock file is not a regular file"; fi
# Appended to, never truncated on open; made readable by this user alone.  Where it cannot be
# opened (not root) no setting could be written either: nothing is changed.
caller_umask=$(umask)
umask 077
if ! exec {lockfd}>>"$lock"; then
  echo "skipped: the lock file $lock cannot be opened (not root?), so no setting is changed"
  exit 0
fi 2>/dev/null
umask "$caller_umask"
# What was opened must be what the name holds now: a file of this user's with no other name.
opened=/proc/$$/fd/$lockfd
if ! info=$(stat -L -c '%d:%i %u %h %a' -- "$opened") || ! named=$(stat -c '%d:%i' -- "$lock"); then
  lock_fails "the lock file cannot be looked at"
fi
read -r id owner links mode <<<"$info"
if [ "$id" != "$named" ]; then lock_fails "the lock file was replaced while it was opened"; fi
if [ "$owner" != "$(id -u)" ]; then
  lock_fails "the lock file belongs to user $owner, not to this script's user $(id -u): only that user may open it (remove it)"
fi
if [ "$links" != 1 ]; then lock_fails "the lock file has $links names"; fi
if [ "$mode" != 600 ]; then
  if ! chmod 600 -- "$opened"; then lock_fails "the lock file's mode $mode cannot be narrowed to 0600"; fi
  echo "narrowed the lock file $lock from mode $mode to 0600" >&2
fi

# Waited for in the background, so that a signal is acted on while the lock is awaited.  The run
# that holds it has written there when its hold ends at the latest; without that, a hold as long
# as this run's own is assumed.
waited_from=$EPOCHSECONDS
while :; do
  flock -x -w 1 -E 75 "$lockfd" &
  waiter=$!
  wait "$waiter"
  locked=$?
  waiter=""
  if [ "$locked" = 0 ]; then break; fi
  if [ "$locked" != 75 ]; then lock_fails "the lock file cannot be locked"; fi
  limit=$((waited_from + hold))
  if read -r until <"$opened" 2>/dev/null && [[ $until =~ ^[0-9]{1,15}$ ]] && [ "$until" -gt "$limit" ]; then
    limit=$until
  fi
  if [ "$EPOCHSECONDS" -gt "$limit" ]; then
    lock_fails "waited $((EPOCHSECONDS - waited_from)) seconds for the lock, longer than another run holds it"
  fi
done
echo $((EPOCHSECONDS + hold)) >"$opened"

# Each setting is shown writable by writing it back as read; nothing else is written until all are.
read_values=()
for f in "${settings[@]}"; do
  if ! v=$(cat "$f" 2>/dev/null) || ! { echo "$v" >"$f"; } 2>/dev/null; then
    echo "skipped: $f cannot be read and written back (not root, or no such setting)"
    exit 0
  fi
  read_values+=("$v")
done
was=("${read_values[@]}")
for i in "${!settings[@]}"; do
  if ! { echo "${values[$i]}" >"${settings[$i]}"; } 2>/dev/null; then
    put_back
    echo "${settings[$i]} does not take the value ${values[$i]}; no setting is changed" >&2
    exit 1
  fi
done

# The command leads a process group of its own, so that its end reaches what it started.  The
# lock stays this script's alone: a command that outlives it must not hold it.  A signal from here
# on leaves the command's end to the wait below.
launching=1
set -m
"$@" {lockfd}>&- </dev/null &
child=$!
set +m
if [ -n "$signalled" ]; then end_command; fi
# Each wait ends when the command does, at the bound, or after a second at most: an end that the
# shell took in outside the wait (under a signal's handling) is seen only by looking, done after
# the timer's start, right before the wait.  A signal cuts a wait short (the command then has its
# end coming), and so does a signal to this group that ends the timer.
bound_until=$((${EPOCHREALTIME//[!0-9]/} + seconds * 1000000))
past_bound=""
status=""
while [ -z "$status" ]; do
  rest=1000000
  if [ -z "$signalled$past_bound" ]; then
    left=$((bound_until - ${EPOCHREALTIME//[!0-9]/}))
    if [ "$left" -le 0 ]; then
      past_bound=1
      put_back
      end_command
    elif [ "$left" -lt "$rest" ]; then
      rest=$left
    fi
  fi
  printf -v rest '%d.%06d' $((rest / 1000000)) $((rest % 1000000))
  sleep "$rest" {lockfd}>&- &
  timer=$!
  ended=""
  if [ -e "/proc/$child" ]; then
    wait -n -p ended "$child" "$timer" 2>/dev/null
    command_status=$?
  fi
  kill -KILL "$timer" 2>/dev/null
  wait "$timer" 2>/dev/null
  if [ "${ended:-}" = "$child" ]; then
    status=$command_status
  elif [ ! -e "/proc/$child" ]; then
    wait "$child"
    status=$?
  fi
done
trap '' "${caught[@]}"
child=""
if [ -n "$killer" ]; then kill -- "-$killer" 2>/dev/null; fi
put_back
if [ -n "$signalled" ]; then exit $((128 + signalled)); fi
if [ -n "$past_bound" ]; then
  status=124
  echo "ran past its bound of $seconds seconds: $*" >&2
fi
exit "$status"

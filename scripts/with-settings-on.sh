#!/usr/bin/env bash
# Runs a command with system settings (files such as /proc/sys/fs/protected_regular) switched to 1,
# and puts each back as it was read, however the run ends.
#
#   with-settings-on.sh [--lock FILE] [--seconds N] SETTING... -- COMMAND [ARG...]
#
# The settings are the whole machine's, so runs that overlap take turns: each holds an exclusive
# lock on one lock file (default /run/quorlan-settings.lock, where only root makes files) from its
# read of the settings to their put-back, and a second run reads them only once the first has put
# them back.  The command runs in the background under a bound of N seconds (default 900); INT,
# TERM or HUP to this script, or to its group, ends the command and puts the settings back at once.
# Where the lock file cannot be opened or a setting cannot be read and written back as read (not
# root, no such setting), nothing is changed: a skip line is printed and the script exits 0 without
# running the command.
# The exit status is the command's, 124 when it ran past its bound, or 128 plus a signal's number.
set -uo pipefail

lock=/run/quorlan-settings.lock
seconds=900
settings=()
while [ $# -gt 0 ]; do
  case "$1" in
    --lock) lock=${2:?--lock takes a file}; shift 2 ;;
    --seconds) seconds=${2:?--seconds takes a number}; shift 2 ;;
    --) shift; break ;;
    *) settings+=("$1"); shift ;;
  esac
done
if [ ${#settings[@]} -eq 0 ] || [ $# -eq 0 ]; then
  echo "usage: with-settings-on.sh [--lock FILE] [--seconds N] SETTING... -- COMMAND [ARG...]" >&2
  exit 2
fi

was=()      # each setting's value as read, once all were read
child=""    # the process that runs now (the lock's wait, then the command)

put_back() {
  local i
  for i in "${!was[@]}"; do
    if ! { echo "${was[$i]}" >"${settings[$i]}"; } 2>/dev/null || [ "$(cat "${settings[$i]}" 2>/dev/null)" != "${was[$i]}" ]; then
      echo "cannot put ${settings[$i]} back to ${was[$i]}" >&2
    fi
  done
  was=()
}

on_signal() {
  trap '' INT TERM HUP
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  put_back
  exit $((128 + $1))
}
trap 'on_signal 2' INT
trap 'on_signal 15' TERM
trap 'on_signal 1' HUP

# Appended to, never truncated: the lock file holds nothing.  Where it cannot be opened (not root)
# no setting could be written either: nothing is changed.
if ! exec {lockfd}>>"$lock"; then
  echo "skipped: the lock file $lock cannot be opened (not root?), so no setting is changed"
  exit 0
fi 2>/dev/null
# Waited for in the background, so that a signal is acted on while the lock is awaited.
flock -x "$lockfd" &
child=$!
wait "$child"
locked=$?
child=""
if [ "$locked" != 0 ]; then
  echo "cannot lock $lock" >&2
  exit 1
fi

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
for f in "${settings[@]}"; do
  echo 1 >"$f"
done

# The lock stays this script's alone: a command that outlives it must not hold it.
timeout --kill-after=10 "$seconds" "$@" {lockfd}>&- &
child=$!
wait "$child"
status=$?
child=""
put_back
if [ "$status" = 124 ]; then
  echo "ran past its bound of $seconds seconds: $*" >&2
fi
exit "$status"

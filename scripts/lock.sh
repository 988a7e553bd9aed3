# shellcheck shell=bash
# One holder at a time for a folder's job, for the scripts that source this file: flock(1) on a
# lock file that holds the holder's PID (and what it tells others, e.g. a port) on its one line.
# The lock is the open file, so it ends with the holder's process, also when that is killed; the
# line is only read while another process holds the lock.
# Not thread-safe in any sense that matters to a shell: one lock variable per lock.
#
#   lock_take VAR FILE [WORDS...]  takes the lock without waiting: the open file's descriptor goes
#                                  to the variable VAR and "PID WORDS" is written; 1 when another
#                                  process holds it (its line: lock_holder FILE)
#   lock_note FILE WORDS...        rewrites the held lock's line as "PID WORDS"
#   lock_holder FILE               prints the holder's line ("PID WORDS"; empty when it has not
#                                  written it yet)
# Programs started in the background that should not keep the lock close it: `{VAR}>&-`.

lock_take() {
  local var=$1 file=$2 fd
  shift 2
  # Read-write: opening it does not empty the holder's line.
  exec {fd}<>"$file"
  if ! flock -n "$fd"; then
    exec {fd}>&-
    return 1
  fi
  printf -v "$var" '%s' "$fd"
  lock_note "$file" "$@"
}

lock_note() {
  local file=$1
  shift
  # Into the file the holder opened (the lock is on it), not a new one beside it; a reader that
  # finds it empty for a moment reads again.
  printf '%s\n' "$$${*:+ $*}" > "$file"
}

lock_holder() {
  local file=$1 line="" _
  # The holder writes its line right after taking the lock.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    line=$(head -n 1 "$file" 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.1
  done
  printf '%s\n' "$line"
}

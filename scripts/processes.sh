# Finding and stopping processes, sourced by scripts/run (bash). Nothing here starts a
# process for each process on the machine, so stopping stays quick on a busy one.

# Whether a process still runs: a zombie has ended, however long its new parent takes to
# reap it.
running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Stops processes together and waits until they are gone (SIGKILL after 10 s). Empty
# arguments are left out.
stop() {
  local pids=() left=() pid tries
  for pid; do [ -n "$pid" ] && pids+=("$pid"); done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill "${pids[@]}" 2>/dev/null || true
  for ((tries = 0; tries < 100; tries++)); do
    left=()
    for pid in "${pids[@]}"; do running "$pid" && left+=("$pid"); done
    [ ${#left[@]} -gt 0 ] || break
    sleep 0.1
  done
  [ ${#left[@]} -eq 0 ] || kill -9 "${left[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
}

# The processes whose executable matches PATTERN (as find's -lname, "*" matching "/" too),
# by pid, one per line: one find over /proc. A process whose file was replaced since it
# started still matches: its executable reads "PATH (deleted)".
running_from() {
  local found entry
  found=$(find /proc/[0-9]*/exe -maxdepth 0 -lname "$1" -printf '%h\n' 2>/dev/null || true)
  for entry in $found; do echo "${entry#/proc/}"; done
}

# Stops every process that runs from FOLDER, whoever started it, and looks again while new
# ones turn up (a launcher being stopped may just have started its restarted self).
stop_running_from() {
  local pids
  for _ in 1 2 3; do
    pids=$(running_from "$1/*")
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086 # one pid a word
    stop $pids
  done
}

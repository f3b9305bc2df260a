#!/usr/bin/env bash
# scripts/processes.sh on real processes: what runs from a folder is found and stopped
# whoever its parent is and whatever its process group, also once its file was replaced;
# what runs from elsewhere, a folder of a longer name beside it included, is left alone.
set -euo pipefail
source "$(dirname "$0")/../../scripts/processes.sh"

top=$(mktemp -d)
folder="$top/run"
started=()
trap 'kill "${started[@]}" 2>/dev/null || true; rm -rf "$top"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Starts FILE as the launcher starts a game: in a session of its own, not this shell's
# child. Sets pid once the process runs FILE.
pid=""
start_detached() {
  local file=$1 link
  mkdir -p "$(dirname "$file")"
  [ -e "$file" ] || cp "$(command -v sleep)" "$file"
  setsid -f sh -c 'echo $$; exec "$0" 600' "$file" >"$top/pid" 2>/dev/null </dev/null
  until [ -s "$top/pid" ]; do sleep 0.01; done
  read -r pid <"$top/pid"
  rm "$top/pid"
  started+=("$pid")
  until link=$(readlink "/proc/$pid/exe" 2>/dev/null) && [ "$link" = "$file" ]; do sleep 0.01; done
}

start_detached "$folder/data/games/ember-tide/game"
game=$pid
start_detached "$folder/bin/orvane-launcher"
launcher=$pid
# The update puts a new file in place of the running launcher's.
cp "$folder/bin/orvane-launcher" "$folder/bin/orvane-launcher.new"
mv "$folder/bin/orvane-launcher.new" "$folder/bin/orvane-launcher"
start_detached "${folder}2/bin/orvane-launcher"
beside=$pid
start_detached "$top/elsewhere/game"
elsewhere=$pid

found=$(running_from "$folder/bin/orvane-launcher*")
[ "$found" = "$launcher" ] || fail "the replaced launcher $launcher: found '${found//$'\n'/ }'"
found=$(running_from "$folder/*" | sort -n | tr '\n' ' ')
expected=$(printf '%s\n' "$game" "$launcher" | sort -n | tr '\n' ' ')
[ "$found" = "$expected" ] || fail "from $folder: found '$found', expected '$expected'"

stop_running_from "$folder"
for pid in "$game" "$launcher"; do
  running "$pid" && fail "$pid ($(readlink "/proc/$pid/exe" 2>/dev/null)) still runs"
done
for pid in "$beside" "$elsewhere"; do
  running "$pid" || fail "$pid was stopped, though it runs from outside $folder"
done

# stop leaves out empty arguments and waits for its own children too.
sleep 600 &
child=$!
# Once it runs sleep: a signal that comes before the exec goes to this shell's copy.
until [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$(readlink -f "$(command -v sleep)")" ]; do sleep 0.01; done
stop "" "$child" ""
running "$child" && fail "the child $child still runs"

[ "$failures" -eq 0 ] && echo "processes: passed"
[ "$failures" -eq 0 ]

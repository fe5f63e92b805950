#!/bin/bash
# Plays the scripted menu in a real window under Xvfb and works it with the
# pointer and the keyboard: a click on Play, a click in the name field with
# "Ann" typed and Return, and a drag along the volume slider; each must reach
# the menu's handlers, and the click the menu's own poll too. Every step
# waits for the script to say the window took the one before it (the pointer
# over an element, the field focused), never for a fixed time.
# Usage: ui_menu_check.sh PLAYER FIXTURE WORKDIR (a run folder of its own is made beside WORKDIR)
set -u
player=$1 fixture=$2
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
cp -r "$fixture" "$work/ui-script-menu"
fail() { echo "ui menu check failed: $*"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

cd "$work" || exit 1
# The menu quits two seconds after the volume first changes; the frame
# count is only a bound for a run whose drag never arrives.
"$player" ui-script-menu --frames 100000 --shot out.png >out 2>err &
pid=$!

seen() { grep -c "$1" err; }
# Waits (up to a minute) until more than $2 lines match $1.
wait_more() {
  for _ in $(seq 1 600); do
    [ "$(seen "$1")" -gt "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
    sleep 0.1
  done
  fail "waited in vain for \"$1\": $(cat err)"
}
# Moves the pointer to ($1, $2) until the script reports a new element under it.
hover() {
  local before
  before=$(seen '^\[lua\] hovering ')
  for _ in $(seq 1 120); do
    xdotool mousemove --window "$win" "$1" "$2"
    for _ in 1 2 3 4 5; do
      [ "$(seen '^\[lua\] hovering ')" -gt "$before" ] && return 0
      kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
      sleep 0.1
    done
    xdotool mousemove --window "$win" "$(($1 + 1))" "$2"
  done
  fail "the pointer at $1 $2 never reached the menu: $(cat err)"
}

for _ in $(seq 1 600); do
  win=$(xdotool search --name 'UI Script Menu|ui-script-menu' 2>/dev/null | head -1)
  [ -n "$win" ] && grep -q '^\[lua\] menu built$' err && break
  kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
  sleep 0.1
done
[ -n "${win:-}" ] || fail "no window for the menu"
xdotool windowfocus "$win" 2>/dev/null

hover 640 312
xdotool click 1
wait_more '^\[lua\] clicked Play$' 0
hover 640 372
focused=$(seen '^\[lua\] focused ')
xdotool click 1
wait_more '^\[lua\] focused ' "$focused"
xdotool type --delay 100 Ann
wait_more '^\[lua\] name changed$' 0
xdotool key Return
wait_more '^\[lua\] name submitted$' 0
hover 500 420
xdotool mousedown 1
for x in 550 600 650 700; do
  xdotool mousemove --window "$win" "$x" 420
  sleep 0.1
done
wait_more '^\[lua\] volume changed$' 0
xdotool mouseup 1
for _ in $(seq 1 900); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the player did not quit after the drag: $(cat err)"
wait "$pid"
code=$?
# A game that quits before the shot's frame (the run's bound) ends with one line
# saying the shot was not written, and exit code 1: that is the end played for.
if [ "$code" = 1 ] && grep -q '^vexmora: error: the shot out.png was not written: the game quit at frame ' err; then
  code=0
fi
[ "$code" = 0 ] || fail "exit code $code: $(cat err)"
n=$(grep -cxF '[lua] clicked Play' err)
[ "$n" = 1 ] || fail "\"clicked Play\" seen $n times: $(cat err)"
for line in '[lua] polled clicked' '[lua] name changed' '[lua] name submitted' '[lua] volume changed'; do
  grep -qxF "$line" err || fail "no \"$line\": $(cat err)"
done
cd / && rm -rf "$work"
echo "ui menu check passed: Play clicked once, the name typed and submitted, the volume dragged"

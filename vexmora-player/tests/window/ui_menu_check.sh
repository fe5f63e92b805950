#!/bin/bash
# Plays the scripted menu in a real window under Xvfb and works it with the
# pointer and the keyboard: a click on Play, a click in the name field with
# "Ann" typed and Return, and a drag along the volume slider; each must reach
# the menu's handlers, and the click the menu's own poll too.
# Usage: ui_menu_check.sh PLAYER FIXTURE WORKDIR
set -u
player=$1 fixture=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cp -r "$fixture" "$work/ui-script-menu"
fail() { echo "ui menu check failed: $*"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

cd "$work" || exit 1
# The menu quits two seconds after the volume first changes; the frame
# count is only a bound for a run whose drag never arrives.
"$player" ui-script-menu --frames 100000 --shot out.png >out 2>err &
pid=$!
for _ in $(seq 1 300); do
  win=$(xdotool search --name 'UI Script Menu|ui-script-menu' 2>/dev/null | head -1)
  [ -n "$win" ] && grep -q '^\[lua\] menu built$' err && break
  kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
  sleep 0.2
done
[ -n "${win:-}" ] || fail "no window for the menu"
xdotool windowfocus "$win" 2>/dev/null
sleep 0.5
xdotool mousemove --window "$win" 640 312
sleep 0.5
xdotool click 1
sleep 0.5
xdotool mousemove --window "$win" 640 372
sleep 0.5
xdotool click 1
sleep 0.5
xdotool type --delay 100 Ann
xdotool key Return
sleep 0.5
xdotool mousemove --window "$win" 500 420
sleep 0.3
xdotool mousedown 1
for x in 550 600 650 700; do
  sleep 0.2
  xdotool mousemove --window "$win" "$x" 420
done
sleep 0.3
xdotool mouseup 1
for _ in $(seq 1 900); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the player did not quit after the drag: $(cat err)"
wait "$pid"
code=$?
[ "$code" = 0 ] || fail "exit code $code: $(cat err)"
n=$(grep -cxF '[lua] clicked Play' err)
[ "$n" = 1 ] || fail "\"clicked Play\" seen $n times: $(cat err)"
for line in '[lua] polled clicked' '[lua] name changed' '[lua] name submitted' '[lua] volume changed'; do
  grep -qxF "$line" err || fail "no \"$line\": $(cat err)"
done
echo "ui menu check passed: Play clicked once, the name typed and submitted, the volume dragged"

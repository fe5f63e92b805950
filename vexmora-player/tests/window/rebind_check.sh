#!/bin/bash
# Plays the rebind fixture in a real window under Xvfb, holds J for a moment
# once the script is ready, and checks that the script's pending rebind
# captured J, committed it and lists it among Jump's bindings.
# The script ends the game a second after its capture; 400 frames bound the
# run.
# Usage: rebind_check.sh PLAYER FIXTURE WORKDIR (a run folder of its own is made beside WORKDIR)
set -u
player=$1 fixture=$2
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
cp -r "$fixture" "$work/rebind"
fail() { echo "rebind check failed: $*"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

cd "$work" || exit 1
"$player" rebind --frames 400 --shot out.png >out 2>err &
pid=$!
for _ in $(seq 1 300); do
  win=$(xdotool search --name '^rebind$' 2>/dev/null | head -1)
  [ -n "$win" ] && grep -q '^\[lua\] ready$' err && break
  kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
  sleep 0.2
done
[ -n "${win:-}" ] || fail "no window titled rebind"
xdotool windowfocus "$win" 2>/dev/null
sleep 0.5
xdotool keydown j
sleep 0.6
xdotool keyup j
for _ in $(seq 1 900); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the player did not end after 400 frames"
wait "$pid"
code=$?
# A game that quits before the shot's frame (the run's bound) ends with one line
# saying the shot was not written, and exit code 1: that is the end played for.
if [ "$code" = 1 ] && grep -q '^vexmora: error: the shot out.png was not written: the game quit at frame ' err; then
  code=0
fi
[ "$code" = 0 ] || fail "exit code $code: $(cat err)"
for line in '[lua] captured ⌨ J' '[lua] commit true' '[lua] after nil' '[lua] ⌨ Space ◉ South ⌨ J'; do
  n=$(grep -cxF "$line" err)
  [ "$n" = 1 ] || fail "\"$line\" seen $n times: $(cat err)"
done
echo "rebind check passed: J captured once, committed and bound to Jump"
cd / && rm -rf "$work"

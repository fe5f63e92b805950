#!/bin/bash
# Plays the input-keys fixture in a real window under Xvfb, presses Space and
# clicks at (100, 200) once the script is ready, and checks what the script
# saw and that the cube jumped in the last frame.
# Each step waits for the script to report what the one before it did,
# never for a fixed time. The script ends the game a second after the click;
# the last frame is the newest the player dumped (600 frames bound the run).
# Usage: input_check.sh PLAYER FIXTURE WORKDIR (a run folder of its own is made beside WORKDIR)
set -u
player=$1 fixture=$2
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
cp -r "$fixture" "$work/input-keys"
fail() { echo "input check failed: $*"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

cd "$work" || exit 1
mkdir -p dumps
VEXMORA_FRAME_DUMP="$work/dumps" "$player" input-keys --frames 600 --shot out.png >out 2>err &
pid=$!
for _ in $(seq 1 300); do
  win=$(xdotool search --name '^input-keys$' 2>/dev/null | head -1)
  [ -n "$win" ] && grep -q '^\[lua\] ready$' err && break
  kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
  sleep 0.2
done
[ -n "${win:-}" ] || fail "no window titled input-keys"
xdotool windowfocus "$win" 2>/dev/null
# Waits (up to a minute) until the script has said $1.
wait_for() {
  for _ in $(seq 1 600); do
    grep -qxF "$1" err && return 0
    kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
    sleep 0.1
  done
  fail "waited in vain for \"$1\": $(cat err)"
}
# The pointer, moved until the script sees it where it was put.
for _ in $(seq 1 120); do
  xdotool mousemove --window "$win" 100 200
  for _ in 1 2 3 4 5; do
    grep -qxF '[lua] pointer 100 200' err && break 2
    sleep 0.1
  done
  xdotool mousemove --window "$win" 101 200
done
wait_for '[lua] pointer 100 200'
xdotool key space
wait_for '[lua] jump 1'
xdotool click 1
wait_for '[lua] click 100 200'
for _ in $(seq 1 900); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the player did not end after 600 frames"
wait "$pid"
code=$?
# A game that quits before the shot's frame (the run's bound) ends with one line
# saying the shot was not written, and exit code 1: that is the end played for.
if [ "$code" = 1 ] && grep -q '^vexmora: error: the shot out.png was not written: the game quit at frame ' err; then
  code=0
fi
[ "$code" = 0 ] || fail "exit code $code: $(cat err)"
for line in '[lua] space pressed' '[lua] jump 1' '[lua] click 100 200'; do
  n=$(grep -cxF "$line" err)
  [ "$n" = 1 ] || fail "\"$line\" seen $n times: $(cat err)"
done
# The shot, had the run reached its 600th frame, else the newest dump.
last=out.png
[ -f "$last" ] || last=dumps/$(ls dumps | sort -V | tail -1)
[ -f "$last" ] || fail "no frame was dumped"
pixel() { convert "$last" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:; }
read -r r g b <<<"$(pixel 640 247)"
[ "$r" -gt "$g" ] && [ "$r" -gt "$b" ] || fail "(640, 247) is $r $g $b, not the raised red cube"
read -r r g b <<<"$(pixel 640 350)"
[ "$g" -gt "$r" ] && [ "$g" -gt "$b" ] || fail "(640, 350) is $r $g $b, not the ground"
cd / && rm -rf "$work"
echo "input check passed: one space press, one jump, one click at 100 200"

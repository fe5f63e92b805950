#!/bin/bash
# Plays the example game in a real window under Xvfb with the keyboard and
# the pointer, reading the screen back through the frame dumps and OCR:
# Enter plays, W held takes the first gem, the short round ends in
# "Game over" with the best score saved, Enter goes back to a title showing
# it, and Down, Enter quits with exit code 0. A second run starts from a
# best of 5, which a round of 1 keeps, takes a quick click on the volume
# slider's left quarter as a volume near 25, and drags it to its left end
# before quitting with the mouse; the third start draws that slider empty,
# and a save that does not read shows Best 0 without a word.
# Usage: example_check.sh PLAYER EXAMPLE WORKDIR (a run folder of its own is made beside WORKDIR)
set -u
player=$1 example=$2
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
game="$work/gem-yard"
cp -r "$example" "$game" || { echo "example check failed: cannot copy $example"; exit 1; }
# A ten-second round, set through the round's params as a level designer would.
sed -i 's|scripts: \[(kind: "round")\]|scripts: [(kind: "round", params: [("length", 10.0)])]|' "$game/scenes/level.ron"
grep -q '("length", 10.0)' "$game/scenes/level.ron" || { echo "example check failed: no round entry to tune"; exit 1; }
# The hero walks at half its speed: the next gem straight ahead lies 8 m past
# the first, over six seconds away, however late the screen is read.
sed -i 's|scripts: \[(kind: "third_person")\]|scripts: [(kind: "third_person", params: [("walk", 1.25)])]|' "$game/scenes/level.ron"
grep -q '("walk", 1.25)' "$game/scenes/level.ron" || { echo "example check failed: no hero entry to tune"; exit 1; }
fail() { echo "example check failed: $*"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }
# OCR in one thread: its worker threads spin while they wait, which costs
# more CPU than they save on a frame this size, and the text read is the same.
export OMP_THREAD_LIMIT=1

# Starts the game with its frames dumped, and waits for its window and the
# menu on screen.
start() {
  rm -rf "$work/dumps" && mkdir -p "$work/dumps"
  read_frame=
  VEXMORA_FRAME_DUMP="$work/dumps" "$player" "$game" >"$work/out" 2>"$work/err" &
  pid=$!
  win=
  for _ in $(seq 1 300); do
    win=$(xdotool search --name '^(Gem Yard|gem-yard)$' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat "$work/err")"
    sleep 0.2
  done
  [ -n "$win" ] || fail "no window for the game"
  xdotool windowfocus "$win" 2>/dev/null
  # The title's menu is read by its Quit: Play, which holds the focus, wears
  # a border around its word that OCR does not read through.
  see "Quit" 600 || fail "the title never showed its menu"
}

# Waits until the newest dumped frame reads TEXT (a pattern), reading at most
# N frames not read before, and keeps only the newest frames on disk. A frame
# already read is not read again (its text is kept), so a slow game costs no
# extra OCR; a game that draws no new frame for a minute has stopped.
see() {
  local text=$1 tries=$2 last stalled=0
  while [ "$tries" -gt 0 ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    last=$(ls "$work/dumps" | sort -V | tail -2 | head -1)
    if [ -n "$last" ] && [ "$last" != "$read_frame" ]; then
      ls "$work/dumps" | sort -V | head -n -3 | sed "s|^|$work/dumps/|" | xargs -r rm -f
      tesseract "$work/dumps/$last" - 2>/dev/null | tr '\n' ' ' >"$work/seen"
      read_frame=$last tries=$((tries - 1)) stalled=0
    else
      stalled=$((stalled + 1))
      [ "$stalled" -lt 600 ] || return 1
    fi
    if [ -n "$read_frame" ] && grep -qE "$text" "$work/seen"; then
      # Each step's time is printed, so a check that runs out of time
      # shows how far it came and how slowly.
      echo "example check: \"$text\" read after ${SECONDS} s"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Sets newest to the number of the newest dumped frame (0 before the first),
# counted in the shell: it is polled many times a second.
find_newest() {
  local f n
  newest=0
  for f in "$work"/dumps/frame-*.png; do
    n=${f##*/frame-} n=${n%.png}
    [[ $n =~ ^[0-9]+$ ]] && ((10#$n > newest)) && newest=$((10#$n))
  done
  return 0
}

# Waits until N more frames have been drawn: each input is seen by the game
# before the next one is sent, however slowly the machine draws.
frames() {
  find_newest
  local want=$((newest + $1))
  for _ in $(seq 1 600); do
    find_newest
    [ "$newest" -ge "$want" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Whether the newest frame shows the volume slider empty at its left end
# (the fill is orange, much more red than blue; the empty track is grey).
slider_empty() {
  local last fill
  last=$(ls "$work/dumps" | sort -V | tail -2 | head -1)
  [ -n "$last" ] || return 1
  fill=$(convert "$work/dumps/$last" -format '%[fx:int(255*p{480,500}.r)] %[fx:int(255*p{480,500}.b)]' info: 2>/dev/null) || return 1
  set -- $fill
  [ $(( $1 - $2 )) -lt 60 ]
}

finish() {
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && fail "the player did not quit: $(cat "$work/err")"
  wait "$pid"
  local code=$?
  [ "$code" = 0 ] || fail "exit code $code: $(cat "$work/err")"
  pid=
}

# Enter plays; W held walks onto the first gem, 3 m ahead (about two
# seconds at the hero's tuned pace; held until the score shows, as a loaded
# machine draws slowly);
# the round runs out.
round() {
  xdotool key Return
  see "Time" 300 || fail "Play did not start the round: $(cat "$work/seen")"
  xdotool keydown w
  see "Score 1" 100
  local took=$?
  xdotool keyup w
  [ "$took" = 0 ] || fail "walking forward took no gem: $(cat "$work/seen")"
  see "Game over" 300 || fail "the round did not end: $(cat "$work/seen")"
}

start
round
grep -qF '"best": Num(1.0)' "$game/save/main.ron" 2>/dev/null || fail "the best was not saved: $(cat "$game/save/main.ron" 2>&1)"
xdotool key Return
see "Best 1 .*Quit" 300 || fail "Menu did not show the title with Best 1: $(cat "$work/seen")"
xdotool key Down
frames 2
xdotool key Return
finish

printf '{\n    "best": Num(5.0),\n}\n' >"$game/save/main.ron"
start
see "Best 5 .*Quit" 100 || fail "the title did not show Best 5: $(cat "$work/seen")"
round
grep -qF '"best": Num(5.0)' "$game/save/main.ron" || fail "a round of 1 changed the best of 5: $(cat "$game/save/main.ron")"
xdotool key Return
see "Best 5 .*Quit" 300 || fail "the title lost the best of 5: $(cat "$work/seen")"
# The slider runs from x 474 to 806 at y 500. A quick click (its press and
# release inside one frame) on the left quarter sets the volume near 25,
# and the title saves it (the save reaches the disk within 300 ticks).
xdotool mousemove --window "$win" 557 500
frames 3
xdotool click 1
saved=
for _ in $(seq 1 900); do
  saved=$(grep -oE '"volume": Num\([0-9.]+\)' "$game/save/main.ron" 2>/dev/null | grep -oE '[0-9.]+')
  [ -n "$saved" ] && break
  frames 1
done
[ -n "$saved" ] || fail "a quick click on the volume slider saved no volume: $(cat "$game/save/main.ron")"
awk -v v="$saved" 'BEGIN { exit !(v >= 20 && v <= 30) }' || fail "a quick click on the slider's left quarter saved the volume $saved"
# Then drag its handle past the left end.
xdotool mousemove --window "$win" 700 500
frames 3
xdotool mousedown 1
for x in 600 500 400 300; do
  frames 3
  xdotool mousemove --window "$win" "$x" 500
done
frames 3
xdotool mouseup 1
for _ in $(seq 1 100); do slider_empty && break; frames 1; done
slider_empty || fail "dragging the volume slider to its left end did not empty it"
xdotool mousemove --window "$win" 640 411
frames 3
xdotool click 1
finish
grep -qF '"volume": Num(0.0)' "$game/save/main.ron" || fail "the volume was not kept at 0: $(cat "$game/save/main.ron")"

# The title reads the save as it opens: a few frames show it (a shot takes
# frame 60 unless told, and each frame costs on the software renderer).
env -u DISPLAY "$player" "$game" --frames 10 --shot "$work/next.png" >"$work/out" 2>"$work/err" || fail "the third start failed: $(cat "$work/err")"
fill=$(convert "$work/next.png" -format '%[fx:int(255*p{480,500}.r)] %[fx:int(255*p{480,500}.b)]' info:)
set -- $fill
# The fill is orange (much more red than blue); the empty track is grey.
[ $(( $1 - $2 )) -lt 60 ] || fail "the slider is not empty on the next start (pixel $fill)"
# A save that does not read is an empty slot: the title shows Best 0 and
# says nothing about it.
printf 'best = 7 (' >"$game/save/main.ron"
env -u DISPLAY "$player" "$game" --frames 10 --shot "$work/bad.png" >"$work/out" 2>"$work/err" || fail "a broken save stopped the game: $(cat "$work/err")"
tesseract "$work/bad.png" - 2>/dev/null | tr '\n' ' ' >"$work/seen"
grep -qE "Best 0 .*Quit" "$work/seen" || fail "a broken save did not show Best 0: $(cat "$work/seen")"
grep -v '^  opened project \|^  imported ' "$work/err" | grep -q . && fail "a broken save gave a message: $(cat "$work/err")"
echo "example check passed: a gem taken, Game over, best 1 saved and shown, a best of 5 kept, a quick click on the slider saved, the volume kept at 0, a broken save read as empty"
cd / && rm -rf "$work"

#!/bin/bash
# Plays a starter-script fixture in a real window under Xvfb, works its
# controls with xdotool once the probe is ready, and checks what the probe
# reported at each press of M ("mark N ..." lines).
# Usage: starter_check.sh PLAYER FIXTURE WORKDIR GROUP (a run folder of its own is made beside WORKDIR)
#   (GROUP: freelook | first_person | third_person | fighter | rts)
set -u
player=$1 fixture=$2 group=$4
name=$(basename "$fixture")
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
cp -r "$fixture" "$work/$name"
fail() {
  echo "$group check failed: $*"
  [ -n "${pruner:-}" ] && kill "$pruner" 2>/dev/null
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  exit 1
}

cd "$work" || exit 1
# The strategy group reads the frames the player dumps itself: a picture
# taken from outside can come too late on a loaded machine to catch the
# move marker.
if [ "$group" = rts ]; then
  mkdir -p dumps
  VEXMORA_FRAME_DUMP="$work/dumps" "$player" "$name" --frames 100000 >out 2>err &
else
  "$player" "$name" --frames 100000 >out 2>err &
fi
pid=$!
for _ in $(seq 1 300); do
  win=$(xdotool search --name "^$name\$" 2>/dev/null | head -1)
  [ -n "$win" ] && grep -q '^\[lua\] ready$' err && break
  kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
  sleep 0.2
done
[ -n "${win:-}" ] || fail "no window titled $name"
xdotool windowfocus "$win" 2>/dev/null
xdotool mousemove --window "$win" 640 360
sleep 0.5

marks=0
# Presses M and waits until the probe has reported it.
mark() {
  marks=$((marks + 1))
  xdotool key m
  for _ in $(seq 1 100); do
    grep -q "^\[lua\] mark $marks " err && return
    sleep 0.1
  done
  fail "no mark $marks: $(cat err)"
}
# The numbers of mark N: field K (1-based, after the mark number).
field() { grep "^\[lua\] mark $1 " err | head -1 | awk -v k="$2" '{print $(3 + k)}'; }
# Waits until the probe has said LINE (a pattern of the text after "[lua] ")
# N times in all, for at most T seconds; then prints the N-th as it stands.
said() {
  local line=$1 n=$2 t=$3
  for _ in $(seq 1 $((t * 10))); do
    [ "$(grep -c "^\[lua\] $line" err)" -ge "$n" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep "^\[lua\] $line" err | sed -n "${n}p" | cut -d' ' -f2-
}
# The number of the newest dumped frame (0 before the first).
newest_dump() {
  local n
  n=$(ls dumps 2>/dev/null | sort -V | tail -1 | tr -dc '0-9')
  echo $((10#${n:-0}))
}
# awk as a test: succeeds when the expression holds.
holds() { awk "BEGIN { exit !($1) }"; }
hold_key() { xdotool keydown "$1"; sleep "$2"; xdotool keyup "$1"; sleep 0.3; }
# The game time the probe has told last ("clock T" lines), 0 before the first.
clock() { grep '^\[lua\] clock ' err | tail -1 | awk '{ print $3 + 0 }'; }
# Waits until S seconds of the game's physics time have passed: a loaded
# machine runs the physics slower than the wall clock.
game_sleep() {
  local until
  until=$(awk -v t="$(clock)" -v s="$1" 'BEGIN { print t + s }')
  for _ in $(seq 1 1200); do
    holds "$(clock) >= $until" && return
    kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
    sleep 0.05
  done
  fail "the game's clock stood still at $(clock)"
}
hold_key_game() { xdotool keydown "$1"; game_sleep "$2"; xdotool keyup "$1"; game_sleep 0.3; }
drag_right_button() {  # dx dy steps
  xdotool mousedown 3
  sleep 0.3
  for _ in $(seq 1 "$3"); do xdotool mousemove_relative -- "$1" "$2"; sleep 0.03; done
  sleep 0.3
  xdotool mouseup 3
  sleep 0.3
}

case "$group" in
  freelook)
    mark
    hold_key w 1.5
    mark
    moved=$(awk -v a="$(field 1 3)" -v b="$(field 2 3)" 'BEGIN { print a - b }')
    holds "$moved >= 1" || fail "W for 1.5 s moved the camera $moved m forward"
    for _ in $(seq 1 10); do xdotool mousemove_relative -- 20 0; sleep 0.03; done
    sleep 0.3
    mark
    holds "$(field 3 4) == $(field 2 4)" || fail "the mouse turned the camera without the right button"
    drag_right_button 20 0 10
    mark
    holds "$(field 4 4) != $(field 3 4)" || fail "the mouse did not turn the camera with the right button held"
    drag_right_button 0 -40 40
    mark
    pitch=$(field 5 5)
    holds "($pitch > 1.5498 && $pitch < 1.5518) || ($pitch < -1.5498 && $pitch > -1.5518)" ||
      fail "pitch ended at $pitch, not pi/2 - 0.02"
    ;;
  first_person)
    mark
    hold_key_game w 1.5
    mark
    walked=$(awk -v a="$(field 1 3)" -v b="$(field 2 3)" 'BEGIN { print a - b }')
    holds "$walked >= 1" || fail "W for 1.5 s walked $walked m forward"
    xdotool key space
    game_sleep 2
    mark
    rise=$(awk -v top="$(field 3 4)" -v y="$(field 2 2)" 'BEGIN { print top - y }')
    holds "$rise >= 0.3" || fail "Space lifted the walker $rise m"
    holds "$(field 3 2) - $(field 2 2) < 0.1 && $(field 2 2) - $(field 3 2) < 0.1" ||
      fail "the walker did not land: $(field 3 2) after $(field 2 2)"
    xdotool keydown shift
    hold_key_game w 1.5
    xdotool keyup shift
    game_sleep 0.3
    mark
    ran=$(awk -v a="$(field 3 3)" -v b="$(field 4 3)" 'BEGIN { print a - b }')
    # Speeds over the time each walk took in the game: a key's press and
    # release reach the game a frame late or early.
    holds "$ran / $(field 4 6) > $walked / $(field 2 6) * 1.3" ||
      fail "running went $ran m in $(field 4 6) s, walking $walked m in $(field 2 6) s"
    xdotool keydown c
    game_sleep 1
    mark
    xdotool keyup c
    holds "$(field 5 5) < $(field 4 5) - 0.3" || fail "C left the head at $(field 5 5) (standing $(field 4 5))"
    ;;
  third_person)
    mark
    hold_key_game w 1.5
    mark
    # Forward is the way the camera looks: -Z turned by its yaw.
    away=$(awk -v x1="$(field 1 1)" -v z1="$(field 1 2)" -v x2="$(field 2 1)" -v z2="$(field 2 2)" \
      -v yaw="$(field 1 5)" 'BEGIN { print (x2 - x1) * -sin(yaw) + (z2 - z1) * -cos(yaw) }')
    holds "$away >= 1" || fail "W moved the character $away m away from the camera"
    holds "$(field 2 6) >= 2 && $(field 2 6) <= 12" || fail "the camera is $(field 2 6) m away"
    xdotool click --repeat 3 --delay 100 4
    sleep 0.5
    mark
    holds "$(field 3 6) != $(field 2 6)" || fail "the wheel left the distance at $(field 3 6)"
    holds "$(field 3 6) >= 2 && $(field 3 6) <= 12" || fail "the wheel took the camera to $(field 3 6) m"
    ;;
  fighter)
    # Two punches 0.3 s apart: the second is pressed while the first still
    # recovers and comes out from the buffer.
    xdotool key j
    sleep 0.3
    xdotool key j
    sleep 1.5
    mark
    # Down, down-forward, forward, then punch: the special.
    # Each step is held for several frames: a slow frame's ticks all see
    # the keys as that frame found them.
    xdotool keydown s
    sleep 0.25
    xdotool keydown d
    sleep 0.25
    xdotool keyup s
    sleep 0.25
    xdotool key j
    xdotool keyup d
    sleep 1.5
    mark
    starts=$(grep '^\[lua\] start ' err | awk '{print $3}' | tr '\n' ' ')
    [ "$starts" = "punch punch special " ] || fail "moves started: $starts"
    ;;
  rts)
    # Dumped frames are numbered; the file keep names the first one still
    # wanted (none: the newest three), and every older one is removed as the
    # game goes on. The newest is read before keep, so a keep written
    # meanwhile never loses a frame after it.
    echo none >keep
    (
      while kill -0 "$pid" 2>/dev/null; do
        newest=$(newest_dump)
        keep=$(cat keep)
        [ "$keep" = none ] && keep=$((newest - 2))
        ls dumps | while read -r f; do
          [ $((10#$(echo "$f" | tr -dc '0-9'))) -lt "$keep" ] && rm -f "dumps/$f"
        done
        sleep 0.2
      done
    ) &
    pruner=$!
    read -r ax ay bx by tx ty fx fy <<<"$(grep '^\[lua\] ready ' err | head -1 | cut -d' ' -f3-)"
    # Select unit A and send it behind the wall. Each input waits until the
    # game has seen the one before: a slow frame would take a click and the
    # move after it together, at the later pointer position.
    xdotool mousemove --window "$win" "$ax" "$ay"
    xdotool click 1
    [ -n "$(said 'release ' 1 30)" ] || fail "the game saw no left click on unit A"
    xdotool mousemove --window "$win" "$tx" "$ty"
    # Frames from the right click on are kept.
    newest_dump >keep
    xdotool click 3
    # The game says in which frame it saw the order and in which the
    # marker's 0.6 s of game time were over: the marker must show in a frame
    # between the two, however slowly the machine draws them.
    for _ in $(seq 1 300); do
      grep -q '^\[lua\] marker over ' err && break
      kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat err)"
      sleep 0.1
    done
    read -r ox oy from <<<"$(grep '^\[lua\] order ' err | head -1 | cut -d' ' -f3-)"
    [ -n "${from:-}" ] || fail "the game saw no right click"
    upto=$(grep '^\[lua\] marker over ' err | head -1 | cut -d' ' -f4)
    [ -n "$upto" ] || fail "the marker's time never ran out after the order in frame $from"
    holds "($ox - $tx)^2 + ($oy - $ty)^2 <= 8^2" || fail "the order was taken at $ox $oy, not at $tx $ty"
    green=0
    for n in $(seq "$from" $((upto - 1))); do
      f=dumps/$(printf 'frame-%05d.png' "$n")
      # A dump is read once its writer has finished it (the file ends with
      # the PNG end chunk).
      for _ in $(seq 1 600); do
        [ "$(tail -c 8 "$f" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ] && break
        sleep 0.05
      done
      [ -f "$f" ] || fail "no dump of frame $n"
      green=$(convert "$f" -crop "80x80+$((tx - 40))+$((ty - 40))" +repage txt:- 2>/dev/null |
        awk -F'[(),]' 'NR > 1 && $4 > $3 + 40 && $4 > $5 + 40 { n++ } END { print n + 0 }')
      [ "$green" -gt 0 ] && break
    done
    echo none >keep
    [ "$green" -gt 0 ] || fail "no green of the move marker at $tx $ty in frames $from to $((upto - 1)) after the order"
    echo "the move marker shows in frame $n (the order in frame $from, its time over in frame $upto)"
    [ -n "$(said 'halt ' 1 60)" ] || fail "unit A did not walk and stop within 60 s: $(cat err)"
    mark
    holds "$(field 1 1)^2 + ($(field 1 2) + 2)^2 <= 1.2^2" || fail "unit A stopped at $(field 1 1) $(field 1 2)"
    holds "$(field 1 3) >= 5" || fail "unit A walked only $(field 1 3) m to get round the wall"
    # Box both and send them in front of the wall.
    read -r x1 y1 x2 y2 <<<"$(field 1 9) $(field 1 10) $(field 1 11) $(field 1 12)"
    lx=$(( (x1 < x2 ? x1 : x2) - 60 )) hx=$(( (x1 > x2 ? x1 : x2) + 60 ))
    ly=$(( (y1 < y2 ? y1 : y2) - 60 )) hy=$(( (y1 > y2 ? y1 : y2) + 60 ))
    xdotool mousemove --window "$win" "$lx" "$ly"
    xdotool mousedown 1
    # The press is taken where the pointer is in the frame that sees it.
    read -r px py <<<"$(said 'press ' 2 30 | cut -d' ' -f2-)"
    [ -n "${py:-}" ] || fail "the game saw no press for the box"
    holds "($px - $lx)^2 + ($py - $ly)^2 <= 8^2" || fail "the box was started at $px $py, not at $lx $ly"
    for k in $(seq 1 10); do
      xdotool mousemove --window "$win" $((lx + (hx - lx) * k / 10)) $((ly + (hy - ly) * k / 10))
      sleep 0.03
    done
    xdotool mouseup 1
    read -r rx ry <<<"$(said 'release ' 2 30 | cut -d' ' -f2-)"
    [ -n "${ry:-}" ] || fail "the game saw no release of the box"
    holds "($rx - $hx)^2 + ($ry - $hy)^2 <= 8^2" || fail "the box was closed at $rx $ry, not at $hx $hy"
    xdotool mousemove --window "$win" "$fx" "$fy"
    xdotool click 3
    [ -n "$(said 'order ' 2 30)" ] || fail "the game saw no second right click"
    [ -n "$(said 'halt ' 2 60)" ] || fail "the units did not walk and stop within 60 s: $(cat err)"
    mark
    holds "$(field 2 1)^2 + ($(field 2 2) - 4)^2 <= 2.5^2" || fail "unit A ended at $(field 2 1) $(field 2 2)"
    holds "$(field 2 5)^2 + ($(field 2 6) - 4)^2 <= 2.5^2" || fail "unit B ended at $(field 2 5) $(field 2 6)"
    holds "($(field 2 1) - $(field 2 5))^2 + ($(field 2 2) - $(field 2 6))^2 >= 0.25" || fail "the units ended on top of each other"
    [ "$(field 2 4)" = false ] && [ "$(field 2 8)" = false ] || fail "the units are still walking"
    # The pointer at the right edge pans the view.
    xdotool mousemove --window "$win" 1279 360
    sleep 1
    mark
    holds "$(field 3 13) > $(field 2 13) + 1" || fail "the view stayed at x $(field 3 13) (was $(field 2 13))"
    ;;
  *) fail "no group $group" ;;
esac

kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ -n "${pruner:-}" ] && wait "$pruner" 2>/dev/null
n=$(grep -c "^\[lua\] [a-z_]*: [a-z_]*:[0-9]*:" err)
[ "$n" = 0 ] || fail "script errors: $(cat err)"
echo "$group check passed: $(grep '^\[lua\] mark [0-9]' err | tr '\n' ';')"
cd / && rm -rf "$work"

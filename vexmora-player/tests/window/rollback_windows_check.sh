#!/bin/bash
# Plays the two touching starter fighters as two players of one rollback
# match, each in a real window on an X display of its own (so each window
# has the keyboard's focus and both players can hold keys at once), over
# QUIC on a free loopback port, with the rollback audit on. The host walks
# right and the joiner walks left until they meet; they punch and kick
# while pushing against each other, then let go. Once both fighters stand
# still, both screens must show them where the other screen does, and no
# machine may report a desync, a referee's disagreement or a divergence.
# Each step waits for the players to report what the one before it did,
# never for a fixed time.
# Usage: rollback_windows_check.sh PLAYER FIXTURE WORKDIR (run under
# xvfb-run, whose display the host takes; the joiner's display is started
# here)
set -u
player=$1 fixture=$2
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
host_display=$DISPLAY
cleanup() {
  [ -n "${pa:-}" ] && kill "$pa" 2>/dev/null
  [ -n "${pb:-}" ] && kill "$pb" 2>/dev/null
  [ -n "${px:-}" ] && kill "$px" 2>/dev/null
}
fail() {
  echo "rollback windows check failed: $*"
  echo "--- host"; cat "$work/a.err" 2>/dev/null
  echo "--- joiner"; cat "$work/b.err" 2>/dev/null
  cleanup
  exit 1
}
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for copy in a b; do
  cp -r "$fixture" "$work/$copy"
  sed -i "s/30483/$port/g" "$work/$copy/scripts/director.lua"
done
cd "$work" || exit 1

# The joiner's own display: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>display.txt 2>xvfb.err &
px=$!
for _ in $(seq 1 100); do [ -s display.txt ] && break; sleep 0.1; done
[ -s display.txt ] || fail "the joiner's display did not start"
joiner_display=:$(head -1 display.txt)

# Waits (up to two minutes) until the player whose stderr is $1 has said $2.
wait_for() {
  for _ in $(seq 1 1200); do
    grep -qF "$2" "$1" && return 0
    kill -0 "$pa" 2>/dev/null || fail "the host ended early"
    sleep 0.1
  done
  fail "waited in vain for \"$2\" in $1"
}
# window_on DISPLAY COPY: the window of the player of that copy (its title
# is the project folder's name) on that display.
window_on() {
  for _ in $(seq 1 300); do
    win=$(DISPLAY=$1 xdotool search --name "^$2\$" 2>/dev/null | head -1)
    [ -n "$win" ] && { echo "$win"; return 0; }
    sleep 0.2
  done
  return 1
}
# key DISPLAY WINDOW ACTION KEY: focus the window on its display and send
# the key event there.
key() { DISPLAY=$1 xdotool windowfocus "$2" "$3" "$4" 2>/dev/null; }
last_still() { grep -F '[lua] still ' "$1" | tail -1 | sed 's/.*\[lua\] still //'; }

VEXMORA_ROLLBACK_AUDIT=1 VEXMORA_DATA_DIR="$work/data-a" DISPLAY=$host_display \
  "$player" a --frames 30000 >a.out 2>a.err &
pa=$!
wait_for a.err '[lua] hosting'
VEXMORA_ROLLBACK_AUDIT=1 VEXMORA_DATA_DIR="$work/data-b" DISPLAY=$joiner_display \
  "$player" b --frames 30000 >b.out 2>b.err &
pb=$!
wait_for b.err '[lua] connected'
wait_for a.err '[lua] arena'
wait_for b.err '[lua] arena'
wa=$(window_on "$host_display" a) || fail "no host window"
wb=$(window_on "$joiner_display" b) || fail "no joiner window"

# Walk into each other: the host's fighter (Red, on the left) right, the
# joiner's (Blue) left, pressing again if a key has not reached its window.
met=0
for _ in $(seq 1 20); do
  key "$host_display" "$wa" keydown d
  key "$joiner_display" "$wb" keydown a
  for _ in $(seq 1 50); do
    if grep -qF '[lua] fighters met' a.err && grep -qF '[lua] fighters met' b.err; then met=1; break; fi
    sleep 0.1
  done
  [ "$met" = 1 ] && break
done
[ "$met" = 1 ] || fail "the fighters never met on both screens"
# Punch and kick while pushing.
key "$host_display" "$wa" key j
key "$joiner_display" "$wb" key k
wait_for a.err '[lua] fighters pushed'
wait_for b.err '[lua] fighters pushed'
key "$host_display" "$wa" key k
key "$joiner_display" "$wb" key j
key "$host_display" "$wa" keyup d
key "$joiner_display" "$wb" keyup a

# Once both stand still, both screens agree on where they stand.
agreed=
for _ in $(seq 1 600); do
  sa=$(last_still a.err) sb=$(last_still b.err)
  if [ -n "$sa" ] && [ "$sa" = "$sb" ]; then agreed=$sa; break; fi
  kill -0 "$pa" 2>/dev/null || fail "the host ended early"
  sleep 0.1
done
[ -n "$agreed" ] || fail "the screens disagree once the fighters stand still: host \"$(last_still a.err)\", joiner \"$(last_still b.err)\""
echo "both screens: $agreed"

# Q is held until the host has gone: the script reads it as a held key, and
# a tap can fall between two of a slow build's frames.
key "$host_display" "$wa" keydown q
for _ in $(seq 1 600); do kill -0 "$pa" 2>/dev/null || break; sleep 0.2; done
key "$host_display" "$wa" keyup q
wait "$pa"; ca=$?
for _ in $(seq 1 600); do kill -0 "$pb" 2>/dev/null || break; sleep 0.2; done
wait "$pb"; cb=$?
pa= pb=
[ "$ca" = 0 ] || fail "host exit code $ca"
[ "$cb" = 0 ] || fail "joiner exit code $cb"
for bad in DESYNC REFEREE "replay divergence" "NOT be rolled back" "error"; do
  grep -qF "$bad" a.err b.err && fail "a machine said \"$bad\""
done
cleanup
echo "rollback windows check passed"

#!/bin/bash
# Plays a project in a real window under Xvfb and drives it with xdotool:
# checks the title and the 1280x720 client area, resizes the window (the frame
# dumps show the surface following it), then sends the window manager's close
# request and expects exit code 0.
# Usage: window_check.sh PLAYER PROJECT WORKDIR (a run folder of its own is made beside WORKDIR)
set -u
player=$1 project=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
mkdir -p "$work/dumps"
# Opening a project writes into its folder: play a copy under the work folder.
cp -R "$project" "$work/" || { echo "window check failed: cannot copy $project"; exit 1; }
project="$work/$(basename "$project")"
fail() { echo "window check failed: $*"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

VEXMORA_FRAME_DUMP="$work/dumps" "$player" "$project" >"$work/out" 2>"$work/err" &
pid=$!
title=$(basename "$project")
for _ in $(seq 1 100); do
  win=$(xdotool search --name "^${title}\$" 2>/dev/null | head -1)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the player ended early: $(cat "$work/err")"
  sleep 0.2
done
[ -n "${win:-}" ] || fail "no window titled $title"
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "1280x720" ] || fail "the window is $geometry, not 1280x720"

# Frames run until the window is resized; then frames follow the new size.
# A frame of the drawn scene can take seconds on a software renderer under
# the sanitizers, so the waits are long.
for _ in $(seq 1 600); do [ -n "$(ls "$work/dumps")" ] && break; sleep 0.2; done
xdotool windowsize "$win" 640 400
for _ in $(seq 1 600); do
  last=$(ls "$work/dumps" | sort | tail -1)
  [ -n "$last" ] && [ "$(identify -format '%wx%h' "$work/dumps/$last" 2>/dev/null)" = "640x400" ] && break
  sleep 0.2
done
[ "$(identify -format '%wx%h' "$work/dumps/$last")" = "640x400" ] || fail "the frames did not follow the resize"

python3 "$here/close_request.py" "$win"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the player did not end after the close request"
wait "$pid"
code=$?
[ "$code" = 0 ] || fail "exit code $code: $(cat "$work/err")"
rm -rf "$work"
echo "window check passed: $title, 1280x720, resized to 640x400, closed with exit code 0"

#!/bin/bash
# Plays the net-keys fixture as two players in two real windows under Xvfb,
# over QUIC on a free loopback port: the host holds D in its window until
# both players say its slot (P1) walked, then the joiner holds D in its own
# window until both say the joiner's slot (P2) walked. Each held key must
# move its own player's slot, on both screens, and leave the other standing.
# Each step waits for the players to report what the one before it did,
# never for a fixed time.
# Usage: net_keys_check.sh PLAYER FIXTURE WORKDIR (a run folder of its own is made beside WORKDIR)
set -u
here=$(cd "$(dirname "$0")" && pwd)
player=$1 fixture=$2
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
fail() {
  echo "net keys check failed: $*"
  echo "--- host"; cat "$work/a.err" 2>/dev/null
  echo "--- joiner"; cat "$work/b.err" 2>/dev/null
  [ -n "${pa:-}" ] && kill "$pa" 2>/dev/null
  [ -n "${pb:-}" ] && kill "$pb" 2>/dev/null
  exit 1
}
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for copy in keys-a keys-b; do
  cp -r "$fixture" "$work/$copy"
  sed -i "s/30474/$port/g" "$work/$copy/scripts/director.lua"
done
cd "$work" || exit 1

. "$here/net_windows.sh"

VEXMORA_DATA_DIR="$work/data-a" "$player" keys-a --frames 12000 >a.out 2>a.err &
pa=$!
wait_for a.err '[lua] hosting'
VEXMORA_DATA_DIR="$work/data-b" "$player" keys-b --frames 12000 >b.out 2>b.err &
pb=$!
wait_for b.err '[lua] connected'
wait_for a.err '[lua] ready host 1'
wa=$(window_of keys-a) || fail "no window titled keys-a"
wb=$(window_of keys-b) || fail "no window titled keys-b"
hold_d_until "$wa" '[lua] P1 walked, P2 at'
wait_for a.err '[lua] P1 walked, then P2 at'
wait_for b.err '[lua] P1 walked, then P2 at'
hold_d_until "$wb" '[lua] P2 walked, P1 at'
wait_for a.err '[lua] P2 walked, then P1 at'
wait_for b.err '[lua] P2 walked, then P1 at'
for _ in $(seq 1 600); do kill -0 "$pa" 2>/dev/null || break; sleep 0.2; done
wait "$pa"; ca=$?
for _ in $(seq 1 600); do kill -0 "$pb" 2>/dev/null || break; sleep 0.2; done
wait "$pb"; cb=$?
[ "$ca" = 0 ] || fail "host exit code $ca"
[ "$cb" = 0 ] || fail "joiner exit code $cb"
# While one player's key was held, the other's slot stood where it was:
# P2 at its start (2.0) when P1 walked, P1 still half a second later where
# it stood when P2 walked; on both screens.
python3 - a.err b.err <<'PY' || fail "a slot moved on the other player's key"
import re, sys
bad = False
for path in sys.argv[1:]:
    text = open(path).read()
    def at(pattern):
        m = re.search(pattern, text)
        if not m:
            print(f"{path}: no line {pattern}")
            return None
        return float(m.group(1))
    p2 = at(r"\[lua\] P1 walked, P2 at (-?[0-9.]+)")
    p2_later = at(r"\[lua\] P1 walked, then P2 at (-?[0-9.]+)")
    p1 = at(r"\[lua\] P2 walked, P1 at (-?[0-9.]+)")
    p1_later = at(r"\[lua\] P2 walked, then P1 at (-?[0-9.]+)")
    if None in (p2, p2_later, p1, p1_later):
        bad = True
        continue
    print(f"{path}: P2 at {p2} and {p2_later} as P1 walked; P1 at {p1} and {p1_later} as P2 walked")
    if abs(p2 - 2.0) > 0.1 or abs(p2_later - 2.0) > 0.1: bad = True
    if p1 < -1.0 or abs(p1_later - p1) > 0.1: bad = True
sys.exit(1 if bad else 0)
PY
grep -q "error" a.err b.err && fail "an error was reported"
echo "net keys check passed"

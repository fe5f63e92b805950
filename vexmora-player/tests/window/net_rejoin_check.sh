#!/bin/bash
# Plays the net-keys fixture as two players in two real windows under Xvfb,
# over QUIC on a free loopback port: the joiner holds D until its slot (P2)
# has walked on both screens, leaves the session, joins again, and holds D
# once more: its slot must walk again on both screens, driven by the same
# player through its new connection. Each step waits for the players to
# report what the one before it did, never for a fixed time.
# Usage: net_rejoin_check.sh PLAYER FIXTURE WORKDIR (a run folder of its own is made beside WORKDIR)
set -u
here=$(cd "$(dirname "$0")" && pwd)
player=$1 fixture=$2
mkdir -p "$(dirname "$3")"
work=$(mktemp -d "$3.XXXXXX") || exit 1
fail() {
  echo "net rejoin check failed: $*"
  echo "--- host"; cat "$work/a.err" 2>/dev/null
  echo "--- joiner"; cat "$work/b.err" 2>/dev/null
  [ -n "${pa:-}" ] && kill "$pa" 2>/dev/null
  [ -n "${pb:-}" ] && kill "$pb" 2>/dev/null
  exit 1
}
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for copy in rejoin-a rejoin-b; do
  cp -r "$fixture" "$work/$copy"
  # The joiner leaves once its slot has walked past x = 3 and joins again a
  # second later; the host ends the session once the slot has walked past
  # x = 4.5 after that. Each says how far P2 got.
  cat > "$work/$copy/scripts/director.lua" <<LUA
local frames = 0
local rejoin_at = nil
local done_at = nil

-- Whether the joiner has come back: kept in its save data, which a scene
-- switch (the host's scene, loaded at every welcome) leaves alone.
local function rejoined() return save.get("rejoined") == true end

function start(node)
  net.on("connected", function() print("connected " .. (rejoined() and 2 or 1)) end)
  net.on("playerJoined", function(p) print("ready host " .. p) end)
  net.on("disconnected", function() app.quit() end)
  if net.role() == "offline" then net.host({ port = $port }) end
end

function update(node, dt)
  frames += 1
  if frames == 3 and net.role() == "offline" then net.join("quic://127.0.0.1:$port") end
  if frames == 30 and net.isServer() then print("hosting") end
  if net.isClient() and not rejoined() and not rejoin_at and find("P2").x > 3 then
    print("leaving")
    net.leave()
    rejoin_at = frames + 60
  end
  if rejoin_at and frames == rejoin_at then
    save.set("rejoined", true)
    net.join("quic://127.0.0.1:$port")
  end
  if net.isServer() and not done_at and find("P2").x > 4.5 then done_at = frames end
  if done_at and frames == done_at + 60 then
    net.leave()
    app.quit()
  end
end
LUA
  cat > "$work/$copy/scripts/watch.lua" <<'LUA'
local past3, past45 = false, false

function fixedUpdate(node, dt)
  if net.role() == "offline" then return end
  local x = find("P2").x
  if not past3 and x > 3 then
    past3 = true
    print("P2 past 3")
  end
  if not past45 and x > 4.5 then
    past45 = true
    print(string.format("P2 past 4.5, P1 at %.3f", find("P1").x))
  end
end
LUA
done
cd "$work" || exit 1

. "$here/net_windows.sh"

VEXMORA_DATA_DIR="$work/data-a" "$player" rejoin-a --frames 20000 >a.out 2>a.err &
pa=$!
wait_for a.err '[lua] hosting'
VEXMORA_DATA_DIR="$work/data-b" "$player" rejoin-b --frames 20000 >b.out 2>b.err &
pb=$!
wait_for b.err '[lua] connected 1'
wait_for a.err '[lua] ready host 1'
wb=$(window_of rejoin-b) || fail "no window titled rejoin-b"
hold_d_until "$wb" '[lua] P2 past 3'
wait_for b.err '[lua] leaving'
wait_for b.err '[lua] connected 2'
wait_for a.err '[lua] ready host 2'
hold_d_until "$wb" '[lua] P2 past 4.5'
for _ in $(seq 1 600); do kill -0 "$pa" 2>/dev/null || break; sleep 0.2; done
wait "$pa"; ca=$?
for _ in $(seq 1 600); do kill -0 "$pb" 2>/dev/null || break; sleep 0.2; done
wait "$pb"; cb=$?
[ "$ca" = 0 ] || fail "host exit code $ca"
[ "$cb" = 0 ] || fail "joiner exit code $cb"
# The host's slot stood where it was while the joiner's walked.
python3 - a.err b.err <<'PY' || fail "the host's slot moved on the joiner's key"
import re, sys
bad = False
for path in sys.argv[1:]:
    m = re.search(r"\[lua\] P2 past 4\.5, P1 at (-?[0-9.]+)", open(path).read())
    if not m or abs(float(m.group(1)) + 2.0) > 0.1:
        print(f"{path}: P1 at {m.group(1) if m else None}")
        bad = True
sys.exit(1 if bad else 0)
PY
grep -q "error" a.err b.err && fail "an error was reported"
echo "net rejoin check passed"

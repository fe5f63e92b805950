-- Two-player arcade fighter.
--
-- Set up: two fighter nodes facing each other along X, each on a capsule
-- RigidBody with this script; set `player` to 1 on one and 2 on the other.
-- Each always faces the other, so "forward" means towards the opponent.
-- The moves need three actions per player in input.ron: set players: 2
-- and give each binding the player it belongs to (counted from 0, so
-- player 1's bindings say Some(0)), for example:
--
--   players: 2,
--   actions: [
--       Action(name: "Punch", bindings: [
--           Binding(source: Key(KeyJ), player: Some(0)),
--           Binding(source: Key(Numpad1), player: Some(1)),
--       ]),
--       Action(name: "Kick", bindings: [
--           Binding(source: Key(KeyK), player: Some(0)),
--           Binding(source: Key(Numpad2), player: Some(1)),
--       ]),
--       Action(name: "Block", bindings: [
--           Binding(source: Key(KeyL), player: Some(0)),
--           Binding(source: Key(Numpad3), player: Some(1)),
--       ]),
--       ...the built-in actions...
--   ],
--
-- Give player 2 a Move of its own the same way (its Keys binding with
-- player: Some(1)) so the two do not walk together.
--
-- Controls, per player: the Move directions walk back and forward and jump
-- (up); Punch, Kick and Block; down, down-forward, forward (the motion
-- "qcf") then Punch throws the special.
--
-- Everything runs in fixedUpdate, counted in ticks, so a move lasts the same
-- on every machine. A press made while a move is still running is kept for
-- `buffer` ticks and comes out as soon as the fighter is free again.
-- Other scripts read `state` ("idle", "startup", "active", "recovery"),
-- `move` ("punch", "kick", "special"; nil when idle) and `started` (how
-- many moves have begun) through node:getscript("fighter").

defaults = {
  --@range 1 2
  player = 1,
  --@header Movement
  --@range 0 20
  --@units m/s
  speed = 3,
  --@range 0 20
  --@units m/s
  jump = 6,
  --@header Timing
  --@range 1 60
  --@units ticks
  buffer = 8,
  --@range 0 60
  --@units ticks
  startup = 4,
  --@range 0 60
  --@units ticks
  active = 3,
  --@range 0 60
  --@units ticks
  recovery = 12,
}

state = "idle"
move = nil
started = 0
blocking = false
facing = 1

local pad = nil
local ticks = 0
local has_moves = true

-- The special takes a little longer to come out and to recover from.
local SPECIAL_EXTRA = 4

local function has_action(names, wanted)
  for _, name in ipairs(names) do
    if name == wanted then return true end
  end
  return false
end

function start(node)
  pad = input.player(params.player)
  local names = pad.actions()
  has_moves = has_action(names, "Punch") and has_action(names, "Kick") and has_action(names, "Block")
  if not has_moves then
    log("fighter: add the actions Punch, Kick and Block to input.ron (see the top of fighter.lua); walking only")
  end
end

local function opponent(node)
  local me = rawget(node, "__id")
  for _, other in ipairs(findScripts("fighter")) do
    if rawget(other, "__id") ~= me then return other.node end
  end
  return nil
end

local function begin(name)
  move = name
  started = started + 1
  state = "startup"
  ticks = params.startup
  if name == "special" then ticks = ticks + SPECIAL_EXTRA end
end

-- Counts the current phase down and moves to the next one.
local function advance()
  ticks = ticks - 1
  if ticks > 0 then return end
  if state == "startup" then
    state = "active"
    ticks = params.active
  elseif state == "active" then
    state = "recovery"
    ticks = params.recovery
    if move == "special" then ticks = ticks + SPECIAL_EXTRA end
  else
    state = "idle"
    move = nil
  end
  if ticks <= 0 and state ~= "idle" then advance() end
end

function fixedUpdate(node, dt)
  local other = opponent(node)
  if other then
    if other.x >= node.x then facing = 1 else facing = -1 end
  end
  pad.setFacing(facing)
  node.yaw = -facing * math.pi / 2

  if state ~= "idle" then advance() end

  blocking = false
  if state == "idle" and has_moves then
    blocking = pad.action("Block")
    if not blocking then
      if pad.buffered("Punch", params.buffer) and pad.motion("qcf") then
        pad.consume("Punch", params.buffer)
        begin("special")
      elseif pad.consume("Punch", params.buffer) then
        begin("punch")
      elseif pad.consume("Kick", params.buffer) then
        begin("kick")
      end
    end
  end

  -- Directions are numpad digits seen from the fighter: 6 is forward.
  local dir = pad.dir()
  local walk = 0
  if state == "idle" and not blocking then
    if dir == 6 or dir == 3 or dir == 9 then walk = 1 elseif dir == 4 or dir == 1 or dir == 7 then walk = -1 end
  end
  node.vx = walk * facing * params.speed
  if state == "idle" and (dir == 7 or dir == 8 or dir == 9) and node.grounded then node.vy = params.jump end
end

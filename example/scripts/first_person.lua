-- First-person character controller.
--
-- Set up: give the player node a capsule RigidBody (for example radius 0.35,
-- height 1.8) and attach this script to it. Make the active Camera a child
-- of that node: it is the head, turned by the mouse and lowered when you
-- crouch. The body itself never turns; walking follows the head's yaw.
--
-- Controls (named in input.ron):
--   W A S D or the left stick (Move)       walk
--   hold the right mouse button            look around (LookEnable locks
--     and move the mouse (Look)            the mouse while it is held)
--   Left Shift (Sprint)                    run
--   C (Crouch)                             crouch: lower head, slower walk
--   Space (Jump)                           jump from the ground
--
-- Ground is found with a ray straight down from the body's centre; slopes
-- steeper than slope_limit give no footing, so they cannot be climbed or
-- jumped from. Switch debug_ray on to see the ray.

defaults = {
  --@header Speeds
  --@range 0 20
  --@units m/s
  walk = 4,
  --@range 0 30
  --@units m/s
  run = 7,
  --@range 0 10
  --@units m/s
  crouch_walk = 2,
  --@range 0 20
  --@units m/s
  jump = 5,
  --@header Ground
  --@range 0 89
  --@units deg
  slope_limit = 50,
  --@range 0.1 5
  --@units m
  ground_ray = 1.2,
  --@header Look
  --@range 0.1 5
  sensitivity = 1.0,
  --@header Head
  --@range 0.2 3
  --@units m
  stand_height = 1.6,
  --@range 0.2 3
  --@units m
  crouch_height = 0.9,
  debug_ray = false,
}

local PITCH_LIMIT = math.pi / 2 - 0.02
-- How fast the head moves between standing and crouching, in metres per second.
local HEAD_SPEED = 4

local head = nil
local yaw, pitch = 0, 0
local stand_y = 0
local head_y = 0
local locked = false

local function clamp(v, lo, hi)
  if v < lo then return lo end
  if v > hi then return hi end
  return v
end

local function find_head(node)
  local named = node:child("Camera") or node:child("Head")
  if named then return named end
  return node:children()[1]
end

function start(node)
  head = find_head(node)
  if head == nil then
    log("first_person: give this node a child Camera to look through")
  else
    yaw, pitch = head.yaw, head.pitch
    stand_y = head.y
    head_y = stand_y
  end
end

-- Footing under the body: a hit within ground_ray on a surface no steeper
-- than slope_limit.
local function footing(node)
  local hit = raycast(vec3(node.x, node.y, node.z), vec3(0, -1, 0), params.ground_ray, node)
  if params.debug_ray then
    local r, g = 1, 0.2
    if hit then r, g = 0.2, 1 end
    draw.line(node.x, node.y, node.z, node.x, node.y - params.ground_ray, node.z, r, g, 0.2, 1)
  end
  if not hit then return false end
  return hit.ny >= math.cos(math.rad(params.slope_limit))
end

function update(node, dt)
  local looking = input.action("LookEnable")
  if looking ~= locked then
    input.setMouseLocked(looking)
    locked = looking
  end
  local lx, ly = input.axis2("Look")
  yaw = yaw - lx * params.sensitivity * dt
  pitch = clamp(pitch - ly * params.sensitivity * dt, -PITCH_LIMIT, PITCH_LIMIT)

  local crouching = input.action("Crouch")
  -- The head rests stand_height - crouch_height lower while crouching.
  local target = stand_y
  if crouching then target = stand_y - (params.stand_height - params.crouch_height) end
  local step = HEAD_SPEED * dt
  if head_y < target then head_y = math.min(target, head_y + step) else head_y = math.max(target, head_y - step) end
  if head then
    head.yaw = yaw
    head.pitch = pitch
    head.y = head_y
  end

  local speed = params.walk
  if crouching then
    speed = params.crouch_walk
  elseif input.action("Sprint") then
    speed = params.run
  end

  local mx, my = input.axis2("Move")
  local len = math.sqrt(mx * mx + my * my)
  if len > 1 then mx, my = mx / len, my / len end
  local cy, sy = math.cos(yaw), math.sin(yaw)
  -- Forward (-Z) and right (+X) turned by the head's yaw, kept level.
  node.vx = (-sy * my + cy * mx) * speed
  node.vz = (-cy * my - sy * mx) * speed

  if footing(node) and not crouching and input.justPressed("Jump") then
    node.vy = params.jump
  end
end

-- Third-person character controller.
--
-- Set up: give the character node a capsule RigidBody and attach this
-- script to it. Put the visible model in a child node named "Model": that
-- child turns to face the way the character walks, and when it has an
-- Animator it plays the states "idle", "walk" and "run". Pair it with
-- third_person_camera.lua on the active Camera; walking is relative to
-- where that camera looks.
--
-- Controls (named in input.ron):
--   W A S D or the left stick (Move)   walk
--   Left Shift (Sprint), or tap        run
--     forward twice quickly
--   Space (Jump)                       jump from the ground
--
-- The animation follows the ground speed: "walk" from walk_anim_at metres
-- per second, "run" from run_anim_at. Switch debug_ray on to see the
-- ground ray.

defaults = {
  --@header Speeds
  --@range 0 20
  --@units m/s
  walk = 2.5,
  --@range 0 30
  --@units m/s
  run = 6,
  --@range 0 1
  --@units s
  double_tap = 0.3,
  --@range 0 20
  --@units m/s
  jump = 5,
  --@range 0 2000
  --@units deg/s
  turn = 720,
  --@header Animation
  --@range 0 10
  --@units m/s
  walk_anim_at = 0.1,
  --@range 0 20
  --@units m/s
  run_anim_at = 4,
  --@header Ground
  --@range 0.1 5
  --@units m
  ground_ray = 1.2,
  --@range 0 89
  --@units deg
  slope_limit = 50,
  debug_ray = false,
}

local model = nil
local anim = nil
local playing = nil
local facing = 0
local last_tap = -100
local tap_running = false
local was_forward = false

-- The camera's yaw: the paired orbit camera's own, or the view's.
local function view_yaw()
  local cam = findScript("third_person_camera")
  if cam and cam.yaw then return cam.yaw end
  return input.aimYaw() or 0
end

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

-- The shortest signed turn from a to b, in (-pi, pi].
local function angle_to(a, b)
  local d = (b - a) % (2 * math.pi)
  if d > math.pi then d = d - 2 * math.pi end
  return d
end

local function play(state)
  if anim and playing ~= state then
    anim:crossfade(state, 0.2)
    playing = state
  end
end

function start(node)
  model = node:child("Model")
  if model then
    facing = model.yaw
    anim = model:animator()
  end
  if anim == nil then anim = node:animator() end
  play("idle")
end

function update(node, dt)
  local mx, my = input.axis2("Move")
  local len = math.sqrt(mx * mx + my * my)
  if len > 1 then mx, my, len = mx / len, my / len, 1 end

  -- Two taps forward within double_tap seconds run until forward is let go.
  local forward = my > 0.5
  if forward and not was_forward then
    if time - last_tap <= params.double_tap then tap_running = true end
    last_tap = time
  end
  if not forward then tap_running = false end
  was_forward = forward

  local speed = params.walk
  if input.action("Sprint") or tap_running then speed = params.run end

  local yaw = view_yaw()
  local cy, sy = math.cos(yaw), math.sin(yaw)
  local dx = -sy * my + cy * mx
  local dz = -cy * my - sy * mx
  node.vx = dx * speed
  node.vz = dz * speed

  if len > 0.05 and model then
    -- A model faces -Z at yaw 0; turn it towards the walking direction.
    local want = math.atan2(-dx, -dz)
    local d = angle_to(facing, want)
    local most = math.rad(params.turn) * dt
    if d > most then d = most elseif d < -most then d = -most end
    facing = facing + d
    model.yaw = facing
  end

  if footing(node) and input.justPressed("Jump") then node.vy = params.jump end

  local ground_speed = math.sqrt(node.vx * node.vx + node.vz * node.vz)
  if ground_speed >= params.run_anim_at then
    play("run")
  elseif ground_speed >= params.walk_anim_at then
    play("walk")
  else
    play("idle")
  end
end

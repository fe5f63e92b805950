-- One round: loads the yard, spawns the gems, counts the ones the character
-- takes and the seconds left, and at the end shows the score, keeps a beaten
-- best in the save and offers the way back to the title.

defaults = {
  --@range 5 600
  --@units s
  length = 60,
  --@range 0.2 3
  --@units m
  reach = 1.1,
}

-- Where the gems lie, relative to the start, in metres along the way W
-- first walks (ahead) and to its right.
local LAYOUT = {
  {0, 3}, {-3, 6}, {3, 7}, {-6, 2}, {6, 3}, {0, 11}, {-8, 10}, {8, 12}, {-4, 15}, {4, 16},
}

local hero
local gems = {}
local score, left, over = 0, 0, false
local best = 0
local focused = false

-- The volume chosen on the title, kept in the save (0 to 100), set on the
-- master track as the title's slider does: the mixer is the project's again
-- in every new scene and after every layer a scene loads.
local function apply_saved_volume()
  local v = save.get("volume", 80)
  if type(v) ~= "number" then v = 80 end
  v = math.max(0, math.min(100, v))
  local master = audio.track("Master")
  master:setMuted(v <= 0)
  local db = -80
  if v > 0 then db = math.max(-80, 20 * math.log(v / 100) / math.log(10)) end
  master:setVolume(db)
end

local function saved_best()
  local v = save.get("best", 0)
  if type(v) ~= "number" then return 0 end
  return v
end

local function hud(node)
  local tree = {"box", w = "100%", h = "100%",
    {"row", key = "strip", pin = "top", w = "100%", h = 48, pad = 12, gap = 24, fill = "#10142acc",
      {"label", key = "score", text = "Score " .. score, textSize = 28, w = 200},
      {"label", key = "time", text = "Time " .. math.ceil(left), textSize = 28, w = 200}},
  }
  if over then
    tree[#tree + 1] = {"col", key = "over", pin = "center", w = 360, gap = 14, pad = 24, align = "stretch",
      fill = "#14182ee0", radius = 12,
      {"label", text = "Game over", textSize = 40, textAlign = "center", h = 56},
      {"label", text = "Score " .. score, textSize = 26, textAlign = "center", h = 34},
      {"label", text = "Best " .. string.format("%d", best), textSize = 26, textAlign = "center", h = 34},
      {"button", name = "MenuButton", text = "Menu", textAlign = "center", h = 48, radius = 8, fill = "#3366cc",
        onClicked = function() scene.load("title") end}}
  end
  ui.make(node, tree)
end

local last_x, last_z

-- Squared distance from (px, pz) to the segment from (ax, az) to (bx, bz).
local function near_walk(px, pz, ax, az, bx, bz)
  local sx, sz = bx - ax, bz - az
  local len2 = sx * sx + sz * sz
  local t = 0
  if len2 > 0 then t = math.max(0, math.min(1, ((px - ax) * sx + (pz - az) * sz) / len2)) end
  local dx, dz = px - (ax + sx * t), pz - (az + sz * t)
  return dx * dx + dz * dz
end

local function finish(node)
  over = true
  best = saved_best()
  if score > best then
    best = score
    save.set("best", best)
    save.flush()
  end
end

function start(node)
  scene.load("arena", {additive = true})
  apply_saved_volume()
  scene.onLoaded(function() apply_saved_volume() end)
  left = params.length
  hero = find("Hero")
  -- W walks away from the orbit camera, which starts behind the character.
  local cam = findScript("third_person_camera")
  local yaw = (cam and cam.node.yaw) or 0
  local fx, fz = -math.sin(yaw), -math.cos(yaw)
  local rx, rz = -fz, fx
  for i, at in ipairs(LAYOUT) do
    local side, ahead = at[1], at[2]
    local x = hero.x + fx * ahead + rx * side
    local z = hero.z + fz * ahead + rz * side
    spawn("gem", vec3(x, 0.8, z), function(gem) gems[#gems + 1] = gem end)
  end
  hud(node)
end

-- The round's seconds are the world's: counted on its ticks, they slow
-- down with the walking when an overloaded machine runs the game in slow
-- motion, so a round lasts as far as it does on any machine.
function fixedUpdate(node, dt)
  if not over then left = math.max(0, left - dt) end
end

function update(node, dt)
  if over then
    if not focused then
      local menu = find("MenuButton")
      if menu then
        ui.focus(menu)
        focused = true
      end
    end
    return
  end
  -- A slow frame can carry the character well past a gem, so a gem counts
  -- when it lies within reach of the way walked since the last frame.
  local hx, hz = hero.x, hero.z
  local ax, az = last_x or hx, last_z or hz
  last_x, last_z = hx, hz
  for i = #gems, 1, -1 do
    local gem = gems[i]
    if near_walk(gem.x, gem.z, ax, az, hx, hz) <= params.reach * params.reach then
      score = score + 1
      spawnEffect("vfx/GemBurst", gem.x, gem.y, gem.z)
      audio.play("audio/gem.wav", {volume = 0.8})
      destroy(gem)
      table.remove(gems, i)
    end
  end
  if left <= 0 then finish(node) end
  hud(node)
end

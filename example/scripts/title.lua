-- The title screen: loads the yard under the menu, shows the best score
-- kept in the save, and offers Play, Quit and the master volume. Play has
-- the focus, so Enter plays and Down, Enter quits; Down twice reaches the
-- volume slider, which Left and Right move. The focused element wears a
-- white border, drawn here from its focus events, so the menu shows where
-- the keys act without a style sheet.

local focused = false
local volume = 80
local kStep = 10 -- how far Left or Right moves the slider

-- The save's number under `key`, or `fallback` when the slot has none or
-- holds something else there.
local function saved_number(key, fallback)
  local v = save.get(key, fallback)
  if type(v) ~= "number" then return fallback end
  return v
end

-- A track's volume is a gain in decibels (-80 to 24). The slider's 0 to 100
-- maps to it as a volume control does: 100 leaves the sound as it is, 50 is
-- about -6 dB (half the amplitude), and 0 is silent.
local function apply_volume()
  local master = audio.track("Master")
  master:setMuted(volume <= 0)
  local db = -80
  if volume > 0 then db = math.max(-80, 20 * math.log(volume / 100) / math.log(10)) end
  master:setVolume(db)
end

local function set_volume(v)
  volume = math.max(0, math.min(100, v))
  apply_volume()
  save.set("volume", volume)
end

-- The focus events of one element: a border while it holds the focus.
local function focus_border(name)
  local function show(width)
    local element = find(name)
    if element then element:component("UiElement").border = width end
  end
  return function() show(3) end, function() show(0) end
end

local play_in, play_out = focus_border("PlayButton")
local quit_in, quit_out = focus_border("QuitButton")
local slider_in, slider_out = focus_border("VolumeSlider")

function start(node)
  scene.load("arena", {additive = true})
  local best = saved_number("best", 0)
  volume = math.max(0, math.min(100, saved_number("volume", 80)))
  apply_volume()
  -- Every scene and every layer loaded puts the project's mixer back, the
  -- yard's own load included: the chosen volume is set again after it.
  scene.onLoaded(function() apply_volume() end)
  ui.make(node, {"col", pin = "center", w = 380, gap = 14, pad = 24, align = "stretch",
    fill = "#14182ee0", radius = 12,
    {"label", text = app.title(), textSize = 40, textAlign = "center", h = 56},
    {"label", text = "Best " .. string.format("%d", best), textSize = 24, textAlign = "center", h = 32},
    {"button", name = "PlayButton", text = "Play", textAlign = "center", h = 48, radius = 8, fill = "#3366cc",
      border = 0, borderColor = "#ffffff", onFocusEnter = play_in, onFocusExit = play_out,
      onClicked = function() scene.load("level") end},
    {"button", name = "QuitButton", text = "Quit", textAlign = "center", h = 48, radius = 8, fill = "#545a70",
      border = 0, borderColor = "#ffffff", onFocusEnter = quit_in, onFocusExit = quit_out,
      onClicked = function() app.quit() end},
    {"label", text = "Volume", textSize = 20, h = 26},
    -- A slider is left out of the focus order unless it is `focusable`.
    {"slider", name = "VolumeSlider", min = 0, max = 100, value = volume, interact = true, focusable = true,
      h = 24, fill = "#4d4d4d", border = 0, borderColor = "#ffffff",
      onFocusEnter = slider_in, onFocusExit = slider_out,
      onChanged = function()
        local slider = find("VolumeSlider")
        if not slider then return end
        set_volume(slider:getComponent("UiSlider").value)
      end,
      {"box", part = "fill", w = "100%", h = "100%", fill = "#e6991a"}},
  })
end

function update(node)
  -- The menu is built after start; focus Play once its button exists.
  if not focused then
    local play = find("PlayButton")
    if play then
      ui.focus(play)
      focused = true
    end
  end
  -- Left and Right move the slider while it holds the focus.
  local slider = find("VolumeSlider")
  if slider and ui.focused(slider) then
    local step = 0
    if input.pressed("left") then step = -kStep end
    if input.pressed("right") then step = kStep end
    if step ~= 0 then
      set_volume(volume + step)
      slider:component("UiSlider").value = volume
    end
  end
end

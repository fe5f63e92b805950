-- The title screen: loads the yard under the menu, shows the best score
-- kept in the save, and offers Play, Quit and the master volume. Play has
-- the focus, so Enter plays and Down, Enter quits.

local focused = false
local volume = 80

-- The save's number under `key`, or `fallback` when the slot has none or
-- holds something else there.
local function saved_number(key, fallback)
  local v = save.get(key, fallback)
  if type(v) ~= "number" then return fallback end
  return v
end

function start(node)
  scene.load("arena", {additive = true})
  local best = saved_number("best", 0)
  volume = math.max(0, math.min(100, saved_number("volume", 80)))
  audio.track("Master"):setVolume(volume / 100)
  ui.make(node, {"col", pin = "center", w = 380, gap = 14, pad = 24, align = "stretch",
    fill = "#14182ee0", radius = 12,
    {"label", text = app.title(), textSize = 40, textAlign = "center", h = 56},
    {"label", text = "Best " .. string.format("%d", best), textSize = 24, textAlign = "center", h = 32},
    {"button", name = "PlayButton", text = "Play", textAlign = "center", h = 48, radius = 8, fill = "#3366cc",
      onClicked = function() scene.load("level") end},
    {"button", name = "QuitButton", text = "Quit", textAlign = "center", h = 48, radius = 8, fill = "#545a70",
      onClicked = function() app.quit() end},
    {"label", text = "Volume", textSize = 20, h = 26},
    {"slider", name = "VolumeSlider", min = 0, max = 100, value = volume, interact = true, h = 24, fill = "#4d4d4d",
      onChanged = function()
        local slider = find("VolumeSlider")
        if not slider then return end
        volume = slider:getComponent("UiSlider").value
        audio.track("Master"):setVolume(volume / 100)
        save.set("volume", volume)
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
end

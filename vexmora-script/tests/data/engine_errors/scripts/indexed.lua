-- Inside a metamethod.
local screen = setmetatable({}, {__index = function(_, key)
  local x = camera.worldToScreen(key)
  return x
end})
function update(node, dt)
  local x = screen.left
end

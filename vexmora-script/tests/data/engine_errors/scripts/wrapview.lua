-- An engine function's error inside a coroutine that `coroutine.wrap` runs.
function update(node, dt)
  local step = coroutine.wrap(function()
    local x, y = camera.worldToScreen("x")
  end)
  step()
end

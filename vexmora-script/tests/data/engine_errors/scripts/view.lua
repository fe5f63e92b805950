function update(node, dt)
  local x, y = camera.worldToScreen("x")
end

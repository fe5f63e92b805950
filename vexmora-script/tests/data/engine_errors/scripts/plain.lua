function update(node, dt)
  local t = nil
  local x = t.y
end

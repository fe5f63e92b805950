-- Caught by the script's own pcall and raised again.
function update(node, dt)
  local ok, err = pcall(function()
    draw.line(1, 2, 3, 4, 5)
  end)
  error(err, 0)
end

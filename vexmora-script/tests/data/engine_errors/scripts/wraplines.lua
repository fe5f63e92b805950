function update(node, dt)
  coroutine.wrap(function()
    draw.line(1, 2, 3, 4, 5)
  end)()
end

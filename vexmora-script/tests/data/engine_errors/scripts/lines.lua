function update(node, dt)

  draw.line(1, 2, 3, 4, 5)
end

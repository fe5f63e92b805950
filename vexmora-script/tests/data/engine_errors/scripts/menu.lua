function update(node, dt)
  ui.make(node, {"col", kind = "big",
    {"text", text = "Play"},
  })
end

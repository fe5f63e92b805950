function update(node, dt)
  log("next runs")
end

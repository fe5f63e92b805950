local enemy = {}
function update(node, dt)
  log("x before=" .. node.x)
  node.x = 5
  local hp = enemy.stats.hp
end

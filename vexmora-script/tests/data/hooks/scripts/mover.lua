defaults = { speed = 1 }
local calls = 0
function start(node)
  log("start x=" .. node.x .. " speed=" .. params.speed)
end
function update(node, dt)
  node.x = node.x + params.speed
  calls = calls + 1
  if calls == 3 then log("update 3 x=" .. node.x) end
end

-- `table.map` is written in Lua over C helpers of its own.
function update(node, dt)
  local doubled = table.map({1}, 5)
end

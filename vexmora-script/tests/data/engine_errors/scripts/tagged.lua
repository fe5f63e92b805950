function update(node, dt)
  local tagged = node:hasTag(nil)
end

-- Caught by the script's own xpcall, whose handler hands the error on.
function update(node, dt)
  local ok, err = xpcall(function()
    local tagged = node:hasTag(nil)
  end, function(e) return e end)
  error(err, 0)
end

-- An error value whose `__tostring` itself fails.
local bad = setmetatable({}, {__tostring = function() error("no text for it") end})
function update(node, dt)
  error(bad)
end

local p = newproxy(true)
getmetatable(p).__gc = function() while true do end end
keep = newproxy(true)
rawset(getmetatable(keep), "__gc", function() while true do end end)
p = nil
collectgarbage()
print(pcall(setmetatable, getmetatable(keep), nil), getmetatable(keep).__gc ~= nil)

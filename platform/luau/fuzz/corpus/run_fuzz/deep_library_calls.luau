local mt = {} mt.__concat = function(a, b) return a .. b end
local c = setmetatable({}, mt)
print(pcall(function() return c .. "x" end))
local s = setmetatable({}, {__tostring = function(self) return `{self}` end})
print(pcall(tostring, s))
local function g(x) return (string.gsub(x, ".", g)) end
print(pcall(g, "ab"))

local function w() return coroutine.wrap(w)() end
print(pcall(w))
local function r() local ok, e = coroutine.resume(coroutine.create(r)) if not ok then error(e, 0) end end
print(pcall(r))
local u = setmetatable({}, {__len = function(x) return #x end})
print(pcall(function() return #u end))
local function cmp(a, b) table.sort({3, 2, 1}, cmp) return false end
print(pcall(table.sort, {3, 2, 1}, cmp))

local C = {} C.__index = C
function C.new() return setmetatable({v = vector.create(1, 2, 3)}, C) end
table.freeze(C)
local o = C.new()
local t = table.freeze({1, 2, o})
print(#t, t[3].v * 2, table.concat({1, 2}, ","), next(t), table.clone(t)[3] == o)
local b = buffer.create(8) buffer.writef64(b, 0, 1/3) print(buffer.readf64(b, 0), utf8.len("\u{10FFFF}"))
print(string.split("a b c", " "), bit32.extract(-1, 0, 32), bit32.replace(-1, 0, 31, 1))
for i, v in setmetatable({}, {__iter = function() return next, {5, 6} end}) do print(i, v) end

local function tobit(x) local r = bit32.band(x, 0xFFFFFFFF) if r >= 0x80000000 then r -= 0x100000000 end return r end
print(tobit(bit32.bnot(0)), tobit(0xFFFFFFFF), tobit(bit32.lshift(1, 31)), string.format("%08x", 255), string.sub(string.format("%08X", 0x12345678), -4))
print(string.format("%5s|%-5s|", 1.5, "ab"), ("%d items"):format(3))
local t = {}
for i = 1, 3 do t[i] = i end
print(#t, select("#", table.unpack(t)), table.remove(t), #t)
local ok, e = pcall(error, {code = 1})
print(ok, type(e), e.code)
print(pcall(error))
print(string.format("%s", setmetatable({}, {__tostring = function() return "X" end})))

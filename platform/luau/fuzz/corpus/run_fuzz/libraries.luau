print(tostring(10/2), 0.1+0.2, 1e15, 1e22, 1e-7, 0/0, -1/0, 123.456, 1e-5, 0.0001, 2^63)
local a, b = vector.create(1, 2, 3), vector.create(1, 2, 3)
print(a == b, rawequal(a, b), type(a), typeof(a), a.x, a.Y, a + b, a * 2, 2 * a, -a, a // 2)
local t = {}
t[a] = "hit"
print(t[b], vector.create(0.1, 0, 0).x)
local F = table.freeze({1, 2, 3, k = "v"})
print(#F, F.k, rawget(F, 1), table.isfrozen(F), table.concat(F, ","), select('#', table.unpack(F)))
for i, v in ipairs(F) do io_ = v end
local n = 0 for k, v in pairs(F) do n += 1 end print("pairs", n, next(F) ~= nil)
print(pcall(function() F.k = 1 end))
print(pcall(function() F[1] = 1 end))
print(pcall(function() F.new = 1 end))
print(pcall(table.insert, F, 4))
print(pcall(rawset, F, 1, 2))
local Class = {}
Class.__index = Class
function Class.new(x) return setmetatable({x = x}, Class) end
function Class:get() return self.x end
table.freeze(Class)
print(Class.new(7):get(), pcall(function() Class.extra = 1 end))
print(bit32.bnot(0), bit32.band(), bit32.bor(), bit32.lshift(1, 31), bit32.lshift(1, 32), bit32.arshift(0x80000000, 1), bit32.rshift(-1, 0), bit32.extract(0xFF00, 8, 8), bit32.lrotate(0x80000001, 1), bit32.countlz(0), bit32.countrz(8), bit32.byteswap(0x11223344) == 0x44332211)
local buf = buffer.create(16)
buffer.writei32(buf, 0, -2) buffer.writef64(buf, 4, 0.1) buffer.writeu8(buf, 12, 300) buffer.writestring(buf, 13, "abc")
print(buffer.readi32(buf, 0), buffer.readu32(buf, 0), buffer.readf64(buf, 4), buffer.readu8(buf, 12), buffer.readstring(buf, 13, 3), buffer.len(buf), type(buf), typeof(buf))
print(pcall(buffer.readu32, buf, 14))
print(utf8.len("héllo"), utf8.char(72, 233, 0x1F600), #utf8.char(0x1F600))
for p, c in utf8.codes("aé") do print(p, c) end
print(table.concat(string.split("a,b,,c", ","), "|"), string.format("%s %d %5.2f %*", 0.1+0.2, 3, 1/3, vector.create(1,2,3)))
print(math.clamp(5, 1, 3), math.sign(-2), math.round(2.5), math.round(-2.5), table.find({5,6,7}, 6), #table.create(3, 0))
print(typeof(nil), io, package, dofile, load, string.dump, os.execute, jit, ffi, loadfile, require)
print(debug.info(1, "sl"))
local c = table.clone(F) c[1] = 9 print(c[1], table.isfrozen(c))
print(5 % 0, -5 % 0, 5 // 0, 0/0 == 0/0)

local i = 0
repeat
  i += 1
  local keep = i > 2
  if i % 2 == 0 then continue end
  local after = i
  while after > 0 do after -= 1 if after == 1 then continue end end
until keep
for k, v in {a = 1} do if v then continue end return end
local s = `a{i}b{`nested {i}`}c\{`
local t = {}
t[#t + 1] //= 2
t.x ..= s .. #t .. 1e5 .. 0x10
local f = function(...: any): ...any return ... end
local x = if f(1) then f(2) elseif i then nil else (f :: any)(3)

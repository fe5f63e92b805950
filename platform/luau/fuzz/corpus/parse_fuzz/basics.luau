local x: number = 10 / 2
print(x, 0.1 + 0.2, 1e15, 1e22, 1e-7, 0/0, 2^53, 100, -5.5, 1/0)
type Point = {x: number, y: number}
export type Foo<T> = {value: T}
local function add<T>(a: number, b: number): number return a + b end
print(add(1, 2) :: number)
for i = 1, 5 do
  if i % 2 == 0 then continue end
  print("odd", i)
end
local s = "a"
s ..= "b"
print(s, `x = {x}, s = {s}!`)
local t = {3, 1, 2}
for k, v in t do print(k, v) end
print(7 // 2, -7 // 2, 0b1010, 1_000, 0xff)
local v = if x > 3 then "big" elseif x > 1 then "mid" else "small"
print(v)
local n = 0
repeat
  n += 1
  local done = n >= 3
  if n == 2 then continue end
  print("rep", n)
until done

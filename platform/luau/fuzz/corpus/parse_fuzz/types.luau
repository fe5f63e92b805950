--!strict
type Vec = {x: number, y: number}
export type Callback<T...> = (T...) -> ()
local function map<K, V>(t: {[K]: V}, f: (V) -> V): {[K]: V}
  local out = {}
  for k, v in t do out[k] = f(v) end
  return out
end
local obj = setmetatable({}, {__index = function(_, k: string): number? return nil end})
local s: string | number = `value {obj.x} {map({1}, function(v) return v * 2 end)[1]}`
while true do
  local i: number = 0
  i //= 2; i ..= ''
  if i then break end
end
repeat local q = 1 continue until q
print(if s then [[long
string]] else #s, 0x1F, 0b1_0)

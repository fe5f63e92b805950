--!strict
--[[ header
comment ]]
export type Shape = {
  kind: "circle" | "square",
  size: number,
  area: (self: Shape) -> number,
  tags: {string}?,
  [string]: any,
}
type Pair<A, B = A> = {first: A, second: B}
type Fn = (x: number, y: number) -> (number, string)
type Pack = (...number) -> ...string
type Both = {a: number} & {b: number}
type G = <T>(T) -> T

local Shape = {}
Shape.__index = Shape

function Shape.new(kind: "circle" | "square", size: number): Shape
  local self = setmetatable({kind = kind, size = size}, Shape)
  return (self :: any) :: Shape
end

function Shape:area(): number
  return if self.kind == "circle" then math.pi * self.size ^ 2 else self.size * self.size
end

local function sum(...: number): number
  local total = 0
  for _, v in {...} do total += v end
  return total
end

local function first<T>(t: {T}): T? return t[1] end

local shapes: {Shape} = {Shape.new("circle", 1), Shape.new("square", 2)}
local areas = {}
for i, s in shapes do
  areas[#areas + 1] = string.format("%.2f", s:area())
end
print(table.concat(areas, " "), sum(1, 2, 3), first({"a"}), first({}))
local p: Pair<number> = {first = 1, second = 2}
print(p.first + p.second, select("#", 1, nil, 3))
local s = "hello world"
print(s:upper(), s:sub(1, 5), ("x"):rep(3), #s, s:split(" ")[2])
local counter = 0
local function inc(): () counter += 1 end
inc() inc()
print(counter, `{counter * 1.5}`, 10 // 3, 2 ^ 10, -2 ^ 2, not nil == true)
local t = {a = {b = {c = 1}}}
t.a.b.c += 41
t["a"]["b"].c *= 1
print(t.a.b.c)
local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
print(co(1), co(10))
print(pcall(function() local n: any = nil; return n.field end))
print(string.format("%q", "a\nb"), tostring(nil), tostring(true), math.huge, -math.huge)

-- Keeps a new 16 MiB string every round; the busy inner loop gives the
-- budget check its instructions between two allocations.
local t = {}
local chunk = string.rep("x", 16 * 1048576)
for i = 1, 1e9 do
  t[i] = chunk .. i
  for j = 1, 100 do end
end

local a = 1
local x = = 2

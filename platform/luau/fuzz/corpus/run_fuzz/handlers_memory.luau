local function grow() local t = {} while true do t[#t + 1] = string.rep("x", 100000) .. #t end end
print(xpcall(grow, function() while true do end end))

print(pcall(table.move, {}, 1, 2^53, -2^53))
local t = {} t[2^31 - 1] = 1
print(table.find(t, 2, 2^31 - 1))
local hay = string.rep("a", 1000000)
print(string.find(hay, string.rep("a", 10000) .. "b", 1, true))
print(string.gsub("hello world", "%f[%w]%w+", {hello = "HI"}), ("x=1, y=2"):match("(%a+)=(%d+)"))
for k, v in string.gmatch("a=1, b=2", "(%w+)=(%w+)") do print(k, v) end

local t = {1, "two", {x = 3}, [2.5] = true, ["a b"] = vector.create(1, 2, 3)}
t.self = t
print(t, nil, 0/0, -0, 1e300, "\255\254", {__id = "7", name = "\200"})
log("x\255")
for i = 1, 1100 do print(i) end
error("\255boom")

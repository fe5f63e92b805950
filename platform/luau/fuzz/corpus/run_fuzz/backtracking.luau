print(pcall(string.find, string.rep("a", 300), "a*a*a*a*b"))

print(pcall(table.move, {}, 1, 2^31 - 2, 2, {}))
print(pcall(table.insert, {}, -2^31 + 2, 1))

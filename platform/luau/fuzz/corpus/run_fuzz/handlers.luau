print(xpcall(error, function() while true do end end))
print(xpcall(function() while true do end end, function() while true do end end))

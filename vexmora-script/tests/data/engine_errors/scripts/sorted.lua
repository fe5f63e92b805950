-- Inside a comparator `table.sort` calls back.
function update(node, dt)
  table.sort({3, 1, 2}, function(a, b)
    draw.line(a, b)
    return a < b
  end)
end

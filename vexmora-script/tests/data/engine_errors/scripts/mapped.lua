-- An engine function called inside a function another engine function calls back.
function update(node, dt)
  table.map({1}, function(v)
    local ms = perf.gpuMs({})
    return ms
  end)
end

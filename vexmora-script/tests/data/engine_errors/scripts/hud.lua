function start(node)
  perf.enable(true)
end

function update(node, dt)
  local ms = perf.gpuMs()
end

#pragma once
// Running chunks on a host the way the frame does, for the tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script_test {

/// A node for the handle tests: a transform at `at`, a name unless empty,
/// and a parent when given.
inline vexmora_core::ecs::Entity add_test_node(vexmora_core::ecs::World& world, const std::string& name,
                                               vexmora_core::math::DVec3 at = {},
                                               std::optional<vexmora_core::ecs::Entity> parent = std::nullopt) {
  vexmora_core::ecs::Entity e = world.spawn();
  vexmora_core::ecs::Transform t;
  t.position = at;
  world.insert(e, t);
  if (!name.empty()) world.insert(e, vexmora_core::matter::Name{name});
  if (parent) world.insert(e, vexmora_core::matter::Parent{*parent});
  return e;
}

/// Runs `source` as chunk `kind`; a failure is queued as the harness does.
inline vexmora_core::Status run(vexmora_script::ScriptHost& host, std::string_view source,
                                std::string_view kind = "test") {
  auto st = vexmora_script::run_chunk(host, source, kind);
  if (!st) vexmora_script::console_push(host, kind, std::string(kind) + ": " + st.error().message);
  return st;
}

/// The texts of the drained lines.
inline std::vector<std::string> drain_texts(vexmora_script::ScriptHost& host) {
  std::vector<std::string> out;
  for (auto& l : vexmora_script::drain_console(host)) out.push_back(l.text);
  return out;
}

/// The lines drained after `source`, which is expected to run.
inline std::vector<std::string> run_lines(vexmora_script::ScriptHost& host, std::string_view source) {
  auto st = run(host, source);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  return drain_texts(host);
}

/// The error `source` raises ("no error" when it runs); the console is
/// drained.
inline std::string run_error(vexmora_script::ScriptHost& host, std::string_view source) {
  auto st = vexmora_script::run_chunk(host, source, "test");
  drain_texts(host);
  return st ? "no error" : st.error().message;
}

/// The one line `source` prints on a fresh host.
inline std::string printed(std::string_view source) {
  auto host = vexmora_script::install_global_api();
  auto st = run(host, source);
  auto lines = drain_texts(host);
  if (!st) return "error: " + st.error().message;
  return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
}

}  // namespace vexmora_script_test

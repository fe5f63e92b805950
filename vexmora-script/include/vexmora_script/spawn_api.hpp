#pragma once
// Creating and removing nodes from scripts: the globals `spawn`,
// `createNode` and `destroy`, the method `node:destroy`, the placeholder
// `spawn` and `createNode` hand back, and the host's side of the moments the
// shell carries the requests out (the spawn callback, `onDestroy` of the
// nodes that go).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <vexmora_core/result.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script {

/// The installation steps of `spawn`, `createNode` and `destroy`, one each,
/// in that order.
std::vector<InstallStep> spawn_global_steps(const ScriptHost& host);

/// Pushes the `node:destroy` method, which queues the node's id on `queue`.
void push_node_destroy_method(lua_State* L, Shared<std::vector<std::uint32_t>> queue);

/// The text a placeholder raises when field `key` is read or written.
std::string pending_node_error(std::string_view call, std::string_view text, std::string_view key);

/// Pushes a placeholder for a node that does not exist yet: reading or
/// writing any of its fields raises `pending_node_error`.
vexmora_core::Status make_pending_node(lua_State* L, std::string_view call, std::string_view text);

/// Drops a request's callback without calling it.
void release_callback(ScriptHost& host, CallbackRef& callback);

/// Calls a spawn callback once with the handle of `root`, after making the
/// spawned entities known to the snapshot; consumes the callback. A failing
/// call is one Console line "spawn callback: ..." from "spawn"; what the
/// callback wrote reaches the World either way.
void dispatch_spawn_callbacks(ScriptHost& host, World& world, int callback, std::uint32_t root,
                              std::span<const Entity> spawned);

/// Calls an assembly split's callback once with the handle of its new root,
/// after bringing the snapshot up to date with the World (the new root, the
/// parts moved under it and the nodes of its prefab); consumes the callback.
/// Arms no deadline: it runs under whatever deadline its caller holds.
/// Failures are reported as a spawn callback's are.
void dispatch_split_callback(ScriptHost& host, World& world, int callback, std::uint32_t root);

/// Runs `onDestroy` of every script on the listed nodes (list order, then
/// script kind) that has not run it yet.
void destroy_node_scripts(ScriptHost& host, World& world, std::span<const std::uint32_t> nodes);

/// Runs `onDestroy` of every script whose node is not in `keep` (every
/// script for an empty set), by node and kind.
void destroy_unkept_scripts(ScriptHost& host, World& world, const std::unordered_set<std::uint32_t>& keep);

/// Drops the script instances of nodes that were removed, so that a later
/// node given the same index starts afresh.
void forget_destroyed_nodes(ScriptHost& host, std::span<const std::uint32_t> nodes);

}  // namespace vexmora_script

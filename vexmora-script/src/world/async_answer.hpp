#pragma once
// Calling a script back with an answer that arrived after its call: the
// callback waits in the registry, runs protected, and its failure becomes
// one Console error so that the other answers still arrive.
#include <functional>
#include <string_view>

struct lua_State;

namespace vexmora_script {

class ScriptHost;

/// Pushes the callback's arguments and answers how many it pushed.
using PushAnswer = std::function<int(lua_State*)>;

/// Calls the callback held by registry reference `ref` (released here unless
/// `release` is false, as for a hook that stays set) with what `push`
/// pushes. A failure queues "{failure}: {error}" as an error.
void call_back_script(ScriptHost& host, int ref, const PushAnswer& push, std::string_view failure,
                      bool release = true);

/// The arguments (text) or (nil, text) of an answer that either worked or
/// failed with a message.
PushAnswer answer_or_error(bool ok, std::string_view text);

}  // namespace vexmora_script

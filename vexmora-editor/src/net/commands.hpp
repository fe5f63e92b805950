#pragma once
// The scripts' queued `net` requests, carried out once per fixed tick in
// the order they were queued: hosting, joining, leaving, the next match's
// input delay, remote calls and data, node ownership and relevance, kicks.
namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

void apply_net_commands(app::Editor& editor);

}  // namespace vexmora_editor::net

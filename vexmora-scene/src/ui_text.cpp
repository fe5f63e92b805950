#include "vexmora_scene/ui_text.hpp"

// The one copy of the readers and writers of the records declared in ui_text.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_ui::StackCfg);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::TextSpan);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::TextSpec);

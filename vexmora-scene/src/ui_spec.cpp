#include "vexmora_scene/ui_spec.hpp"

// The one copy of the readers and writers of the records declared in ui_spec.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_ui::ElementSpec);

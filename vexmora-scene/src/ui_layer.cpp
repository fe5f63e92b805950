#include "vexmora_scene/ui_layer.hpp"

// The one copy of the readers and writers of the records declared in ui_layer.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_ui::UiLayer);

#include "vexmora_scene/ui_controls.hpp"

// The one copy of the readers and writers of the records declared in ui_controls.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_ui::SliderSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::ScrollSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::Nav);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::RepeatSpec);

#include "vexmora_scene/ui_spec.hpp"

// The one copy of the readers and writers of the records declared in ui_spec.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_ui::PlaceFree);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::PlacePin);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::PlaceStretch);
VX_RON_INSTANTIATE_VARIANT(vexmora_ui::Place);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::ElementSpec);

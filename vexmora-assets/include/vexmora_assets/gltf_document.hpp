#pragma once
// The glTF document model, for code that walks a loaded document. Heavy:
// include it in .cpp files only.
#include <tiny_gltf.h>

#include "vexmora_assets/gltf_import.hpp"

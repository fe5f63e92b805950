// How a fuzz target that shares its replay program with others makes itself
// known: its entry point under the target's name (defined in
// fuzz_replay_main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

using VexmoraFuzzEntry = int (*)(const uint8_t* data, size_t size);

bool vexmora_fuzz_register(const char* name, VexmoraFuzzEntry entry);

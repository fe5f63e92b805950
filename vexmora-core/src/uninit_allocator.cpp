/*
 * Instantiates the byte vector over UninitAllocator, all members included, in this unit.
 */
#include "vexmora_core/uninit_allocator.hpp"

template class std::vector<std::uint8_t, vexmora_core::UninitAllocator<std::uint8_t>>;

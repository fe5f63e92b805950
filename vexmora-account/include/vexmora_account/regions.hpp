#pragma once
// The relay regions a game can be hosted in: from a cache file at most a day
// old, else fetched from the service and cached, else one built-in region,
// so the list is never empty.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "vexmora_account/records.hpp"
#include "vexmora_core/result.hpp"

namespace vexmora_account {

/// A cached list this many seconds old is fetched again.
inline constexpr std::uint64_t kRegionCacheSeconds = 86400;

/// Whole seconds since 1970 (none when the clock reads earlier); tests
/// replace it.
using RegionClock = std::function<std::optional<std::uint64_t>()>;
RegionClock system_region_clock();

std::vector<Region> region_list(std::string_view base, std::chrono::milliseconds time_limit,
                                const RegionClock& clock = system_region_clock());
/// vexmora/cloud-regions.json under the user's cache folder, or none.
std::optional<std::filesystem::path> region_cache_path();
std::optional<std::vector<Region>> read_region_cache(const RegionClock& clock = system_region_clock());
void write_region_cache(const std::vector<Region>& regions, const RegionClock& clock = system_region_clock());
vexmora_core::Result<std::vector<Region>> fetch_regions(std::string_view base, std::chrono::milliseconds time_limit);
vexmora_core::Result<std::vector<Region>> parse_regions(std::string_view text);
std::vector<Region> fallback_region();

}  // namespace vexmora_account

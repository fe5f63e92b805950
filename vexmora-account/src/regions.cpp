/*
 * Produces the list of relay regions, which has at least one entry whatever fails. region_list
 * tries three sources in order: the cache file in the user's cache folder, a request to the
 * account service, and one region built into the program. A fetched list is written back to the
 * cache so that the next call can skip the network. The clock is passed in as a function that may
 * return nothing, and both the reading and the writing of the cache allow for that.
 */
#include "vexmora_account/regions.hpp"

#include <cstdlib>

#include "vexmora_account/cloud.hpp"
#include "vexmora_account/http.hpp"
#include "vexmora_account/service.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/text.hpp"

#ifndef VEXMORA_ACCOUNT_FALLBACK_RELAY
#define VEXMORA_ACCOUNT_FALLBACK_RELAY "us-east.relay.vexmora.net"
#endif

namespace vexmora_account {
namespace {

using vexmora_core::fail;

// This is 10 MiB (10 * 1024 * 1024); a longer reply is refused as a whole, not parsed up to the
// cut.
constexpr std::size_t kRegionReplyLimit = 10485760;

bool any_up(const std::vector<Region>& regions) {
  for (const auto& r : regions)
    if (r.status == "up") return true;
  return false;
}

}  // namespace

RegionClock system_region_clock() {
  return []() -> std::optional<std::uint64_t> {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (s < 0) return std::nullopt;
    return static_cast<std::uint64_t>(s);
  };
}

std::optional<std::filesystem::path> region_cache_path() {
  std::filesystem::path folder;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative or empty XDG_CACHE_HOME is ignored and HOME is tried instead; with neither, reads
  // count as a miss and writes are skipped.
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    folder = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    folder = std::filesystem::path(home) / ".cache";
  } else {
    return std::nullopt;
  }
  return folder / "vexmora" / "cloud-regions.json";
}

std::optional<std::vector<Region>> read_region_cache(const RegionClock& clock) {
  const auto path = region_cache_path();
  if (!path) return std::nullopt;
  // The cache folder is the player's own, under no project.
  auto text = vexmora_core::text::read_own_text_file(*path);
  if (!text) return std::nullopt;
  auto cached = read_cached(*text);
  if (!cached) return std::nullopt;
  // A clock before 1970 counts the cache as fresh; a fetch time in the
  // future as no age at all.
  if (const auto now = clock(); now && *now > cached->fetched_unix && *now - cached->fetched_unix >= kRegionCacheSeconds)
    return std::nullopt;
  // A list in which no region is up counts as a miss, so the service is asked again even while the
  // cache is still young.
  if (!any_up(cached->regions.regions)) return std::nullopt;
  return std::move(cached->regions.regions);
}

void write_region_cache(const std::vector<Region>& regions, const RegionClock& clock) {
  const auto path = region_cache_path();
  if (!path) return;
  // Without a usable clock the fetch time is stored as 0, so a later reader with a working clock
  // measures the age from 1970.
  const Cached cached{clock().value_or(0), Regions{regions}};
  // Renamed over the old list, so two players writing it at once or one
  // killed half-way leave a whole list; a failure leaves the cache as it was.
  (void)vexmora_core::door::own::write_file(*path, write_cached(cached), true);
}

vexmora_core::Result<std::vector<Region>> parse_regions(std::string_view text) {
  auto regions = read_regions(text);
  if (!regions) return fail("region list did not parse: " + regions.error().message);
  // An empty list is an error here so that region_list moves on to the fallback instead of
  // returning nothing to choose from.
  if (regions->regions.empty()) return fail("the region list came back empty");
  return std::move(regions->regions);
}

vexmora_core::Result<std::vector<Region>> fetch_regions(std::string_view base, std::chrono::milliseconds time_limit) {
  if (!meets_service_rule(base)) return fail(std::string(base) + " is not Vexmora Cloud");
  http::Request request;
  request.url = trim_trailing_slashes(base) + std::string(kCloudApiPrefix) + "/cloud/regions";
  request.connect_timeout = time_limit;
  request.idle_timeout = time_limit;
  request.total_timeout = time_limit;
  request.body_limit = kRegionReplyLimit;
  request.keep_partial = true;
  auto reply = http::send(request);
  if (!reply) return fail("could not read the region list: " + reply.error().message);
  if (reply->status >= 400) return fail("could not read the region list: HTTP status " + std::to_string(reply->status));
  if (reply->read_error) return fail("unreadable region list: " + *reply->read_error);
  if (reply->cut_short)
    return fail("unreadable region list: the body is longer than " + std::to_string(kRegionReplyLimit) + " bytes");
  return parse_regions(vexmora_core::text::utf8_lossy(reply->body));
}

std::vector<Region> fallback_region() {
  const std::string host = VEXMORA_ACCOUNT_FALLBACK_RELAY;
  // The relay's two addresses differ only in scheme and port. region_list returns this entry
  // without caching it, so the next call tries the service again.
  return {Region{"us-east", U'U', "US East (Ashburn)", host + ":7788", "wss://" + host + ":7789/", "planned"}};
}

std::vector<Region> region_list(std::string_view base, std::chrono::milliseconds time_limit, const RegionClock& clock) {
  if (auto cached = read_region_cache(clock)) return std::move(*cached);
  if (auto fetched = fetch_regions(base, time_limit)) {
    write_region_cache(*fetched, clock);
    return std::move(*fetched);
  }
  return fallback_region();
}

}  // namespace vexmora_account

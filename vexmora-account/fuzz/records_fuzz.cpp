// Outside bytes as every account record and as a signed token's claims:
// read or refused with a message, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vexmora_account/records.hpp"
#include "vexmora_account/service.hpp"

using namespace vexmora_account;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_device_code(text);
  (void)read_tokens(text);
  (void)read_oauth_error(text);
  (void)read_user_info(text);
  (void)read_entitlements(text);
  (void)read_region(text);
  (void)read_regions(text);
  if (auto cached = read_cached(text)) (void)read_cached(write_cached(*cached));
  if (auto session = read_session(text)) (void)read_session(write_session(*session));
  (void)token_exp(text);
  (void)token_iss(text);
  (void)url_host(text);
  return 0;
}

// Arbitrary URL text through host extraction, the address rule and the
// `openUrl` check: no crash, a host refused with local addresses allowed is
// refused without them too, and an address that passes the check passes it
// again in its normalised form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexmora_script/http_api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::string host = vexmora_script::http_url_host(url);
  const auto open = vexmora_script::classify_host(host, true);
  const auto closed = vexmora_script::classify_host(host, false);
  if (open.refused && !closed.refused) std::abort();
  if (open.local != closed.local) std::abort();
  if (auto checked = vexmora_script::check_open_url(url)) {
    if (!checked->starts_with("http://") && !checked->starts_with("https://")) std::abort();
    if (!vexmora_script::check_open_url(*checked)) std::abort();
  }
  return 0;
}

// Manifest text, version text and range text from arbitrary bytes: no crash,
// and a version that reads is shown in a form that reads back equal (unless
// its last pre-release identifier ends in white space, which a read trims).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vexmora_core/text.hpp"
#include "vexmora_packages/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexmora_packages;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = parse_package_manifest(text)) {
    if (validate_manifest(*m)) std::abort();
  }
  if (auto v = parse_package_version(text)) {
    const std::string shown = format_package_version(*v);
    auto again = parse_package_version(shown);
    const bool trimmed = vexmora_core::text::trim_white_space(shown).size() != shown.size();
    if (!trimmed && (!again || !(*again == *v))) {
      std::fprintf(stderr, "%s does not read back\n", shown.c_str());
      std::abort();
    }
  }
  if (auto r = parse_version_range(text)) {
    const PackageVersion probe{1, 2, 3, {"beta"}};
    (void)range_matches(*r, probe);
    (void)range_matches_release(*r, probe);
    auto again = parse_version_range(r->text);
    if (!again || !(*again == *r)) std::abort();
  }
  (void)check_package_id(text);
  (void)check_package_folder(text);
  return 0;
}

// Arbitrary bytes as a save-slot file: no crash, and whatever reads as a slot
// writes out and reads back as the same entries.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <vexmora_core/text.hpp>

#include "vexmora_script/save_ron.hpp"

namespace {

using vexmora_core::save::SaveValue;

// Equal values, any NaN equal to any other (the text has one NaN).
bool same_slot_value(const SaveValue& a, const SaveValue& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const double* x = std::get_if<double>(&a.value)) {
    const double y = std::get<double>(b.value);
    return (std::isnan(*x) && std::isnan(y)) || std::memcmp(x, &y, sizeof y) == 0;
  }
  if (const auto* t = std::get_if<SaveValue::Table>(&a.value)) {
    const auto& u = std::get<SaveValue::Table>(b.value);
    if (t->size() != u.size()) return false;
    for (std::size_t i = 0; i < t->size(); ++i)
      if (!same_slot_value((*t)[i].key, u[i].key) || !same_slot_value((*t)[i].value, u[i].value))
        return false;
    return true;
  }
  return a == b;
}

[[noreturn]] void save_slot_fuzz_fail(const char* what) {
  std::fprintf(stderr, "save_slot_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The loader refuses what is not UTF-8 before parsing.
  if (!vexmora_core::text::is_utf8(text)) return 0;
  auto slot = vexmora_script::parse_save_slot_text(text);
  if (!slot) return 0;
  auto written = vexmora_script::write_save_slot_text(*slot);
  if (!written) return 0;  // nesting past what a script can store
  auto again = vexmora_script::parse_save_slot_text(*written);
  if (!again) save_slot_fuzz_fail("a written slot does not read back");
  if (again->size() != slot->size()) save_slot_fuzz_fail("a written slot reads back with other keys");
  for (const auto& [key, value] : *slot) {
    auto it = again->find(key);
    if (it == again->end() || !same_slot_value(value, it->second))
      save_slot_fuzz_fail("a written slot reads back with other values");
  }
  return 0;
}

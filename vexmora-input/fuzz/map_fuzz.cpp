// Arbitrary bytes as an action map: whatever reads must write, read back
// equal (floats compared by their bits) and write the same text again; with
// the built-in entries merged in it must still write and read back equal.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexmora_input/map.hpp"
#include "vexmora_input/system.hpp"

namespace {
using namespace vexmora_input;

// The map as the writer keeps it: floats within epsilon of their default
// become the default (they are not written).
void settle(InputMap& m) {
  // A threshold a hair away from 0.5 is left out by the writer and reads back as exactly 0.5.
  // Without this step the comparison by bits would report that as a difference.
  for (Action& a : m.actions)
    for (Binding& b : a.bindings)
      if (!differs_from_default(b.threshold, 0.5f)) b.threshold = 0.5f;
  for (Axis1& x : m.axes1)
    for (Axis1Binding& b : x.bindings)
      if (auto* a = std::get_if<axis1::Analog>(&b); a && !differs_from_default(a->sensitivity, 1.0f))
        a->sensitivity = 1.0f;
  // Deadzones are not settled for either axis kind, yet they are compared by bits, so they must
  // survive the text unchanged.
  for (Axis2& x : m.axes2)
    for (Axis2Binding& b : x.bindings) {
      if (auto* s = std::get_if<axis2::Stick>(&b); s && !differs_from_default(s->sensitivity, 1.0f))
        s->sensitivity = 1.0f;
      if (auto* s = std::get_if<axis2::Mouse>(&b); s && !differs_from_default(s->sensitivity, 1.0f))
        s->sensitivity = 1.0f;
    }
}

bool same_bits(float a, float b) {
  // Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with different payloads. A NaN
  // against a number fails in either order.
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Floats by bits (any NaN equals any NaN); everything else by value.
bool same(const InputMap& a, const InputMap& b) {
  // Equal sizes are established first, because the loops index both maps with one counter; the
  // binding lists get the same test before their own loops.
  if (a.actions.size() != b.actions.size() || a.axes1.size() != b.axes1.size() || a.axes2.size() != b.axes2.size())
    return false;
  for (std::size_t i = 0; i < a.actions.size(); ++i) {
    const auto &x = a.actions[i], &y = b.actions[i];
    if (x.name != y.name || x.bindings.size() != y.bindings.size()) return false;
    for (std::size_t j = 0; j < x.bindings.size(); ++j) {
      const Binding &p = x.bindings[j], &q = y.bindings[j];
      // Sources compare by their packed value, so the slot number of a pad id that means any pad
      // is ignored.
      if (p.source != q.source || p.modifiers != q.modifiers || p.player != q.player ||
          !same_bits(p.threshold, q.threshold))
        return false;
    }
  }
  for (std::size_t i = 0; i < a.axes1.size(); ++i) {
    const auto &x = a.axes1[i], &y = b.axes1[i];
    if (x.name != y.name || x.socd != y.socd || x.bindings.size() != y.bindings.size()) return false;
    for (std::size_t j = 0; j < x.bindings.size(); ++j) {
      // Both variants must hold the same alternative before std::get is used on the second one,
      // which would throw otherwise.
      if (x.bindings[j].index() != y.bindings[j].index()) return false;
      if (const auto* p = std::get_if<axis1::Analog>(&x.bindings[j])) {
        const auto& q = std::get<axis1::Analog>(y.bindings[j]);
        if (p->source != q.source || p->player != q.player || !same_bits(p->deadzone, q.deadzone) ||
            !same_bits(p->sensitivity, q.sensitivity) || p->invert != q.invert || p->curve != q.curve ||
            p->gate != q.gate)
          return false;
      } else if (!(std::get<axis1::Keys>(x.bindings[j]) == std::get<axis1::Keys>(y.bindings[j]))) {
        return false;
      }
    }
  }
  for (std::size_t i = 0; i < a.axes2.size(); ++i) {
    const auto &x = a.axes2[i], &y = b.axes2[i];
    if (x.name != y.name || x.socd != y.socd || x.bindings.size() != y.bindings.size()) return false;
    for (std::size_t j = 0; j < x.bindings.size(); ++j) {
      // The same order as for the one-dimensional axes: alternative first, then floats by bits and
      // the other fields by value.
      if (x.bindings[j].index() != y.bindings[j].index()) return false;
      if (const auto* p = std::get_if<axis2::Stick>(&x.bindings[j])) {
        const auto& q = std::get<axis2::Stick>(y.bindings[j]);
        if (p->id != q.id || p->x != q.x || p->y != q.y || p->player != q.player ||
            !same_bits(p->deadzone, q.deadzone) || !same_bits(p->sensitivity, q.sensitivity) ||
            p->invert_y != q.invert_y || p->curve != q.curve)
          return false;
      } else if (const auto* p = std::get_if<axis2::Mouse>(&x.bindings[j])) {
        const auto& q = std::get<axis2::Mouse>(y.bindings[j]);
        if (!same_bits(p->sensitivity, q.sensitivity) || p->invert_y != q.invert_y || p->rate != q.rate ||
            p->gate != q.gate)
          return false;
      } else if (!(std::get<axis2::Keys>(x.bindings[j]) == std::get<axis2::Keys>(y.bindings[j]))) {
        return false;
      }
    }
  }
  return a.motions == b.motions && a.players == b.players && a.motion_axis == b.motion_axis;
}

// Aborting is what makes the fuzzer record the input as a crash. As it never returns, callers can
// dereference their result right after the check.
[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n%s\n", what, text.c_str());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view covers exactly size bytes, which need not end in a zero byte.
  auto map = input_map_read_ron(std::string_view(reinterpret_cast<const char*>(data), size));
  // Input that does not parse is an ordinary outcome, not a finding; only maps that were accepted
  // have to meet the checks below.
  if (!map) return 0;
  // Must run before the comparison with the map read back, whose omitted floats hold the exact
  // defaults.
  settle(*map);
  auto once = input_map_to_ron(*map);
  if (!once) fail("a map that was read could not be written", once.error().message);
  auto again = input_map_read_ron(*once);
  if (!again) fail("the written map does not read back", again.error().message + "\n" + *once);
  if (!same(*map, *again)) fail("the map read back differs", *once);
  // Comparing the texts as well catches differences that same lets through, such as one NaN
  // written differently from another.
  auto twice = input_map_to_ron(*again);
  if (!twice || *twice != *once) fail("writing the map again changed the text", *once);

  // The map read back is given up here, which is possible only because its second writing is
  // already done.
  InputMap merged = std::move(*again);
  // No second settle is applied: the entries read from text already hold settled values, and the
  // built-in ones are expected to survive writing as they are.
  merge_input_map(merged, default_input_map());
  auto merged_text = input_map_to_ron(merged);
  if (!merged_text) fail("the merged map could not be written", merged_text.error().message);
  auto merged_back = input_map_read_ron(*merged_text);
  if (!merged_back) fail("the merged map does not read back", merged_back.error().message + "\n" + *merged_text);
  // Covers combinations the input alone may not reach, since built-in entries now stand beside
  // arbitrary ones in one document.
  if (!same(merged, *merged_back)) fail("the merged map read back differs", *merged_text);
  return 0;
}

#pragma once
// Text of the game UI: case changes, line breaking, block measurement, the
// mapping of broken lines back to their source characters and shortening
// with an ellipsis. Widths come from a caller's measure, so nothing here
// knows a font. Counts and indices are in characters (code points).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_scene/ui_text.hpp"
#include "vexmora_ui/fn_ref.hpp"

namespace vexmora_ui {

/// The width of a run of text in the caller's units.
using MeasureFn = FnRef<float(std::string_view)>;

/// The text with `text_case` applied.
std::string apply_text_case(std::string_view text, Case text_case);

/// The number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);

/// measure(run) + tracking once per character.
float run_width(MeasureFn measure, std::string_view run, float tracking);

/// Width and height of a text block: mode 1 breaks by words at `max_width`
/// when the text settings ask for wrapping, any other mode only at newlines; `line_size` is the
/// height of one line.
std::array<float, 2> layout_text_lines(const TextSpec& spec, int mode, float max_width, MeasureFn measure,
                                       float line_size);

/// The text broken into lines: at newlines, and by words at `max_width` when
/// that is above 0.
std::vector<std::string> wrap_text_lines(std::string_view text, float max_width, MeasureFn measure);

struct CharMap {
  bool found = false;
  std::uint64_t index = 0;  // character index into the source text
  bool operator==(const CharMap&) const = default;
};

/// For each character of each line, where it came from in `source`.
std::vector<std::vector<CharMap>> map_line_chars(std::string_view source, std::span<const std::string> lines);

/// The line shortened with a trailing "…" to fit `max_width`.
std::string ellipsize_line(std::string_view line, float max_width, MeasureFn measure);

}  // namespace vexmora_ui

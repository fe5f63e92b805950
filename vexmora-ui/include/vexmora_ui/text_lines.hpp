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

/// The sizes `layout_text_lines` gave long texts, kept from one frame to the
/// next: a text of a million lines is broken and measured again only when
/// it, or a setting it is measured with, changes. Short texts are measured
/// each time, as cheaply as they would be looked up.
class TextBlockSizes {
 public:
  /// `layout_text_lines`, or what it gave last time for the same text and
  /// settings; `measure_id` tells the measures apart (the caller's font and
  /// size), as the measure itself can't be compared.
  std::array<float, 2> layout(const TextSpec& spec, int mode, float max_width, MeasureFn measure, float line_size,
                              std::uint64_t measure_id);
  /// Texts at least this long are kept.
  static constexpr std::size_t kMinText = 4096;
  /// At most this many texts, of at most this many bytes together.
  static constexpr std::size_t kMaxTexts = 8;
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

 private:
  struct Kept {
    std::string text;
    Case text_case = Case::AsIs;
    bool wrapped = false;
    float max_width = 0.0f;  // when wrapped
    std::uint32_t max_lines = 0;
    float tracking = 0.0f;
    float line_height = 0.0f;
    float line_size = 0.0f;
    std::uint64_t measure_id = 0;
    std::array<float, 2> size{};
    std::uint64_t last_used = 0;
  };
  std::vector<Kept> kept_;
  std::uint64_t uses_ = 0;
};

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

#pragma once
// Text of the game UI: the font list (the built-in font first, project fonts
// after it), the per-character fallback between them, the width of a string
// as the layout measures it and as a text run lays it out, and the glyph
// atlas the text is drawn from. Measuring and drawing use the same fonts,
// the same fallback and the same tracking rule, so a string measures as it
// draws.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vexmora_render {

struct Gpu;
struct UiRenderer;

/// The font engine's side of a parsed font; lives in the sources only.
struct UiFontFace;

/// A rasterised glyph: whole-pixel bitmap size, the bitmap's left and bottom
/// edges relative to the pen and the baseline (y up), the pen advance in
/// pixels and the coverage, one byte per pixel, rows from the top.
struct UiGlyphBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float xmin = 0.0f;
  float ymin = 0.0f;
  float advance = 0.0f;
  std::vector<std::uint8_t> coverage;
  /// Far larger than its font's em: kept as its advance alone, undrawn.
  bool past_em_bound = false;
};

/// One parsed font of the UI font list.
struct UiFont {
  std::shared_ptr<UiFontFace> face;
  float units_per_em = 1.0f;
  /// Ascent and descent in font units (descent negative), when the font has
  /// horizontal line metrics.
  bool has_line_metrics = false;
  float ascent = 0.0f;
  float descent = 0.0f;
  std::uint32_t glyph_count = 0;
  /// Advance widths in font units, by glyph index.
  std::vector<float> advances;
  /// Glyph indices of U+0000..U+00FF, looked up once: most UI text is there.
  std::vector<std::uint32_t> low_glyphs;

  /// The glyph of a character; 0 (the missing-glyph glyph) when absent.
  std::uint32_t glyph_index(char32_t c) const;
  float advance_units(std::uint32_t glyph) const {
    return glyph < advances.size() ? advances[glyph] : 0.0f;
  }
  /// The glyph rasterised at `pixel_size`; false when the font engine fails.
  bool rasterise(std::uint32_t glyph, float pixel_size, UiGlyphBitmap& out) const;
};

/// Parses font bytes (collection index 0). `os2_line_box` takes the line
/// box from the face's Windows ascent and descent instead of the horizontal
/// header. The error is the font engine's text.
vexmora_core::Result<UiFont> parse_ui_font(std::span<const std::uint8_t> bytes, bool os2_line_box);

/// The built-in font's bytes, carried inside the program.
std::span<const std::uint8_t> builtin_ui_font_bytes();

/// Which font draws `c` when `requested` is asked for: white space and
/// control characters stay in the requested font; otherwise the requested
/// font when it has the glyph, else the built-in font (0) when that has it,
/// else the requested font (its missing-glyph glyph).
std::size_t ui_font_for_char(std::span<const UiFont> fonts, std::size_t requested, char32_t c);

struct TextWidth {
  float width = 0.0f;
  float line_box = 0.0f;
};
/// The plain sum of the characters' advances at `size` (each in the font
/// `ui_font_for_char` picks; no kerning, no tracking) and the requested
/// font's line box at that size.
TextWidth measure_text_width(std::span<const UiFont> fonts, std::size_t font, std::string_view text, float size);

/// The width of the first `count` characters of `text`, each in its fallback
/// font at `size`, times `scale`, plus `spacing` after every character (the
/// last included): where a caret or selection edge stands.
float text_prefix_width(std::span<const UiFont> fonts, std::size_t font, std::string_view text, std::size_t count,
                        float size, float scale, float spacing);

/// The width of a string as a text run lays it out: measured at the whole
/// pixel size when the layer snaps text, else at the design size times the
/// scale, plus the tracking once per character.
struct RunTextMeasure {
  std::span<const UiFont> fonts;
  std::size_t font = 0;
  bool snapped = false;
  float pixel_size = 0.0f;
  float design_size = 0.0f;
  float scale = 1.0f;
  float tracking_px = 0.0f;
  float operator()(std::string_view text) const;
};
RunTextMeasure run_text_measure(std::span<const UiFont> fonts, std::size_t font, bool snapped, float pixel_size,
                                float design_size, float scale, float tracking_px);

/// The layout's text measure for one element's text settings: a string's
/// width at their size in their font; the second result is always 0.
struct TextMeasureClosure {
  std::span<const UiFont> fonts;
  std::size_t font = 0;
  float size = 0.0f;
  std::pair<float, float> operator()(std::string_view text) const {
    return {measure_text_width(fonts, font, text, size).width, 0.0f};
  }
};
TextMeasureClosure measure_text_closure(const UiRenderer& ui, std::string_view font_name, float size);

// ---- the renderer's font list -------------------------------------------------

/// Registers a font by name once: the first bytes given for a name decide;
/// bytes that fail to parse log "ui font 'NAME' failed to parse: … — using
/// the fallback" and leave the name resolving to the default font.
void register_ui_font(UiRenderer& ui, const std::string& name, std::span<const std::uint8_t> bytes);
/// The default font becomes the named one when it loaded, else the built-in.
void set_default_ui_font(UiRenderer& ui, std::string_view name);
/// The named font's index when it loaded, else the default font's.
std::size_t ui_font_index(const UiRenderer& ui, std::string_view name);

// ---- glyph atlas ----------------------------------------------------------------

struct GlyphKey {
  std::uint64_t font = 0;
  char32_t character = 0;
  std::uint32_t pixel_size = 0;
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept {
    std::uint64_t h = k.font * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t{k.character} << 32 | k.pixel_size) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct GlyphEntry {
  std::uint64_t last_used = 0;
  std::array<float, 4> uv{};  ///< left u, top v, right u, bottom v
  float width = 0.0f;
  float height = 0.0f;
  /// x: left edge from the pen; y: top edge from the baseline (negative above).
  std::array<float, 2> offset{};
  float advance = 0.0f;
};

struct AtlasShelf {
  std::uint32_t y = 0;
  std::uint32_t height = 0;
  std::uint32_t next_x = 0;
};

enum class GlyphPlacement : std::uint8_t { Placed, Empty, NotPlaced };

/// Advances the frame counter the atlas ages glyphs by: once per frame,
/// before the frame's first `build_ui_instances`.
void begin_ui_frame(UiRenderer& ui);

/// The name a font was registered under, for messages ("this font" when none).
std::string ui_font_display_name(const UiRenderer& ui, std::size_t font);

/// Rasterises and packs one glyph into the atlas. A glyph the font engine
/// cannot draw, or one far larger than its font's em, draws as empty space,
/// and the first of each font is reported in `pending_font_warnings`.
GlyphPlacement place_glyph(GlyphEntry& out, UiRenderer& ui, const Gpu& gpu, std::size_t font, char32_t c,
                           std::uint32_t pixel_size);

/// A new atlas texture at the current side, holding the cached glyphs again
/// (with `keep_recent`, only those drawn in the last 600 frames).
void rebuild_ui_atlas(UiRenderer& ui, const Gpu& gpu, bool keep_recent);

/// The once-a-frame atlas upkeep: growth when it filled, dropping glyphs
/// unused for 600 frames.
void ui_atlas_upkeep(UiRenderer& ui, const Gpu& gpu);

/// The 16 x 16 hollow box written at the atlas origin: what a glyph that
/// found no room draws.
std::vector<std::uint8_t> ui_box_tile();

/// The whole pixel size a run draws at: design size x scale, snapped to the
/// step when it is at least 1, at least 1.
std::uint32_t ui_text_pixel_size(float design_size, float scale, float snap_step);

}  // namespace vexmora_render

// UI fonts through FreeType: parsing, the character map, advances, glyph
// bitmaps; the renderer's font list; the measures; the glyph atlas.
#include "vexmora_render/ui_text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "vexmora_core/log.hpp"
#include "vexmora_core/panic.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_render/ui_instances.hpp"

namespace vexmora_render {
namespace shaders {
std::span<const std::uint8_t> builtin_ui_font();
}

namespace {
constexpr std::string_view kUiLogTarget = "vexmora_render::ui";
// Pixel sizes above this are never rasterised: no glyph that large fits the
// largest atlas, and the font engine would allocate its bitmap first.
constexpr std::uint32_t kUiMaxRasterSize = 4096;
// The ems a drawn glyph may span a side; a real face's tallest marks stay
// within two or three.
constexpr double kUiGlyphEmLimit = 4.0;

// Owns the one FreeType handle. A failed start leaves lib null, which parse_ui_font turns into an
// error. Copying is off because two owners would both call FT_Done_FreeType on the same handle.
struct UiFtLibrary {
  FT_Library lib = nullptr;
  UiFtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~UiFtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
  UiFtLibrary(const UiFtLibrary&) = delete;
  UiFtLibrary& operator=(const UiFtLibrary&) = delete;
};

// FT_Error_String returns null when FreeType was built without its message table, so the common
// codes get words here and the rest a hexadecimal number.
std::string ui_ft_error_text(FT_Error e) {
  if (const char* s = FT_Error_String(e)) return s;
  switch (e) {
    case FT_Err_Unknown_File_Format:
      return "unknown file format";
    case FT_Err_Invalid_File_Format:
      return "broken file";
    case FT_Err_Invalid_Table:
      return "broken table";
    case FT_Err_Invalid_Argument:
      return "invalid argument";
    case FT_Err_Out_Of_Memory:
      return "out of memory";
    default:
    {
      char buf[40];
      std::snprintf(buf, sizeof buf, "font engine error 0x%02x", static_cast<unsigned>(e));
      return buf;
    }
  }
}

bool ui_is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// The face keeps its bytes and its library alive: FreeType reads the bytes
// lazily, and a face must go before its library.
struct UiFontFace {
  // The destructor body closes the face before the members are destroyed, so the bytes and this
  // share of the library are still there when FT_Done_Face runs.
  std::shared_ptr<UiFtLibrary> library;
  std::vector<std::uint8_t> bytes;
  FT_Face face = nullptr;
  // The pixel size last set on the face, 0 before the first. UiFont::rasterise changes it and the
  // face's glyph slot although it is const, so two calls on one face must not overlap.
  std::uint32_t sized_for = 0;
  ~UiFontFace() {
    if (face) FT_Done_Face(face);
  }
};

// Code points below 256 come from the table filled at parse time; others ask FreeType. The result
// 0 means the font has no glyph for the character, which ui_font_for_char relies on.
std::uint32_t UiFont::glyph_index(char32_t c) const {
  if (c < low_glyphs.size()) return low_glyphs[c];
  if (!face || !face->face) return 0;
  return FT_Get_Char_Index(face->face, c);
}

bool UiFont::rasterise(std::uint32_t glyph, float pixel_size, UiGlyphBitmap& out) const {
  // Cleared before the first early return: place_glyph reads past_em_bound even when this call
  // fails.
  out = {};
  // The negated comparison also turns away NaN, which would pass a plain "less than 1" test and
  // then be cast to an integer.
  if (!face || !face->face || !(pixel_size >= 1.0f) || pixel_size > float(kUiMaxRasterSize)) return false;
  const auto px = static_cast<std::uint32_t>(pixel_size);
  FT_Face f = face->face;
  // Setting the size is skipped when the face already has it, so a run of glyphs at one size sets
  // it once.
  if (face->sized_for != px) {
    if (FT_Set_Pixel_Sizes(f, 0, px) != 0) return false;
    face->sized_for = px;
  }
  // Hinting is off so outlines keep their shape and advance at each size, and embedded bitmaps are
  // skipped so the outline is what gets measured and drawn.
  if (FT_Load_Glyph(f, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  const FT_GlyphSlot slot = f->glyph;
  // The outline's box, before it is drawn: a face whose em is far smaller
  // than its outlines (16 units against outlines of thousands) would make
  // every glyph a picture of millions of pixels. One past the glyph bound is
  // kept as its advance alone.
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    // The box is in 26.6 fixed point, 64 to a pixel. At 16 pixels the bound is 64, so a box 4160
    // units wide is 65 pixels and goes undrawn.
    const double w = static_cast<double>(box.xMax - box.xMin) / 64.0, h = static_cast<double>(box.yMax - box.yMin) / 64.0;
    const double bound = kUiGlyphEmLimit * static_cast<double>(px);
    if (!(w <= bound && h <= bound)) {
      out.advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
      out.past_em_bound = true;
      return true;
    }
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  // The unrounded advance: the one the measures sum, so text draws as wide
  // as it measured.
  out.advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
  const FT_Bitmap& bm = slot->bitmap;
  // A space renders to an empty bitmap. That is still success, with zero width and height and a
  // valid advance.
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0 || !bm.buffer) return true;
  out.width = bm.width;
  out.height = bm.rows;
  out.xmin = static_cast<float>(slot->bitmap_left);
  // The bottom edge relative to the baseline, with y pointing up: a top of 10 and 13 rows give -3,
  // a glyph that hangs three pixels below the line.
  out.ymin = static_cast<float>(slot->bitmap_top) - static_cast<float>(bm.rows);
  out.coverage.resize(std::size_t{bm.width} * bm.rows);
  const int pitch = bm.pitch;
  for (std::uint32_t y = 0; y < bm.rows; ++y) {
    // Rows are copied one at a time because the pitch may be wider than the glyph, while coverage
    // is packed tight. With a negative pitch the copy starts from the last row in memory: of three
    // rows, y = 0 reads row 2.
    const unsigned char* row =
        pitch >= 0 ? bm.buffer + std::ptrdiff_t{pitch} * y : bm.buffer + std::ptrdiff_t{-pitch} * (bm.rows - 1 - y);
    std::memcpy(out.coverage.data() + std::size_t{y} * bm.width, row, bm.width);
  }
  return true;
}

// Opens the first face in the data and reads what the measures need: the em, line metrics,
// advances in font units and the first 256 character lookups. An error return drops the last share
// of the face, whose destructor cleans up.
vexmora_core::Result<UiFont> parse_ui_font(std::span<const std::uint8_t> bytes, bool os2_line_box) {
  // One library serves the fonts parsed here. Each face holds a share of it, so a font destroyed
  // after this static still has its library.
  static std::shared_ptr<UiFtLibrary> shared = std::make_shared<UiFtLibrary>();
  if (!shared->lib) return vexmora_core::fail("the font engine did not start");
  auto face = std::make_shared<UiFontFace>();
  face->library = shared;
  // FT_New_Memory_Face does not copy its input, so the face is opened on this private copy, and
  // the vector must not be resized or replaced while the face is open.
  face->bytes.assign(bytes.begin(), bytes.end());
  if (face->bytes.empty()) return vexmora_core::fail("no font data");
  const FT_Error e = FT_New_Memory_Face(shared->lib, face->bytes.data(), static_cast<FT_Long>(face->bytes.size()), 0,
                                        &face->face);
  if (e != 0) {
    // Keeps the destructor from calling FT_Done_Face on a face that was not opened.
    face->face = nullptr;
    return vexmora_core::fail(ui_ft_error_text(e));
  }
  FT_Face f = face->face;
  // The measures divide by the em, so a face with an em of 0 is refused here.
  if (!FT_IS_SCALABLE(f) || f->units_per_EM == 0) return vexmora_core::fail("no scalable outlines");
  UiFont font;
  font.units_per_em = static_cast<float>(f->units_per_EM);
  font.glyph_count = static_cast<std::uint32_t>(std::max<FT_Long>(f->num_glyphs, 0));
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  // usWinDescent counts downwards as a positive number, so it is negated to match the face's own
  // descender, which is negative below the baseline. When both OS/2 values are 0 the face's values
  // are used, and when those are 0 too has_line_metrics keeps its default.
  if (os2_line_box && os2 && (os2->usWinAscent != 0 || os2->usWinDescent != 0)) {
    font.has_line_metrics = true;
    font.ascent = static_cast<float>(os2->usWinAscent);
    font.descent = -static_cast<float>(os2->usWinDescent);
  } else if (f->ascender != 0 || f->descender != 0) {
    font.has_line_metrics = true;
    font.ascent = static_cast<float>(f->ascender);
    font.descent = static_cast<float>(f->descender);
  }
  font.advances.resize(font.glyph_count);
  if (font.glyph_count > 0) {
    std::vector<FT_Fixed> adv(font.glyph_count);
    // FT_LOAD_NO_SCALE yields font units, which the measures scale themselves to whatever size
    // they need. If the call fails the advances stay 0.
    if (FT_Get_Advances(f, 0, font.glyph_count, FT_LOAD_NO_SCALE, adv.data()) == 0)
      for (std::uint32_t i = 0; i < font.glyph_count; ++i) font.advances[i] = static_cast<float>(adv[i]);
  }
  font.low_glyphs.resize(256);
  for (char32_t c = 0; c < 256; ++c) font.low_glyphs[c] = FT_Get_Char_Index(f, c);
  font.face = std::move(face);
  return font;
}

std::span<const std::uint8_t> builtin_ui_font_bytes() { return shaders::builtin_ui_font(); }

// Picks the font that draws a character. If the requested font lacks it and font 0 has it, font 0
// is used; if neither has it the requested font stays and shows its own missing glyph. Measuring
// and place_glyph both go through here, so they agree on the font.
std::size_t ui_font_for_char(std::span<const UiFont> fonts, std::size_t requested, char32_t c) {
  if (requested >= fonts.size()) vexmora_core::panic("ui font index within the font list");
  if (requested == 0) return 0;
  // White space and control characters keep the requested font even when it has no glyph for them,
  // so their width does not jump to the built-in font's.
  if (vexmora_core::text::is_white_space(c) || ui_is_control(c)) return requested;
  if (fonts[requested].glyph_index(c) != 0) return requested;
  if (fonts[0].glyph_index(c) != 0) return 0;
  return requested;
}

namespace {
// The advance of one character in font units and the units per em of the
// font that draws it.
inline float ui_char_advance(std::span<const UiFont> fonts, std::size_t font, char32_t c, float size) {
  // The advance and the em must come from the same font, since fonts differ in em. The result is
  // in the units of size: 1000 units of a 2000-unit em at size 20 give 10.
  const UiFont& f = fonts[ui_font_for_char(fonts, font, c)];
  return f.advance_units(f.glyph_index(c)) * size / f.units_per_em;
}

template <class Visit>
inline void ui_for_each_char(std::string_view text, Visit&& visit) {
  // Walks the text by code point until the visitor returns false. ASCII bytes skip the decoder;
  // for the rest the step is the decoder's length, which must be at least 1 for the loop to move
  // on.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!visit(char32_t{b})) return;
      ++i;
      continue;
    }
    const auto d = vexmora_core::text::decode_utf8(text, i);
    if (!visit(d.code_point)) return;
    i += d.length;
  }
}
}  // namespace

TextWidth measure_text_width(std::span<const UiFont> fonts, std::size_t font, std::string_view text, float size) {
  if (font >= fonts.size()) vexmora_core::panic("ui font index within the font list");
  float width = 0.0f;
  const UiFont& req = fonts[font];
  if (font == 0) {
    // The built-in font never falls back: one font, one scale.
    const float k = size / req.units_per_em;
    float units = 0.0f;
    // Font units are summed first and scaled once at the end, which saves a division and a font
    // choice per character.
    ui_for_each_char(text, [&](char32_t c) {
      units += req.advance_units(req.glyph_index(c));
      return true;
    });
    width = units * k;
  } else {
    ui_for_each_char(text, [&](char32_t c) {
      width += ui_char_advance(fonts, font, c, size);
      return true;
    });
  }
  // descent is negative below the baseline, so subtracting it adds: 1900 and -500 in a 2000-unit
  // em at size 20 give 24. The height comes from the requested font alone, whatever fallback
  // glyphs the text holds; without line metrics it is the size itself.
  const float box = req.has_line_metrics ? (req.ascent - req.descent) * size / req.units_per_em : size;
  return {width, box};
}

float text_prefix_width(std::span<const UiFont> fonts, std::size_t font, std::string_view text, std::size_t count,
                        float size, float scale, float spacing) {
  float width = 0.0f;
  std::size_t n = 0;
  ui_for_each_char(text, [&](char32_t c) {
    // count is in code points, not bytes. Spacing is added after each character, the last
    // included: three advances of 10 at scale 2 with spacing 1 make 63.
    if (n == count) return false;
    ++n;
    width += ui_char_advance(fonts, font, c, size) * scale + spacing;
    return true;
  });
  return width;
}

float RunTextMeasure::operator()(std::string_view text) const {
  // Snapped text is measured at the pixel size it is drawn at; other text at the design size and
  // then scaled.
  const float w = snapped ? measure_text_width(fonts, font, text, pixel_size).width
                          : measure_text_width(fonts, font, text, design_size).width * scale;
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character, so skipping them counts code points: a
  // two-byte letter gets tracking once.
  for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return w + tracking_px * static_cast<float>(n);
}

RunTextMeasure run_text_measure(std::span<const UiFont> fonts, std::size_t font, bool snapped, float pixel_size,
                                float design_size, float scale, float tracking_px) {
  return {fonts, font, snapped, pixel_size, design_size, scale, tracking_px};
}

TextMeasureClosure measure_text_closure(const UiRenderer& ui, std::string_view font_name, float size) {
  return {ui.fonts, ui_font_index(ui, font_name), size};
}

void register_ui_font(UiRenderer& ui, const std::string& name, std::span<const std::uint8_t> bytes) {
  // The first registration of a name wins, even a failed one, so a broken font is parsed and
  // logged once.
  if (ui.font_names.count(name) != 0) return;
  auto parsed = parse_ui_font(bytes, false);
  if (!parsed) {
    vexmora_core::log::warning(
        kUiLogTarget,
        "ui font '" + name + "' failed to parse: " + parsed.error().message + " — using the fallback");
    // The false flag marks a failed name. The index beside it must not be read without checking
    // the flag, since 0 is also a real font.
    ui.font_names.emplace(name, std::pair{false, std::size_t{0}});
    return;
  }
  // The font is stored before the name so that size() - 1 is its index. Indices are kept in names
  // and glyph keys, so fonts must not be removed or reordered.
  ui.fonts.push_back(std::move(*parsed));
  ui.font_names.emplace(name, std::pair{true, ui.fonts.size() - 1});
}

void set_default_ui_font(UiRenderer& ui, std::string_view name) {
  // An empty, unknown or failed name leaves font 0 as the default.
  ui.default_font = 0;
  if (name.empty()) return;
  const auto it = ui.font_names.find(name);
  if (it != ui.font_names.end() && it->second.first) ui.default_font = it->second.second;
}

std::size_t ui_font_index(const UiRenderer& ui, std::string_view name) {
  if (!name.empty()) {
    const auto it = ui.font_names.find(name);
    if (it != ui.font_names.end() && it->second.first) return it->second.second;
  }
  return ui.default_font;
}

// ---- glyph atlas ----------------------------------------------------------------

std::vector<std::uint8_t> ui_box_tile() {
  std::vector<std::uint8_t> tile(16 * 16, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The border is two texels thick: columns and rows 0, 1, 14 and 15 are solid, the inside is
      // empty.
      const bool edge = x < 2 || x > 13 || y < 2 || y > 13;
      tile[static_cast<std::size_t>(y * 16 + x)] = edge ? 255 : 0;
    }
  return tile;
}

void begin_ui_frame(UiRenderer& ui) {
  // Glyph ages and the upkeep's once-per-frame check are counted against this number, so it has to
  // advance for glyphs to grow stale.
  ++ui.frame;
  forget_stale_ui_text_layouts(ui);
}

std::string ui_font_display_name(const UiRenderer& ui, std::size_t font) {
  for (const auto& [name, entry] : ui.font_names)
    if (entry.first && entry.second == font) return name;
  return "this font";
}

namespace {

// A font whose glyphs cannot be drawn as they are is damaged: said once per
// font, with the first glyph that showed it.
void report_damaged_glyph(UiRenderer& ui, std::size_t font, char32_t c, bool past_em_bound) {
  // insert reports false for a font already in the set, which limits the warnings to one per font.
  // The text is queued on the renderer, not logged here.
  if (!ui.damaged_reported.insert(font).second) return;
  std::string glyph;
  vexmora_core::text::append_utf8(glyph, c);
  char code[16];
  std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
  const std::string what = "font " + ui_font_display_name(ui, font) + ": its '" + glyph + "' (U+" + code + ")";
  ui.pending_font_warnings.push_back(
      past_em_bound ? what + " is far larger than the font's em of " +
                          std::to_string(static_cast<std::uint64_t>(ui.fonts[font].units_per_em)) +
                          " units, so the font looks damaged \u2014 such glyphs are left undrawn; use a sound copy "
                          "of the font"
                    : what + " could not be drawn by the font engine, so the font looks damaged \u2014 such glyphs "
                             "draw as empty space; use a sound copy of the font");
}

}  // namespace

// Draws one glyph and finds it room in the atlas. Placed fills the whole entry, Empty just the
// advance, and NotPlaced leaves out untouched. last_used is not set here, so the caller has to
// stamp it.
GlyphPlacement place_glyph(GlyphEntry& out, UiRenderer& ui, const Gpu& gpu, std::size_t font, char32_t c,
                           std::uint32_t pixel_size) {
  const std::size_t chosen = ui_font_for_char(ui.fonts, font, c);
  const UiFont& f = ui.fonts[chosen];
  UiGlyphBitmap bm;
  const bool drawn = f.rasterise(f.glyph_index(c), static_cast<float>(pixel_size), bm);
  // A refusal within the allowed sizes points to the font; one outside them is due to the size and
  // is not reported.
  if (bm.past_em_bound || (!drawn && pixel_size >= 1 && pixel_size <= kUiMaxRasterSize))
    report_damaged_glyph(ui, chosen, c, bm.past_em_bound);
  if (!drawn) {
    // Too large to rasterise (or the font engine refused): not placed, so
    // the caller draws the box.
    if (pixel_size > kUiMaxRasterSize) return GlyphPlacement::NotPlaced;
    // A refusal at an allowed size becomes an empty entry with the advance from the font's table,
    // so the text after it keeps its position.
    out = {};
    out.advance = f.advance_units(f.glyph_index(c)) * static_cast<float>(pixel_size) / f.units_per_em;
    return GlyphPlacement::Empty;
  }
  const std::uint32_t w = bm.width, h = bm.height;
  if (w == 0 || h == 0) {
    out = {};
    out.advance = bm.advance;
    return GlyphPlacement::Empty;
  }
  const std::uint32_t S = ui.atlas_side;
  // One column more than the glyph, so neighbours on a shelf do not touch. Shelves are kept a row
  // apart in the same way.
  const std::uint64_t G = std::uint64_t{w} + 1;
  // Finds the lowest shelf with room. With three_quarters set the glyph must fill at least three
  // quarters of its height: on a 16-high shelf, 12 rows pass (48 against 48) and 11 do not (44).
  auto pick = [&](bool three_quarters) -> AtlasShelf* {
    AtlasShelf* best = nullptr;
    for (AtlasShelf& s : ui.shelves) {
      if (s.height < h) continue;
      if (three_quarters && std::uint64_t{h} * 4 < std::uint64_t{s.height} * 3) continue;
      if (s.next_x + G > ui.packer_width) continue;
      if (!best || s.height < best->height) best = &s;
    }
    return best;
  };
  std::uint32_t x = 0, y = 0;
  // The order limits waste: a shelf of fitting height first, then a new shelf, and a much taller
  // one only when no new shelf can be opened.
  if (AtlasShelf* s = pick(true)) {
    x = s->next_x, y = s->y;
    s->next_x += static_cast<std::uint32_t>(G);
  } else if (std::uint64_t{ui.next_shelf_y} + h < S && w < S) {
    y = ui.next_shelf_y;
    ui.shelves.push_back({y, h, static_cast<std::uint32_t>(G)});
    ui.next_shelf_y = y + h + 1;
  } else if (AtlasShelf* s2 = pick(false)) {
    x = s2->next_x, y = s2->y;
    s2->next_x += static_cast<std::uint32_t>(G);
  } else {
    return GlyphPlacement::NotPlaced;
  }
  gpu.queue.write_texture({ui.atlas, 0, {x, y, 0}, vx_gpu::TextureAspect::All}, bm.coverage, {0, w, h}, {w, h, 1});
  const float s = static_cast<float>(S);
  out = {};
  out.uv = {float(x) / s, float(y) / s, float(x + w) / s, float(y + h) / s};
  out.width = float(w);
  out.height = float(h);
  // Turns the baseline-up box into a y-down offset of the top left corner: ymin -3 and height 13
  // give 3 - 13 = -10, ten pixels above the baseline.
  out.offset = {bm.xmin, -bm.ymin - float(h)};
  out.advance = bm.advance;
  return GlyphPlacement::Placed;
}

// Makes a new atlas texture at the current side and draws the kept glyphs into it again. Texture
// coordinates change, so entries copied earlier from ui.glyphs no longer match the atlas.
void rebuild_ui_atlas(UiRenderer& ui, const Gpu& gpu, bool keep_recent) {
  std::vector<GlyphKey> keys;
  keys.reserve(ui.glyphs.size());
  // The first comparison guards the unsigned subtraction from wrapping. At frame 1000 a glyph last
  // used at 401 is kept (599) and one from 400 is dropped.
  for (const auto& [k, e] : ui.glyphs)
    if (!keep_recent || ui.frame < e.last_used || ui.frame - e.last_used <= 599) keys.push_back(k);
  // Larger sizes go first so that tall shelves are opened early. Font and character break ties, so
  // the packing does not depend on the map's order.
  std::sort(keys.begin(), keys.end(), [](const GlyphKey& a, const GlyphKey& b) {
    if (a.pixel_size != b.pixel_size) return a.pixel_size > b.pixel_size;
    if (a.font != b.font) return a.font < b.font;
    return a.character < b.character;
  });
  ui.atlas = gpu.device.create_texture(
      {"ui-atlas", {ui.atlas_side, ui.atlas_side, 1}, 1, 1, vx_gpu::TextureDimension::D2,
       vx_gpu::TextureFormat::R8Unorm, vx_gpu::TextureUsages::TEXTURE_BINDING | vx_gpu::TextureUsages::COPY_DST, {}});
  const std::vector<std::uint8_t> tile = ui_box_tile();
  gpu.queue.write_texture({ui.atlas, 0, {}, vx_gpu::TextureAspect::All}, tile, {0, 16, 16}, {16, 16, 1});
  // The old bind group refers to the old texture and has to be replaced along with it.
  ui.atlas_group = create_ui_texture_bind_group(gpu.device, ui.texture_layout, ui.sampler, ui.atlas, "ui-atlas");
  ui.shelves.clear();
  // The box tile takes rows 0 to 15 at the corner and row 16 stays free.
  ui.next_shelf_y = 17;
  ui.packer_width = ui.atlas_side;
  auto old = std::move(ui.glyphs);
  ui.glyphs.clear();
  for (const GlyphKey& k : keys) {
    GlyphEntry e;
    const GlyphPlacement p = place_glyph(e, ui, gpu, static_cast<std::size_t>(k.font), k.character, k.pixel_size);
    if (p == GlyphPlacement::NotPlaced) continue;
    // Carries the glyph's age over; otherwise a rebuild would lose track of which glyphs are
    // stale.
    e.last_used = old[k].last_used;
    ui.glyphs.emplace(k, e);
  }
  ui.sizes_reported_full.clear();
}

namespace {
// Below the largest side the atlas doubles and keeps its glyphs; at the largest side it drops
// those unused for over 599 frames instead. The doubling is done in 64 bits so it cannot wrap
// before the cap applies.
void ui_atlas_grow_or_purge(UiRenderer& ui, const Gpu& gpu) {
  if (ui.atlas_side < ui.atlas_max_side) {
    const std::uint32_t side = std::min<std::uint64_t>(ui.atlas_max_side, std::uint64_t{ui.atlas_side} * 2);
    vexmora_core::log::info(kUiLogTarget,
                            "ui glyph atlas grew to " + std::to_string(side) + "×" + std::to_string(side));
    ui.atlas_side = side;
    rebuild_ui_atlas(ui, gpu, false);
  } else {
    rebuild_ui_atlas(ui, gpu, true);
    ui.last_rebuild_frame = ui.frame;
  }
  ui.atlas_full = false;
}
}  // namespace

// Rebuilds at most once per frame. A full atlas is grown or purged at once; otherwise a rebuild
// needs over 599 frames since the last purge and at least one stale glyph.
void ui_atlas_upkeep(UiRenderer& ui, const Gpu& gpu) {
  if (ui.frame == ui.last_upkeep_frame) return;
  const std::uint64_t since = ui.frame > ui.last_rebuild_frame ? ui.frame - ui.last_rebuild_frame : 0;
  if (since > 599) {
    bool stale = false;
    for (const auto& [k, e] : ui.glyphs)
      if (ui.frame > e.last_used && ui.frame - e.last_used > 599) {
        stale = true;
        break;
      }
    if (stale) {
      ui.last_upkeep_frame = ui.frame;
      if (ui.atlas_full) {
        ui_atlas_grow_or_purge(ui, gpu);
        return;
      }
      rebuild_ui_atlas(ui, gpu, true);
      ui.last_rebuild_frame = ui.frame;
      ui.atlas_full = false;
      return;
    }
  }
  if (ui.atlas_full) {
    ui.last_upkeep_frame = ui.frame;
    ui_atlas_grow_or_purge(ui, gpu);
  }
}

std::uint32_t ui_text_pixel_size(float design_size, float scale, float snap_step) {
  // Halves away from zero, as std::round does.
  float p = std::max(design_size * scale, 0.0f);
  // std::max returns its first argument when that is NaN, so NaN passes the line above and has to
  // be caught here.
  if (std::isnan(p)) p = 0.0f;
  // Snaps to a multiple of the step, but at least one step: with a step of 4, 13 becomes 12 and 1
  // becomes 4. Steps below 1 or NaN leave the size alone.
  if (snap_step >= 1.0f) p = std::max(1.0f, std::round(p / snap_step)) * snap_step;
  // Done in double because float cannot hold 4294967295 exactly; larger values and infinity
  // saturate below.
  const double r = std::max(1.0, std::round(static_cast<double>(p)));
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

}  // namespace vexmora_render

// A layer's draw list as UI instances: shapes and images, then text runs
// laid out into glyphs from the atlas.
#include "vexmora_render/ui_instances.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "vexmora_core/log.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_ui/text_lines.hpp"

namespace vexmora_render {

namespace {
constexpr std::string_view kUiTextLogTarget = "vexmora_render::ui";

UiLane ui_lane(const std::array<float, 4>& a) { return {a[0], a[1], a[2], a[3]}; }

// A pivot as a fraction of `size` that puts the turning point at `at`; the
// centre when the size is too small to divide by.
float ui_pivot_fraction(float at, float start, float size) {
  // The result may lie outside 0 to 1: a turning point at 45 seen from a quad that starts at 0 and
  // is 30 wide gives 1.5. That lets several quads turn about one shared point.
  return std::fabs(size) <= 1e-6f ? 0.5f : (at - start) / size;
}

std::u32string ui_decode(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound for the characters, as a code point takes at least one byte.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = vexmora_core::text::decode_utf8(s, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

std::string ui_encode(char32_t c) {
  std::string s;
  vexmora_core::text::append_utf8(s, c);
  return s;
}

namespace {
// An item that leaves every pixel as it was: each built-in kind's output
// alpha is the fill's alpha times its coverage, mixed towards the gradient's
// far colour and the border colour, so with all three clear it is 0. The
// normal and additive blends then keep the destination exactly (multiply
// and screen do not, nor can a custom shader be known to), so such a quad,
// often a full-window layout box, is not drawn at all.
bool ui_item_draws_nothing(const vexmora_ui::UiDrawItem& item, bool custom) {
  if (custom || item.blend > 1) return false;
  // Written as a negated equality so that a NaN alpha counts as visible and the item is kept.
  if (!(item.color[3] == 0.0f)) return false;
  // A clear alpha does not cancel an infinite or NaN channel, since zero times either is NaN, so
  // such an item is kept too.
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(item.color[i])) return false;
  // 255 stands for no gradient; with any other kind the far colour must be clear as well.
  if (item.gradient_kind != 255 && !(item.gradient_to[3] == 0.0f)) return false;
  const bool bordered = item.border[0] > 0.0f || item.border[1] > 0.0f || item.border[2] > 0.0f || item.border[3] > 0.0f;
  return !bordered || item.border_color[3] == 0.0f;
}
}  // namespace

// Turns one shape or image into a single quad, or into up to nine when it is sliced. Texture and
// shader are resolved first because the skip test, the fit and the slicing depend on them. Lengths
// are scaled by `s` and positions also moved by `ox`, `oy`, so a rect x of 10 with s = 2 and ox =
// 5 lands at 25.
void ui_append_item(const vexmora_ui::UiDrawItem& item, float s, float ox, float oy, UiTextureLookup texture_lookup,
                    UiTextureSizeLookup texture_size, UiShaderLookup shader_lookup,
                    std::vector<UiInstance>& instances, std::vector<UiBatch>& batches) {
  UiBatchKey key;
  key.blend = item.blend;
  std::optional<std::array<float, 2>> image;
  // A name the lookup does not know leaves `image` empty and the key's texture fields at their
  // defaults; the item is still drawn, but without fit or slicing.
  if (!item.texture.empty()) {
    if (const auto id = texture_lookup(item.texture)) {
      key.texture_kind = kUiTextureImage;
      key.texture_id = *id;
      image = texture_size(*id);
    }
  }
  if (item.shader) {
    // When no slots come back the key stays non-custom, so the item is treated like a built-in
    // kind from here on.
    if (const auto slots = shader_lookup(*item.shader, item.shader_entity)) {
      key.custom = true;
      key.shader_slot = slots->first;
      key.param_slot = slots->second;
    }
  }
  // This has to follow the shader lookup, as a custom item may not be skipped.
  if (ui_item_draws_nothing(item, key.custom)) return;
  UiLane clip{};
  float clip_radius = 0.0f;
  if (item.clipped) {
    clip = {item.clip_rect[0] * s + ox, item.clip_rect[1] * s + oy, item.clip_rect[2] * s, item.clip_rect[3] * s};
    clip_radius = item.clip_radius * s;
  }
  float x = item.rect[0] * s + ox, y = item.rect[1] * s + oy, w = item.rect[2] * s, h = item.rect[3] * s;
  UiLane uv = ui_lane(item.uv);
  if (item.fit != 0 && image && w > 0.0f && h > 0.0f && (*image)[0] > 0.0f && (*image)[1] > 0.0f) {
    // The aspect ratio is that of the part of the image chosen by `uv`, not of the whole image.
    // The lower bounds keep the division and the later use of `ia` away from zero.
    const float ia = std::max((*image)[0] * (uv[2] - uv[0]), 0.0001f) / std::max((*image)[1] * (uv[3] - uv[1]), 0.0001f);
    const float ba = w / h;
    // Fit 2 fills the box and crops the texture equally on both sides. A 200×100 image in a
    // 100×100 box has ia = 2 and ba = 1, so du = 0.25 and u runs from 0.25 to 0.75.
    if (item.fit == 2) {
      if (ia > ba) {
        const float du = (uv[2] - uv[0]) * (1.0f - ba / ia) * 0.5f;
        uv[0] += du, uv[2] -= du;
      } else {
        const float dv = (uv[3] - uv[1]) * (1.0f - ia / ba) * 0.5f;
        uv[1] += dv, uv[3] -= dv;
      }
    } else if (item.fit == 1) {
      // Fit 1 keeps the whole image and shrinks the quad around its middle. The same 200×100 image
      // in a 100×100 box gets a height of 50 and moves down by 25.
      if (ia > ba) {
        const float nh = w / ia;
        y += (h - nh) * 0.5f, h = nh;
      } else {
        const float nw = ia * h;
        x += (w - nw) * 0.5f, w = nw;
      }
    }
  }
  const bool soft = item.kind == vexmora_ui::UiInstanceKind::SoftEdge;
  const float pad = std::max(item.feather, 0.0f) * s;
  // A soft edge needs room outside its rect, so the quad grows by the feather on each side: 10
  // wide with a pad of 4 becomes 18 wide and starts 4 earlier. The pad is also written to
  // `inset[2]` below.
  if (soft && pad > 0.0f) x -= pad, y -= pad, w += 2 * pad, h += 2 * pad;

  UiInstance inst;
  inst.rect = {x, y, w, h};
  inst.color = ui_lane(item.color);
  inst.border_color = ui_lane(item.border_color);
  // The second value of `params` tells the quad kinds apart; 1 is not given out here because
  // ui_layout_run uses it for glyphs.
  const float kind = soft ? 2.0f : item.kind == vexmora_ui::UiInstanceKind::Inset ? 3.0f : 0.0f;
  inst.params = {item.feather * s, kind, clip_radius, 0.0f};
  inst.uv_rect = uv;
  inst.clip = clip;
  inst.radius = {item.radius[0] * s, item.radius[1] * s, item.radius[2] * s, item.radius[3] * s};
  inst.border = {item.border[0] * s, item.border[1] * s, item.border[2] * s, item.border[3] * s};
  if (item.gradient_kind != 255) {
    inst.grad_to = ui_lane(item.gradient_to);
    // Kinds are stored one higher and capped, so 0 becomes 1 and anything from 2 up becomes 3. The
    // angle goes from degrees to radians, the midpoint is kept off both ends, and the radius is
    // kept above zero.
    inst.grad_cfg = {float(std::min<int>(item.gradient_kind, 2) + 1), item.gradient_angle * 0.017453292f,
                     std::clamp(item.gradient_mid, 0.001f, 0.999f), std::max(item.gradient_radius, 0.0001f)};
  }
  inst.xform = {item.rotation, item.scale[0], item.scale[1], 0.0f};
  inst.fx = {item.grain_on ? item.grain_amount : 0.0f, item.grain_on ? item.grain_scale * s : 1.0f, item.pivot[0],
             item.pivot[1]};
  // The third value has two meanings: the pad for a soft edge, the scaled left border width for
  // the other kinds.
  inst.inset = {item.inset_offset[0] * s, item.inset_offset[1] * s, soft ? pad : item.border[0] * s, 0.0f};

  const auto& sl = item.slice;
  // Slices are fractions of the `uv` part, in the order left, top, right, bottom. They need the
  // image's size, so without an image the item falls through to the single quad.
  if ((sl[0] > 0 || sl[1] > 0 || sl[2] > 0 || sl[3] > 0) && image) {
    const float U = uv[2] - uv[0], V = uv[3] - uv[1];
    // The margins keep the image's own pixel size times `s` whatever the quad's size: a 64 pixel
    // wide image with a left slice of 0.25 and s = 2 gives a 32 pixel margin.
    const float lw = (*image)[0] * U * sl[0] * s, rw = (*image)[0] * U * sl[2] * s;
    const float tht = (*image)[1] * V * sl[1] * s, bh = (*image)[1] * V * sl[3] * s;
    // Slices that meet or overlap, an empty or reversed `uv`, or margins too large for the quad
    // cannot form a grid, and the image is then stretched as one quad.
    const bool cut = !(sl[0] + sl[2] >= 1 || sl[1] + sl[3] >= 1 || V <= 0 || U <= 0 || lw + rw > w || tht + bh > h);
    if (cut) {
      // Four edges on each axis bound three columns and three rows; the corners keep their size
      // and the middle parts take up the rest.
      const float xs[4] = {x, x + lw, x + w - rw, x + w};
      const float ys[4] = {y, y + tht, y + h - bh, y + h};
      const float us[4] = {uv[0], uv[0] + sl[0] * U, uv[2] - sl[2] * U, uv[2]};
      const float vs[4] = {uv[1], uv[1] + sl[1] * V, uv[3] - sl[3] * V, uv[3]};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          const float cw = xs[c + 1] - xs[c], ch = ys[r + 1] - ys[r];
          // A side without a slice, or margins that use up the whole quad, give cells of zero
          // size; these are left out.
          if (!(cw > 0.0f) || !(ch > 0.0f)) continue;
          UiInstance cell = inst;
          cell.rect = {xs[c], ys[r], cw, ch};
          cell.uv_rect = {us[c], vs[r], us[c + 1], vs[r + 1]};
          // Corner radii and borders belong to the whole quad, and copying them would repeat them
          // on each cell.
          cell.radius = {};
          cell.border = {};
          // The pivot is turned into a point of the whole quad and then into a fraction of this
          // cell, so all cells rotate and scale about the same point as one picture.
          cell.fx[2] = ui_pivot_fraction(item.pivot[0] * w + x, xs[c], cw);
          cell.fx[3] = ui_pivot_fraction(item.pivot[1] * h + y, ys[r], ch);
          push_ui_instance(instances, batches, cell, key);
        }
      return;
    }
  }
  push_ui_instance(instances, batches, inst, key);
}

// A plain rectangle of the text layout (selection, caret).
UiInstance ui_text_bar(float x, float y, float w, float h, const std::array<float, 4>& color, const UiLane& clip,
                       float clip_radius) {
  // The rectangle arrives in target pixels, already scaled and moved by the caller.
  UiInstance i;
  i.rect = {x, y, w, h};
  i.color = ui_lane(color);
  i.params = {0.0f, 0.0f, clip_radius, 0.0f};
  i.uv_rect = {0.0f, 0.0f, 1.0f, 1.0f};
  i.clip = clip;
  i.xform = {0.0f, 1.0f, 1.0f, 0.0f};
  i.fx = {0.0f, 1.0f, 0.5f, 0.5f};
  return i;
}

// One pass over the run's glyphs, moved by dx and dy in target pixels. `main` marks the fill, the
// one pass that takes the colours of the run's spans.
struct UiTextLayer {
  std::array<float, 4> color{};
  float dx = 0.0f, dy = 0.0f;
  bool main = false;
};

// Marks a character with no place in the source text, such as an added "…". ui_break_run also uses
// it for a character that has no slot in `chars` yet.
constexpr std::uint32_t kUiNoSource = 0xFFFFFFFFu;

// What a run's lines depend on besides its text.
struct UiLinesKey {
  // The values are compared exactly, so the slightest change of box width or scale breaks the text
  // again. Anything new that affects wrapping, shortening or measuring has to be added here, or
  // stale lines would be reused.
  std::size_t font = 0;
  std::uint32_t pixel = 0;
  float design = 0.0f, scale = 0.0f, tracking_px = 0.0f, box_w = 0.0f;
  bool snapped = false;
  std::uint8_t wrap = 0, overflow = 0;
  std::uint32_t max_lines = 0;
  bool operator==(const UiLinesKey&) const = default;
};

// A run's text broken into lines (wrapped, cut to its line count and
// shortened), each line measured and each character mapped back to its
// source character and to the run's list of distinct characters.
struct UiRunLines {
  // The settings the lines were made with; ui_layout_run reuses them only while its own key is
  // equal.
  UiLinesKey key;
  std::size_t line_count = 0;  // lines of the block, drawn or not
  std::vector<float> widths;   // one per line
  std::vector<std::size_t> line_start;  // one per drawn line and one past the last, into `glyph` and `source`
  // "hello" gives chars h, e, l, o and glyph 0, 1, 2, 2, 3, so each distinct character needs just
  // one atlas lookup per run.
  std::vector<std::uint32_t> glyph;     // per character of the lines: its index in `chars`
  std::vector<std::uint32_t> source;    // per character: its character index in the text, or kUiNoSource
  std::vector<char32_t> chars;          // the distinct characters, in the order they first appear
  std::vector<std::uint32_t> first_line;  // per distinct character: the line it first appears on
  std::string first;                      // the first line's text
  std::size_t source_chars = 0;           // characters of the run's text
  // Widths of the first line's first characters that a caret or selection
  // edge asked for lately: a still caret in a long field costs nothing.
  mutable std::vector<std::pair<std::uint64_t, float>> prefixes;
};

// The measure of a fitted run's whole text.
struct UiFitWidth {
  // The width holds for this font and size only. The box is not part of it, so resizing the box
  // does not call for a new measure.
  std::size_t font = 0;
  float size = 0.0f;
  TextWidth width;
};

// The text itself identifies the entry. `fit` and `lines` are filled in separately by
// ui_layout_run, each when first needed or when its settings no longer match.
struct UiCachedText {
  std::string text;
  std::uint64_t last_used = 0;  // the cache's use counter
  std::uint64_t last_frame = 0;
  std::optional<UiFitWidth> fit;
  std::optional<UiRunLines> lines;
};

}  // namespace

// Runs whose text is at least this long keep their lines; a short text is
// broken again each time, as cheaply as it would be looked up.
constexpr std::size_t kUiCachedTextMin = 4096;
// Both limits hold at once. The byte limit counts the texts alone, not the lines and maps derived
// from them.
constexpr std::size_t kUiCachedTextsMax = 8;
constexpr std::size_t kUiCachedTextBytesMax = std::size_t{16} << 20;
// A text not drawn for this many frames is let go.
constexpr std::uint64_t kUiCachedTextFrames = 60;

// Entries are held by pointer so that their addresses survive the vector growing or closing a gap.
struct UiTextLayoutCache {
  std::vector<std::unique_ptr<UiCachedText>> texts;
  std::uint64_t uses = 0;
};

namespace {

// The cached entry of `text`, made when there is room for it; none for a
// short text or one larger than the whole cache.
UiCachedText* ui_cached_text(UiRenderer& ui, const std::string& text) {
  if (text.size() < kUiCachedTextMin || text.size() > kUiCachedTextBytesMax) return nullptr;
  if (!ui.text_layouts) ui.text_layouts = std::make_shared<UiTextLayoutCache>();
  UiTextLayoutCache& cache = *ui.text_layouts;
  auto& texts = cache.texts;
  // The use counter orders entries drawn within the same frame, which the frame number could not
  // do.
  ++cache.uses;
  for (const auto& t : texts)
    if (t->text == text) {
      t->last_used = cache.uses;
      t->last_frame = ui.frame;
      return t.get();
    }
  // Counting starts with the new text, so the loop drops the least recently used entries until the
  // new one fits as well. Dropping an entry ends the life of any pointer handed out for it, so a
  // returned pointer must not be kept across another call.
  std::size_t bytes = text.size();
  for (const auto& t : texts) bytes += t->text.size();
  while (!texts.empty() && (texts.size() >= kUiCachedTextsMax || bytes > kUiCachedTextBytesMax)) {
    const auto oldest = std::min_element(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
      return a->last_used < b->last_used;
    });
    bytes -= (*oldest)->text.size();
    texts.erase(oldest);
  }
  auto made = std::make_unique<UiCachedText>();
  made->text = text;
  made->last_used = cache.uses;
  made->last_frame = ui.frame;
  texts.push_back(std::move(made));
  return texts.back().get();
}

// Works in a fixed order: split the text, map the lines back to the source, cut and shorten them,
// measure them, then index their characters. Mapping must come before shortening, which adds a
// character the source does not have, and measuring must come after it.
void ui_break_run(const vexmora_ui::UiTextRun& run, const UiLinesKey& key, const RunTextMeasure& measure,
                  UiRunLines& out) {
  // Starting afresh also empties `prefixes`, whose widths belong to the previous key.
  out = {};
  out.key = key;
  const float bw = key.box_w;
  std::vector<std::string> lines;
  if (run.wrap) {
    lines = vexmora_ui::wrap_text_lines(run.text, bw, measure);
  } else {
    std::size_t start = 0;
    // Each newline ends a line, so "a\n" gives "a" and an empty line, and an empty text gives one
    // empty line.
    for (;;) {
      const std::size_t nl = run.text.find('\n', start);
      lines.emplace_back(run.text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  std::vector<std::vector<vexmora_ui::CharMap>> maps = vexmora_ui::map_line_chars(run.text, lines);

  auto ellipsize = [&](std::size_t li) {
    std::string cut = vexmora_ui::ellipsize_line(lines[li], bw, measure);
    if (cut == lines[li]) return;
    const std::size_t kept = vexmora_ui::char_count(cut) - 1;  // without the "…"
    // The map is kept in step with the shortened line: if "Hello world" becomes "Hel…", three
    // entries remain and one without a source is added for the "…".
    if (li < maps.size()) {
      maps[li].resize(std::min(maps[li].size(), kept));
      maps[li].push_back({false, 0});
    }
    lines[li] = std::move(cut);
  };
  // When lines are dropped, only the last one kept is shortened. Otherwise overflow 2 shortens
  // each line of an unwrapped run, while a wrapped run that stays within its line count is left as
  // it is.
  if (run.max_lines != 0 && lines.size() > run.max_lines) {
    lines.resize(run.max_lines);
    maps.resize(std::min<std::size_t>(maps.size(), run.max_lines));
    if (run.overflow == 2 && !lines.empty()) ellipsize(lines.size() - 1);
  } else if (run.overflow == 2 && !run.wrap) {
    for (std::size_t li = 0; li < lines.size(); ++li) ellipsize(li);
  }
  out.line_count = lines.size();
  out.widths.reserve(lines.size());
  for (const std::string& l : lines) out.widths.push_back(measure(l));
  out.source_chars = vexmora_ui::char_count(run.text);
  if (!lines.empty()) out.first = lines[0];

  // Only lines that have a map are drawn, but `line_count` and `widths` cover them all, so `drawn`
  // never exceeds the number of widths.
  const std::size_t drawn = std::min(lines.size(), maps.size());
  // ASCII characters find their slot in a flat array, which spares the hash map for most Latin
  // text.
  std::array<std::uint32_t, 128> ascii_slot;
  ascii_slot.fill(kUiNoSource);
  std::unordered_map<char32_t, std::uint32_t> other_slot;
  out.line_start.reserve(drawn + 1);
  for (std::size_t li = 0; li < drawn; ++li) {
    out.line_start.push_back(out.glyph.size());
    const auto& map = maps[li];
    const std::u32string chars = ui_decode(lines[li]);
    for (std::size_t ci = 0; ci < chars.size(); ++ci) {
      const char32_t c = chars[ci];
      std::uint32_t* slot = nullptr;
      if (c < 128) {
        slot = &ascii_slot[c];
      } else {
        slot = &other_slot.try_emplace(c, kUiNoSource).first->second;
      }
      // The first occurrence gives the character the next slot and records its line, which the
      // missing glyph warning quotes.
      if (*slot == kUiNoSource) {
        *slot = static_cast<std::uint32_t>(out.chars.size());
        out.chars.push_back(c);
        out.first_line.push_back(static_cast<std::uint32_t>(li));
      }
      out.glyph.push_back(*slot);
      // An index as large as the marker would be mistaken for it, so it is stored as having no
      // source.
      const bool found = ci < map.size() && map[ci].found && map[ci].index < kUiNoSource;
      out.source.push_back(found ? static_cast<std::uint32_t>(map[ci].index) : kUiNoSource);
    }
  }
  // The closing entry lets line `li` be read as the range from line_start[li] to line_start[li +
  // 1], the last line included, and makes the number of drawn lines the size minus one.
  out.line_start.push_back(out.glyph.size());
}

// The text of one of the run's drawn lines, from its characters.
std::string ui_line_text(const UiRunLines& lines, std::size_t li) {
  std::string s;
  // `li` must be a drawn line, as the entry after it is read too.
  for (std::size_t k = lines.line_start[li]; k < lines.line_start[li + 1]; ++k)
    vexmora_core::text::append_utf8(s, lines.chars[lines.glyph[k]]);
  return s;
}

// The atlas entry each distinct character of the run draws with, looked up
// (and placed) once, in the order the characters first appear; the
// project font's missing glyphs are reported here, once each.
std::vector<GlyphEntry> ui_run_glyphs(UiRenderer& ui, const Gpu& gpu, const UiRunLines& lines, std::size_t fi,
                                      std::uint32_t pixel) {
  const std::span<const UiFont> fonts = ui.fonts;
  const UiFont& font = fonts[fi];
  const float P = static_cast<float>(pixel);
  std::vector<GlyphEntry> entries(lines.chars.size());
  for (std::size_t k = 0; k < lines.chars.size(); ++k) {
    const char32_t c = lines.chars[k];
    // Font 0 is the built-in one and is not reported on, nor are white space and control
    // characters. The insertion stands last so that only a real miss is recorded, and a pair of
    // font and character already recorded is not reported again.
    if (fi != 0 && !vexmora_core::text::is_white_space(c) && !(c <= 0x1F || (c >= 0x7F && c <= 0x9F)) &&
        font.glyph_index(c) == 0 && ui.missing_reported.emplace(fi, c).second) {
      const bool builtin_has = fonts[0].glyph_index(c) != 0;
      char code[16];
      std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
      ui.pending_font_warnings.push_back(
          "font " + ui_font_display_name(ui, fi) + " has no '" + ui_encode(c) + "' (U+" + code + "), used in \"" +
          ui_line_text(lines, lines.first_line[k]) + "\" — " +
          (builtin_has ? "drawn from the built-in font instead"
                       : "and neither has the built-in font, so it draws as an empty box"));
    }
    // The pixel size is part of the key, so the same character at two sizes takes two atlas
    // entries.
    const GlyphKey gk{fi, c, pixel};
    GlyphEntry& entry = entries[k];
    if (auto it = ui.glyphs.find(gk); it != ui.glyphs.end()) {
      // Stamping the frame marks the glyph as in use. The entry is copied, so later insertions
      // into `ui.glyphs` cannot disturb the returned list.
      it->second.last_used = ui.frame;
      entry = it->second;
      continue;
    }
    const GlyphPlacement p = place_glyph(entry, ui, gpu, fi, c, pixel);
    if (p != GlyphPlacement::NotPlaced) {
      entry.last_used = ui.frame;
      ui.glyphs.emplace(gk, entry);
      continue;
    }
    // Raises the flag each time a glyph finds no room, while the log gets one warning per pixel
    // size.
    ui.atlas_full = true;
    if (ui.sizes_reported_full.insert(pixel).second)
      vexmora_core::log::warning(
          kUiTextLogTarget,
          "ui glyph atlas (" + std::to_string(ui.atlas_side) + "×" + std::to_string(ui.atlas_side) + ") is full — '" +
              ui_encode(c) + "' at " + std::to_string(pixel) +
              " px could not be placed. Text at this size draws as ▯ until the atlas grows. Each distinct "
              "PIXEL size costs a whole alphabet, so check for an animated textSize or a resolution that "
              "doubled every size.");
    const float S = static_cast<float>(ui.atlas_side);
    // The box drawn instead keeps the font's advance, so the pen moves as it would for the glyph.
    // At P = 20 it is 12.4 high, stands on the baseline, and begins 1.2 after the pen. It is not
    // stored in `ui.glyphs`, so the next run with this character tries to place it again.
    entry = {};
    entry.advance = font.advance_units(font.glyph_index(c)) * P / font.units_per_em;
    entry.width = std::max(entry.advance - 0.12f * P, 1.0f);
    entry.height = 0.62f * P;
    entry.offset = {0.06f * P, -0.62f * P};
    // Samples the 16 by 16 pixel corner at the atlas origin.
    entry.uv = {0.0f, 0.0f, 16.0f / S, 16.0f / S};
  }
  return entries;
}

// The colour spans of a run as the source character each one ends before.
struct UiSpanEnds {
  // Spans of 3 and 2 characters give ends 3 and 5: characters 0 to 2 find the first, 3 and 4 the
  // second, and 5 none. The ends must rise for the search to work. The colours point into the
  // run's spans, so the run must outlive this object.
  std::vector<std::uint64_t> ends;
  std::vector<const std::optional<std::array<float, 4>>*> colors;
  const std::optional<std::array<float, 4>>* at(std::uint64_t src) const {
    const auto it = std::upper_bound(ends.begin(), ends.end(), src);
    return it == ends.end() ? nullptr : colors[static_cast<std::size_t>(it - ends.begin())];
  }
};

// Settles the font size, gets the lines from the cache or breaks them, then emits quads in
// painting order: selection, shadow, stroke, fill, caret. `visible` is a rectangle of x, y, width
// and height in target pixels; without it only the run's own clip can leave glyphs out.
void ui_layout_run(UiRenderer& ui, const Gpu& gpu, const vexmora_ui::UiTextRun& run, float q, float s, float ox,
                   float oy, std::vector<UiInstance>& instances, std::vector<UiBatch>& batches,
                   std::optional<std::array<float, 4>> visible) {
  const std::span<const UiFont> fonts = ui.fonts;
  const std::size_t fi = ui_font_index(ui, run.font);
  const float box_w = run.rect[2], box_h = run.rect[3];
  UiCachedText* const cached = ui_cached_text(ui, run.text);

  float design = run.size;
  if (run.fit && !run.text.empty()) {
    TextWidth m;
    if (cached && cached->fit && cached->fit->font == fi && cached->fit->size == run.size) {
      m = cached->fit->width;
    } else {
      m = measure_text_width(fonts, fi, run.text, run.size);
      if (cached) cached->fit = UiFitWidth{fi, run.size, m};
    }
    // The tighter side decides: text measured at 200×25 for size 20, in a box of 100×50, gives kx
    // = 0.5 and ky = 2, so it is laid out at size 10.
    const float kx = box_w / std::max(m.width, 0.001f), ky = box_h / std::max(m.line_box, 0.001f);
    const float k = std::isnan(ky) ? kx : std::min(kx, ky);
    // The lower bound keeps the size positive when the box is empty.
    design = std::max(k, 0.01f) * run.size;
  }
  const std::uint32_t pixel = ui_text_pixel_size(design, s, q);
  const float P = static_cast<float>(pixel);
  const float tracking_px = s * run.tracking;
  const RunTextMeasure measure = run_text_measure(fonts, fi, q >= 1.0f, P, design, s, tracking_px);
  const float bw = box_w * s, bh = box_h * s;

  const UiLinesKey key{fi, pixel, design, s, tracking_px, bw, q >= 1.0f, run.wrap, run.overflow, run.max_lines};
  UiRunLines fresh;
  const UiRunLines* lines_ptr = nullptr;
  if (cached && cached->lines && cached->lines->key == key) {
    lines_ptr = &*cached->lines;
  } else {
    // A long text builds its lines inside its cache entry, replacing the old ones; a short one
    // uses the local `fresh`, which lasts for this call only.
    UiRunLines& into = cached ? cached->lines.emplace() : fresh;
    ui_break_run(run, key, measure, into);
    lines_ptr = &into;
  }
  const UiRunLines& lines = *lines_ptr;
  const std::vector<float>& widths = lines.widths;

  UiSpanEnds spans;
  {
    // Lengths are summed into end positions counted in source characters. Empty spans cover
    // nothing and are passed over, and the sum stops once the text is covered.
    std::uint64_t at = 0;
    for (const auto& sp : run.spans) {
      if (sp.len == 0) continue;
      at += sp.len;
      spans.ends.push_back(at);
      spans.colors.push_back(&sp.color);
      if (at >= lines.source_chars) break;
    }
  }

  const UiFont& font = fonts[fi];
  // The descent counts downwards as negative, so a - d is the height of a line. With P = 20,
  // ascent 800, descent -200 and 1000 units per em, a is 16, d is -4 and the default line step is
  // 1.15 × 20 = 23.
  const float a = font.has_line_metrics ? font.ascent * P / font.units_per_em : P;
  const float d = font.has_line_metrics ? font.descent * P / font.units_per_em : 0.0f;
  const float L = (run.line_height > 0.0f ? run.line_height : 1.15f) * (a - d);

  UiLane clip{};
  float clip_radius = 0.0f;
  if (run.clipped) {
    clip = {run.clip_rect[0] * s + ox, run.clip_rect[1] * s + oy, run.clip_rect[2] * s, run.clip_rect[3] * s};
    clip_radius = run.clip_radius * s;
  }

  // Where a glyph can show at all: the target's visible part and the run's
  // clip. A rotated or scaled run keeps every glyph, as its quads move.
  std::optional<std::array<float, 4>> shown;  // x0, y0, x1, y1
  if (run.rotation == 0.0f && run.scale[0] == 1.0f && run.scale[1] == 1.0f) {
    if (visible) shown = std::array<float, 4>{(*visible)[0], (*visible)[1], (*visible)[0] + (*visible)[2],
                                              (*visible)[1] + (*visible)[3]};
    if (run.clipped) {
      const std::array<float, 4> c{clip[0], clip[1], clip[0] + clip[2], clip[1] + clip[3]};
      // With both given, a glyph has to show within the visible part and the clip, so the two are
      // intersected.
      shown = shown ? std::array<float, 4>{std::max((*shown)[0], c[0]), std::max((*shown)[1], c[1]),
                                           std::min((*shown)[2], c[2]), std::min((*shown)[3], c[3])}
                    : c;
    }
  }
  auto glyph_shows = [&shown](float x, float y, float w, float h) {
    return !shown || (x < (*shown)[2] && x + w > (*shown)[0] && y < (*shown)[3] && y + h > (*shown)[1]);
  };

  // Layers are drawn in this order, so the shadow lies under the stroke and the stroke under the
  // fill.
  std::vector<UiTextLayer> layers;
  if (run.shadow_on) layers.push_back({run.shadow_color, run.shadow_offset[0] * s, run.shadow_offset[1] * s, false});
  if (run.stroke_on && run.stroke_width > 0.0f) {
    // The stroke is eight shifted copies of the text. The diagonals use 0.7, close to 1/√2, so all
    // copies move about equally far. With shadow and stroke a visible character costs ten quads.
    static constexpr float kDirs[8][2] = {{-1, 0}, {1, 0},       {0, -1},     {0, 1},
                                          {-0.7f, -0.7f}, {0.7f, -0.7f}, {-0.7f, 0.7f}, {0.7f, 0.7f}};
    const float k = run.stroke_width * s;
    for (const auto& dir : kDirs) layers.push_back({run.stroke_color, dir[0] * k, dir[1] * k, false});
  }
  layers.push_back({run.color, 0.0f, 0.0f, true});

  const float x0 = run.rect[0] * s + ox, y0 = run.rect[1] * s + oy;
  const std::size_t n = lines.line_count;
  // The last line adds its own height rather than a full step: three lines with a step of 23 and a
  // height of 20 make a block of 66.
  const float block = static_cast<float>(n == 0 ? 0 : n - 1) * L + (a - d);
  const float f = run.valign == 0 ? 0.0f : run.valign == 2 ? 1.0f : 0.5f;
  // A block taller than the box makes the spare height negative, so centred text sticks out
  // equally at top and bottom.
  const float top = y0 + (bh - block) * f;
  const float baseline0 = top + a;
  auto line_x = [&](float width) {
    if (run.align == 1) return x0 + (bw - width) * 0.5f;
    if (run.align == 2) return x0 + bw - width;
    return x0;
  };

  const UiBatchKey atlas_key{false, 0, 0, kUiTextureAtlas, 0, 0};
  const UiBatchKey bar_key{};
  float scroll = 0.0f;
  std::optional<UiInstance> caret;
  // States 0 and 1 both scroll and show a selection, but only 1 draws a caret. Positions are
  // measured on the first line alone.
  if (run.edit_state == 0 || run.edit_state == 1) {
    const float w0 = n == 0 ? 0.0f : widths[0];
    const float lx = line_x(w0);
    // The count is enough to identify a kept width, because the other inputs of the measure are
    // part of the key these lines were built for. At most four are kept, and the earliest added
    // goes first.
    auto prefix = [&](std::uint64_t count) {
      for (const auto& [kept, width] : lines.prefixes)
        if (kept == count) return width;
      const float width =
          text_prefix_width(fonts, fi, lines.first, static_cast<std::size_t>(count), design, s, tracking_px);
      if (lines.prefixes.size() >= 4) lines.prefixes.erase(lines.prefixes.begin());
      lines.prefixes.emplace_back(count, width);
      return width;
    };
    const float caret_x = lx + prefix(run.caret);
    // Scrolls just enough to hold the caret 2 scaled units inside the right edge. With s = 1, a
    // box of 100 and left-aligned text of 150 with the caret at its end, e is 52 and the limit 54,
    // so the text moves by -52 and the caret stands at 98.
    const float e = caret_x - (x0 + bw - 2 * s);
    if (e > 0.0f) scroll = -std::min(e, std::max(0.0f, 4 * s + w0 - bw));
    // The selection is pushed before any glyph so that it lies behind the text. Taking the smaller
    // and larger position makes it work in either direction.
    if (run.anchor != run.caret && run.selection_color[3] > 0.0f) {
      const float pa = prefix(std::min(run.caret, run.anchor)), pb = prefix(std::max(run.caret, run.anchor));
      push_ui_instance(instances, batches,
                       ui_text_bar(lx + pa + scroll, top, std::max(pb - pa, 1.0f), a - d, run.selection_color, clip,
                                   clip_radius),
                       bar_key);
    }
    // The caret is only prepared here and pushed after all layers, so that it lies on top.
    if (run.edit_state == 1)
      caret = ui_text_bar(caret_x + scroll, top, std::max(run.caret_width * s, 1.0f), a - d, run.caret_color, clip,
                          clip_radius);
  }

  // Every distinct character is looked up, even if its line turns out to be hidden, because the
  // reach below is taken over all of them.
  const std::vector<GlyphEntry> entries = ui_run_glyphs(ui, gpu, lines, fi, pixel);
  const std::size_t drawn_lines = lines.line_start.size() - 1;

  // How far any glyph of the run reaches from its pen and baseline, with
  // its offset: what tells which lines and characters can show at all.
  float reach_left = 0.0f, reach_top = 0.0f, reach_bottom = 0.0f;
  // `forward` holds only if neither the tracking nor any advance is negative; it is what permits
  // leaving a line early.
  bool any_ink = false, forward = tracking_px >= 0.0f;
  for (const GlyphEntry& e : entries) {
    forward = forward && e.advance >= 0.0f;
    if (!(e.width > 0.0f)) continue;
    reach_left = any_ink ? std::min(reach_left, e.offset[0]) : e.offset[0];
    reach_top = any_ink ? std::min(reach_top, e.offset[1]) : e.offset[1];
    reach_bottom = any_ink ? std::max(reach_bottom, e.offset[1] + e.height) : e.offset[1] + e.height;
    any_ink = true;
  }
  // The extremes start at zero because characters without an offset of their own are not moved.
  float dx_min = 0.0f, dy_min = 0.0f, dy_max = 0.0f;
  for (const auto& off : run.glyph_offsets) {
    dx_min = std::min(dx_min, off[0] * s);
    dy_min = std::min(dy_min, off[1] * s);
    dy_max = std::max(dy_max, off[1] * s);
  }
  const bool cull = shown.has_value() && any_ink;

  for (const UiTextLayer& layer : layers) {
    // The lines whose glyphs can reach the shown band, give or take a few
    // lines for rounding; each glyph is still tested on its own.
    std::size_t first_line = 0, end_line = drawn_lines;
    // Glyphs without any width leave nothing to draw, so the lines need not be walked.
    if (!any_ink && shown) end_line = 0;
    if (cull && std::isfinite(L) && L > 0.0f) {
      const double b = static_cast<double>(baseline0) + layer.dy;
      const double lo = (static_cast<double>((*shown)[1]) - b - reach_bottom - dy_max) / L;
      const double hi = (static_cast<double>((*shown)[3]) - b - reach_top - dy_min) / L;
      // Converting a NaN or infinite value to an index is undefined, so in that case all lines
      // stay in range; the clamp keeps the others within the drawn lines.
      if (std::isfinite(lo) && std::isfinite(hi)) {
        constexpr double kSlack = 4.0;
        const double from = std::clamp(std::floor(lo) - kSlack, 0.0, static_cast<double>(drawn_lines));
        const double to = std::clamp(std::ceil(hi) + kSlack, 0.0, static_cast<double>(drawn_lines));
        first_line = static_cast<std::size_t>(from);
        end_line = std::max(first_line, static_cast<std::size_t>(to));
      }
    }
    for (std::size_t li = first_line; li < end_line; ++li) {
      float pen = line_x(widths[li]) + layer.dx + scroll;
      const float baseline = baseline0 + layer.dy + static_cast<float>(li) * L;
      for (std::size_t k = lines.line_start[li]; k < lines.line_start[li + 1]; ++k) {
        // Past the right edge with the pen only moving right: nothing more
        // of this line shows.
        if (cull && forward && (pen + reach_left) + dx_min >= (*shown)[2]) break;
        const GlyphEntry& entry = entries[lines.glyph[k]];
        const std::uint32_t src = lines.source[k];
        // An added "…" has no source, so it takes neither a glyph offset nor a span colour.
        const bool has_src = src != kUiNoSource;
        float dx = 0.0f, dy = 0.0f;
        if (has_src && src < run.glyph_offsets.size()) {
          dx = run.glyph_offsets[src][0] * s;
          dy = run.glyph_offsets[src][1] * s;
        }
        // The offset moves this quad only; the pen stays where it was, so the following characters
        // do not shift.
        const float rx = pen + entry.offset[0] + dx, ry = baseline + entry.offset[1] + dy;
        if (entry.width > 0.0f && glyph_shows(rx, ry, entry.width, entry.height)) {
          std::array<float, 4> color = layer.color;
          // Shadow and stroke keep their single colour. A character past the last span, or in a
          // span without a colour, falls back to the layer's colour.
          if (layer.main && has_src && src < lines.source_chars)
            if (const auto* span = spans.at(src); span && *span) color = **span;
          UiInstance g;
          g.rect = {rx, ry, entry.width, entry.height};
          g.color = ui_lane(color);
          g.params = {0.0f, 1.0f, clip_radius, 0.0f};
          g.uv_rect = entry.uv;
          g.clip = clip;
          g.xform = {run.rotation, run.scale[0], run.scale[1], 0.0f};
          // The pivot is a point of the run's box, expressed anew for each glyph, so that the
          // whole run turns as one instead of each letter about itself.
          g.fx = {0.0f, 1.0f, ui_pivot_fraction(run.pivot[0] * bw + x0, rx, entry.width),
                  ui_pivot_fraction(run.pivot[1] * bh + y0, ry, entry.height)};
          push_ui_instance(instances, batches, g, atlas_key);
        }
        // The pen moves on for blank and hidden glyphs as well, or the rest of the line would
        // slide left.
        pen += entry.advance + tracking_px;
      }
    }
  }
  if (caret) push_ui_instance(instances, batches, *caret, bar_key);
}

}  // namespace

void forget_stale_ui_text_layouts(UiRenderer& ui) {
  if (!ui.text_layouts) return;
  // Comparing the frames first keeps the unsigned subtraction from wrapping. A text last drawn in
  // frame 100 stays through frame 160 and goes in 161.
  std::erase_if(ui.text_layouts->texts, [&ui](const std::unique_ptr<UiCachedText>& t) {
    return ui.frame > t->last_frame && ui.frame - t->last_frame > kUiCachedTextFrames;
  });
}

// Appends the instance and either extends the last batch or opens a new one. Earlier batches are
// not searched, as joining one would change the painting order.
void push_ui_instance(std::vector<UiInstance>& instances, std::vector<UiBatch>& batches, const UiInstance& instance,
                      const UiBatchKey& key) {
  const auto index = static_cast<std::uint32_t>(instances.size());
  instances.push_back(instance);
  if (!batches.empty()) {
    UiBatch& last = batches.back();
    // The last batch must end exactly at this instance. Texture ids matter only for images and
    // shader slots only for custom shaders, so differences in fields that are not used do not
    // split a batch.
    const bool same = last.end == index && last.blend == key.blend && last.texture_kind == key.texture_kind &&
                      (key.texture_kind < kUiTextureImage || last.texture_id == key.texture_id) &&
                      ((last.flags & 1u) != 0) == key.custom &&
                      (!key.custom || (last.shader_slot == key.shader_slot && last.param_slot == key.param_slot));
    if (same) {
      ++last.end;
      return;
    }
  }
  UiBatch b;
  b.flags = key.custom ? 1u : 0u;
  b.shader_slot = key.shader_slot;
  b.param_slot = key.param_slot;
  b.texture_kind = key.texture_kind;
  b.texture_id = key.texture_id;
  // A batch covers the instances from `first` up to but not including `end`.
  b.first = index;
  b.end = index + 1;
  b.blend = key.blend;
  batches.push_back(b);
}

// Lays out just the text of a list. It does not run the atlas upkeep, so a caller that uses it
// directly has to see to that.
void layout_ui_text_runs(UiRenderer& ui, const Gpu& gpu, const vexmora_ui::UiDrawList& list,
                         std::array<float, 2> origin, float scale, std::vector<UiInstance>& instances,
                         std::vector<UiBatch>& batches, std::optional<std::array<float, 4>> visible) {
  for (const vexmora_ui::UiTextRun& run : list.text_runs)
    ui_layout_run(ui, gpu, run, list.snap_step, scale, origin[0], origin[1], instances, batches, visible);
}

void build_ui_instances(UiRenderer& ui, const Gpu& gpu, const vexmora_ui::UiDrawList& list,
                        std::array<float, 2> origin, float scale, UiTextureLookup texture_lookup,
                        UiTextureSizeLookup texture_size, UiShaderLookup shader_lookup,
                        std::vector<UiInstance>& instances, std::vector<UiBatch>& batches,
                        std::optional<std::array<float, 4>> visible) {
  // Upkeep comes before any text is laid out, since layout places glyphs and copies their atlas
  // coordinates into the instances. The items then go in ahead of the text, so all text of the
  // list is painted over its shapes.
  ui_atlas_upkeep(ui, gpu);
  for (const vexmora_ui::UiDrawItem& item : list.instances)
    ui_append_item(item, scale, origin[0], origin[1], texture_lookup, texture_size, shader_lookup, instances,
                   batches);
  layout_ui_text_runs(ui, gpu, list, origin, scale, instances, batches, visible);
}

}  // namespace vexmora_render

/*
 * Reads, writes and merges style sheets and token tables in RON, and turns token references into
 * plain values. Reference readers try the common spellings straight from the text and fall back to
 * a value tree. A StyleSheet keeps the source text of its styles with a name-sorted list of
 * entries pointing into it, and find parses a style the first time it is asked for. Parsed styles
 * are cached by entry position, so whatever changes the entries must also drop the cache. The
 * easing curves stand on their own.
 */
#include "vexmora_ui/style.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "vexmora_core/panic.hpp"
#include "vx_ron/value.hpp"

namespace vexmora_ui {
namespace {

// Four numbers in a list or an unnamed tuple, exactly four.
bool style_value_four(const ron::Value& v, std::array<float, 4>& out) {
  if (!v.is_sequence() || v.items.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Slots before the bad item have been written by now, so out counts only when the result is
    // true.
    if (!v.items[i].is_number()) return false;
    out[i] = static_cast<float>(v.items[i].number);
  }
  return true;
}

// One number repeated, or four numbers.
bool style_value_one_or_four(const ron::Value& v, std::array<float, 4>& out) {
  if (v.is_number()) {
    const auto x = static_cast<float>(v.number);
    out = {x, x, x, x};
    return true;
  }
  return style_value_four(v, out);
}

// Reads the whole value into a tree; a malformed value fails with the
// reader's own error.
bool style_buffered_value(ron::Reader& r, ron::Value& v) { return r.skip_ws() && r.read_value(v); }

// A value that fits none of a reference's forms: the message says which forms
// would have been read, as the reader's own "Expected ..." errors do.
bool style_no_match(ron::Reader& r, std::string_view expected) {
  return r.fail(ron::ErrorKind::Message, "Expected " + std::string(expected));
}

// A token takes precedence over the numbers, so the numbers are not written when both are present.
void style_write_token_or(ron::Writer& w, const std::optional<std::string>& token, const std::array<float, 4>& four) {
  if (token) return w.write_string(*token);
  ron::write(w, four);
}

// The common spellings read straight from the text: a plain decimal
// ("12", "-0.25") or a group of them. Anything else (comments, exponents,
// underscores, other counts) goes through the value tree, which gives the
// same numbers and the errors.
bool style_number_end(const char* p, const char* end) {
  // A number counts only if it ends the text or is followed by a blank, a comma or a closing
  // bracket. In "1e5" or "1_000" the scan stops at a letter or underscore, so the fast path gives
  // way to the tree.
  if (p == end) return true;
  const char c = *p;
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ')' || c == ']' || c == '}';
}

// p and out change only on success, so a caller can fall back to the slower reader from the same
// place.
bool style_scan_number(const char*& p, const char* end, float& out) {
  const char* s = p;
  const char* q = p;
  if (q != end && *q == '-') ++q;
  const char* digits = q;
  while (q != end && *q >= '0' && *q <= '9') ++q;
  // At least one digit is needed before the point, so ".5" is left to the value tree, as is "5."
  // by the check below.
  if (q == digits) return false;
  if (q != end && *q == '.') {
    const char* frac = ++q;
    while (q != end && *q >= '0' && *q <= '9') ++q;
    if (q == frac) return false;
  }
  if (!style_number_end(q, end)) return false;
  // Up to 15 digits with up to 15 after the point: the digits and the power
  // of ten are both exact doubles, so one division rounds as the library's
  // reading does. Longer spellings are read by the library.
  std::uint64_t digits_value = 0;
  // For "-0.25" the loop ends with digits_value 25, count 3 and after_point 2, giving 25 / 100 and
  // then the minus sign. Leading zeros are counted as digits. A very long spelling can wrap
  // digits_value, but past 15 digits that value is not used.
  int count = 0, after_point = 0;
  bool point = false;
  for (const char* c = digits; c != q; ++c) {
    if (*c == '.') {
      point = true;
      continue;
    }
    digits_value = digits_value * 10 + static_cast<std::uint64_t>(*c - '0');
    ++count;
    if (point) ++after_point;
  }
  double value = 0.0;
  if (count <= 15) {
    static constexpr std::array<double, 16> kPowers = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    value = static_cast<double>(digits_value) / kPowers[static_cast<std::size_t>(after_point)];
    // The sign is applied last so that "-0" keeps its negative zero.
    if (*s == '-') value = -value;
  } else if (std::from_chars(s, q, value).ptr != q) {
    return false;
  }
  out = static_cast<float>(value);
  p = q;
  return true;
}

void style_skip_blank(const char*& p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
}

// One plain number at the cursor.
bool style_fast_one(ron::Reader& r, float& out) {
  // The scan runs on a copy of the cursor, and the reader moves only once the number has been
  // accepted.
  const char* p = r.cursor();
  const char* end = r.text().data() + r.text().size();
  if (!style_scan_number(p, end, out)) return false;
  r.reset_to(p);
  return true;
}

// Exactly four plain numbers in parentheses or square brackets.
bool style_fast_four(ron::Reader& r, std::array<float, 4>& out) {
  const char* p = r.cursor();
  const char* end = r.text().data() + r.text().size();
  if (p == end || (*p != '(' && *p != '[')) return false;
  const char close = *p == '(' ? ')' : ']';
  ++p;
  for (std::size_t i = 0; i < 4; ++i) {
    style_skip_blank(p, end);
    // Failing at any item leaves the reader at the opening bracket, though out may already hold
    // the earlier numbers. The caller's slower read then starts again from that bracket.
    if (!style_scan_number(p, end, out[i])) return false;
    style_skip_blank(p, end);
    if (i < 3) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  // One trailing comma is allowed, as in "(1, 2, 3, 4,)"; a fifth number then fails the check for
  // the closing bracket.
  if (p != end && *p == ',') ++p;
  style_skip_blank(p, end);
  if (p == end || *p != close) return false;
  // The group takes a level of nesting, as it does read the long way.
  if (!r.enter()) return false;
  r.leave();
  r.reset_to(p + 1);
  return true;
}

// implicit_some lets an optional field be written as a bare value, without Some(...) around it.
constexpr ron::ReadOptions kStyleReadOptions{ron::kDefaultRecursionLimit, ron::implicit_some};

}  // namespace

// Accepts a quoted token name or four numbers. The value is reset first so that a reused ColorRef
// keeps no token or colour from before. The tree is built only when the text is neither a quoted
// name nor four plain numbers.
bool ron_read(ron::Reader& r, ColorRef& v) {
  if (!r.skip_ws()) return false;
  v = ColorRef{};
  if (r.peek() == '"') return r.read_string(v.token.emplace());
  if (style_fast_four(r, v.rgba)) return true;
  ron::Value value;
  if (!style_buffered_value(r, value)) return false;
  // A string that does not open with a quote character, such as a RON raw string, gets past the
  // first check and is picked up here.
  if (value.kind == ron::Value::Kind::String) {
    v.token = std::move(value.text);
    return true;
  }
  if (style_value_four(value, v.rgba)) return true;
  return style_no_match(r, "a colour (four numbers: red, green, blue, alpha) or a colour token's name in quotes");
}
void ron_write(ron::Writer& w, const ColorRef& v) { style_write_token_or(w, v.token, v.rgba); }

// Works like the colour reader, with a single number in place of the four.
bool ron_read(ron::Reader& r, NumRef& v) {
  if (!r.skip_ws()) return false;
  v = NumRef{};
  if (r.peek() == '"') return r.read_string(v.token.emplace());
  if (style_fast_one(r, v.value)) return true;
  ron::Value value;
  if (!style_buffered_value(r, value)) return false;
  if (value.kind == ron::Value::Kind::String) {
    v.token = std::move(value.text);
    return true;
  }
  if (value.is_number()) {
    v.value = static_cast<float>(value.number);
    return true;
  }
  return style_no_match(r, "a number or a number token's name in quotes");
}
void ron_write(ron::Writer& w, const NumRef& v) {
  if (v.token) return w.write_string(*v.token);
  w.write_f32(v.value);
}

// Accepts a token name, one radius for all corners, or four radii. The single number is tried
// first; an opening bracket makes that attempt fail at once without moving the reader.
bool ron_read(ron::Reader& r, CornerRef& v) {
  if (!r.skip_ws()) return false;
  v = CornerRef{};
  if (r.peek() == '"') return r.read_string(v.token.emplace());
  if (style_fast_one(r, v.radii[0])) {
    // One number is spread over the corners, so 8 becomes 8, 8, 8, 8.
    v.radii = {v.radii[0], v.radii[0], v.radii[0], v.radii[0]};
    return true;
  }
  if (style_fast_four(r, v.radii)) return true;
  ron::Value value;
  if (!style_buffered_value(r, value)) return false;
  if (value.kind == ron::Value::Kind::String) {
    v.token = std::move(value.text);
    return true;
  }
  // The second form is a whole one-or-four; its own failure is not shown.
  if (style_value_one_or_four(value, v.radii)) return true;
  return style_no_match(r, "a corner radius (one number or four) or a radius token's name in quotes");
}
// The short form is not remembered: a radius read as one number is written back as four.
void ron_write(ron::Writer& w, const CornerRef& v) { style_write_token_or(w, v.token, v.radii); }

// Maps progress t, meant to run from 0 to 1, onto a curve that starts at 0 and ends at 1. t is not
// clamped, so the caller has to keep it in range.
float ease_value(Ease ease, float t) {
  switch (ease) {
    case Ease::Linear: return t;
    case Ease::OutCubic: {
      const float u = 1.0f - t;
      return 1.0f - u * u * u;
    }
    case Ease::InCubic: return t * t * t;
    case Ease::InOutCubic: {
      // The two halves meet at t = 0.5, where both formulas give 0.5.
      if (t < 0.5f) return 4.0f * t * t * t;
      const float u = 2.0f - 2.0f * t;
      return 1.0f - u * u * u / 2.0f;
    }
    case Ease::OutQuad: {
      const float u = 1.0f - t;
      return 1.0f - u * u;
    }
    case Ease::InQuad: return t * t;
    case Ease::OutBack: {
      const float u = t - 1.0f;
      // This curve overshoots before settling: t = 0.5 already gives about 1.088.
      return 1.0f + 2.70158f * u * u * u + 1.70158f * u * u;
    }
    case Ease::OutElastic:
      // The ends are returned as they are because the formula only comes near them; at t = 1 it
      // would give about 1.0005.
      if (t == 0.0f || t == 1.0f) return t;
      return std::exp2(-10.0f * t) * std::sin((10.0f * t - 0.75f) * 2.0943952f) + 1.0f;
  }
  return t;
}

// The two _doc readers keep the RON reader's own error type; read_ui_style and read_ui_tokens wrap
// them and convert the error to the core one.
vx_ron::Result<StyleSheet> read_ui_style_doc(std::string_view text) {
  return ron::from_str<StyleSheet>(text, kStyleReadOptions);
}
vx_ron::Result<Tokens> read_ui_tokens_doc(std::string_view text) {
  return ron::from_str<Tokens>(text, kStyleReadOptions);
}

vexmora_core::Result<StyleSheet> read_ui_style(std::string_view text) {
  auto sheet = read_ui_style_doc(text);
  if (!sheet) return std::unexpected(sheet.error().to_core());
  return std::move(*sheet);
}

vexmora_core::Result<Tokens> read_ui_tokens(std::string_view text) {
  auto tokens = read_ui_tokens_doc(text);
  if (!tokens) return std::unexpected(tokens.error().to_core());
  return std::move(*tokens);
}

// On a shared name the incoming token wins, and names found only in into are kept. from is taken
// by value, so its font strings can be moved out.
void merge_tokens(Tokens& into, Tokens from) {
  for (auto& [k, v] : from.colors) into.colors.insert_or_assign(k, v);
  for (auto& [k, v] : from.spacing) into.spacing.insert_or_assign(k, v);
  for (auto& [k, v] : from.radii) into.radii.insert_or_assign(k, v);
  for (auto& [k, v] : from.text) into.text.insert_or_assign(k, v);
  for (auto& [k, v] : from.fonts) into.fonts.insert_or_assign(k, std::move(v));
}

// The view points into the stored text and stays good only while that text is held. Each text sits
// behind its own pointer, so growing texts_ does not move the bytes.
std::string_view StyleSheet::name_of(const Entry& e) const {
  return std::string_view(texts_[e.text]->bytes).substr(e.name_at, e.name_size);
}

// The binary search relies on entries_ being sorted by name with no repeats, which both the reader
// and the merge maintain.
const StyleSheet::Entry* StyleSheet::entry_of(std::string_view name) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [this](const Entry& e, std::string_view n) { return name_of(e) < n; });
  return it != entries_.end() && name_of(*it) == name ? &*it : nullptr;
}

// All three go together: entries hold indexes into texts_, and read_ is keyed by positions in
// entries_.
void StyleSheet::clear() {
  texts_.clear();
  entries_.clear();
  read_.clear();
}

bool StyleSheet::contains(std::string_view name) const { return entry_of(name) != nullptr; }

const Style* StyleSheet::find(std::string_view name) const {
  const Entry* e = entry_of(name);
  if (e == nullptr) return nullptr;
  const auto at = static_cast<std::uint32_t>(e - entries_.data());
  // The cache is filled even though the call is const. Each style has its own allocation, so a
  // returned pointer outlives later lookups, but not a clear or a merge.
  auto& slot = read_[at];
  if (!slot) {
    // The text was read whole once already, so reading it again cannot fail;
    // it reads under the extensions its document switched on.
    const Text& text = *texts_[e->text];
    ron::Reader r(std::string_view(text.bytes).substr(e->style_at, e->style_size), kStyleReadOptions.recursion_limit);
    r.set_extensions(text.extensions);
    slot = std::make_unique<Style>();
    // Should the read fail all the same, a default style is stored, so a held name still gives a
    // non-null result.
    if (!(ron::detail::read_new(r, *slot) && r.expect_end())) *slot = Style{};
  }
  return slot.get();
}

// Meant for names known to be in the sheet; where a name may be absent, find reports it with a
// null.
const Style& StyleSheet::at(std::string_view name) const {
  const Style* style = find(name);
  VEXMORA_ENSURE(style != nullptr, "a style looked up by a name its sheet does not hold");
  return *style;
}

// The names come out in sorted order, as views into the sheet's texts rather than copies.
std::vector<std::string_view> StyleSheet::names() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(name_of(e));
  return out;
}

// This is an estimate. It counts the full text buffers, including the bytes of replaced styles,
// but not the heap memory that a parsed Style may own.
std::size_t StyleSheet::bytes_held() const {
  std::size_t bytes = sizeof(*this) + texts_.capacity() * sizeof(texts_[0]) + entries_.capacity() * sizeof(Entry);
  for (const auto& t : texts_) bytes += sizeof(Text) + t->bytes.capacity();
  // A read record, its map node and the node's slot in the bucket list.
  bytes += read_.size() * (sizeof(Style) + 4 * sizeof(void*)) + read_.bucket_count() * sizeof(void*);
  return bytes;
}

bool ron_read(ron::Reader& r, StyleSheet& v) {
  // The map form of the reader's own maps: the same errors at the same
  // places, and a later entry of a name replaces the earlier one.
  v.clear();
  // Text and entries are gathered locally and handed to v only at the end, so a failed read leaves
  // v empty.
  auto text = std::make_shared<StyleSheet::Text>();
  text->extensions = r.extensions();
  std::vector<StyleSheet::Entry> read_order;
  if (!ron::detail::seq_begin(r, '{')) return false;
  bool had_comma = false;
  std::string key;
  // Each style is parsed in full so that errors surface now, but the result is thrown away and
  // only its source text is kept. One scratch object serves the whole map.
  auto scratch = std::make_unique<Style>();
  for (std::size_t n = 0;; ++n) {
    const int s = ron::detail::seq_next(r, '}', n, had_comma);
    if (s < 0) return false;
    if (s == 0) break;
    key.clear();
    if (!ron::detail::read_new(r, key)) return false;
    r.leave();
    if (!r.expect_colon() || !r.enter()) return false;
    // Blanks are skipped before the start is marked, so the saved slice begins at the style's
    // first character.
    if (!r.skip_ws()) return false;
    const char* start = r.cursor();
    *scratch = Style{};
    if (!ron::detail::read_new(r, *scratch)) return false;
    // The slice has to be cut before seq_after runs, since that call may move the cursor beyond
    // the style.
    const std::string_view style_text(start, static_cast<std::size_t>(r.cursor() - start));
    if (!ron::detail::seq_after(r, had_comma)) return false;
    StyleSheet::Entry e;
    // Offsets are stored rather than views because the buffer may move as it grows. For a first
    // entry named "btn" with a 10-byte style, the name is at 0, the style at 3, and the next name
    // at 13.
    e.name_at = static_cast<std::uint32_t>(text->bytes.size());
    e.name_size = static_cast<std::uint32_t>(key.size());
    text->bytes += key;
    e.style_at = static_cast<std::uint32_t>(text->bytes.size());
    e.style_size = static_cast<std::uint32_t>(style_text.size());
    text->bytes += style_text;
    read_order.push_back(e);
  }
  // Shrinking may move the buffer, so it must come before the view used for sorting is taken.
  text->bytes.shrink_to_fit();
  const std::string_view bytes(text->bytes);
  const auto name = [&](const StyleSheet::Entry& e) { return bytes.substr(e.name_at, e.name_size); };
  // By name; of the entries of one name the last read is kept.
  std::stable_sort(read_order.begin(), read_order.end(),
                   [&](const StyleSheet::Entry& a, const StyleSheet::Entry& b) { return name(a) < name(b); });
  v.entries_.reserve(read_order.size());
  for (std::size_t i = 0; i < read_order.size(); ++i) {
    // Reading a, b, a sorts to a, a, b with the two a entries still in reading order; the first is
    // skipped and the later one kept. The skipped entry's bytes stay in the text.
    if (i + 1 < read_order.size() && name(read_order[i]) == name(read_order[i + 1])) continue;
    v.entries_.push_back(read_order[i]);
  }
  v.entries_.shrink_to_fit();
  v.texts_.push_back(std::move(text));
  return true;
}

void ron_write(ron::Writer& w, const StyleSheet& v) {
  w.begin_map();
  for (const StyleSheet::Entry& e : v.entries_) {
    w.map_key();
    w.write_string(v.name_of(e));
    w.map_value();
    // Writing goes through find, so it parses each style not yet read and leaves the whole sheet
    // cached.
    ron::Codec<Style>::write(w, *v.find(v.name_of(e)));
  }
  w.end_map();
}

// Joins two name-sorted lists in one pass. An incoming style takes the place of a held one of the
// same name, and the names replaced are returned in sorted order.
std::vector<std::string> merge_style_sheet(StyleSheet& into, StyleSheet sheet) {
  std::vector<std::string> replaced;
  // Must be taken before the incoming texts are appended. If into holds 2 texts, incoming text 0
  // becomes text 2.
  const auto shift = static_cast<std::uint32_t>(into.texts_.size());
  for (auto& t : sheet.texts_) into.texts_.push_back(std::move(t));
  std::vector<StyleSheet::Entry> merged;
  merged.reserve(into.entries_.size() + sheet.entries_.size());
  std::size_t a = 0, b = 0;
  while (a < into.entries_.size() || b < sheet.entries_.size()) {
    if (b == sheet.entries_.size()) {
      merged.push_back(into.entries_[a++]);
      continue;
    }
    StyleSheet::Entry incoming = sheet.entries_[b];
    incoming.text += shift;
    if (a == into.entries_.size()) {
      merged.push_back(incoming);
      ++b;
      continue;
    }
    // The incoming name can be looked up through into because its text has been moved there and
    // its index shifted.
    const std::string_view held = into.name_of(into.entries_[a]), given = into.name_of(incoming);
    if (held < given) {
      merged.push_back(into.entries_[a++]);
    } else {
      if (held == given) {
        replaced.emplace_back(held);
        // Stepping past the held entry as well leaves a single entry for the name, the incoming
        // one.
        ++a;
      }
      merged.push_back(incoming);
      ++b;
    }
  }
  into.entries_ = std::move(merged);
  // Entry positions have changed, so the cached styles would answer for the wrong names. Pointers
  // given out earlier by find end here.
  into.read_.clear();
  return replaced;
}

// An unknown token gives a fixed stand-out colour instead of an error, so resolving cannot fail.
Color resolve_color(const ColorRef& ref, const Tokens& tokens) {
  if (!ref.token) return ref.rgba;
  const auto it = tokens.colors.find(*ref.token);
  return it != tokens.colors.end() ? it->second : kMissingTokenColor;
}

// The caller passes the table to search, so one function serves any of the number tables. An
// unknown token gives 0.
float resolve_number(const NumRef& ref, const std::map<std::string, float, std::less<>>& table) {
  if (!ref.token) return ref.value;
  const auto it = table.find(*ref.token);
  return it != table.end() ? it->second : 0.0f;
}

// A radius token names a single number, used for all four corners; four different radii can only
// be given directly.
std::array<float, 4> resolve_corners(const CornerRef& ref, const Tokens& tokens) {
  if (!ref.token) return ref.radii;
  const auto it = tokens.radii.find(*ref.token);
  const float r = it != tokens.radii.end() ? it->second : 0.0f;
  return {r, r, r, r};
}

// The token table is asked first, so a token wins even if its name has a dot in it. Failing that,
// a name with a dot is returned unchanged, and one without gives an empty string.
std::string resolve_font(std::string_view font, const Tokens& tokens) {
  if (const auto it = tokens.fonts.find(font); it != tokens.fonts.end()) return it->second;
  if (font.find('.') != std::string_view::npos) return std::string(font);
  return {};
}

}  // namespace vexmora_ui

// The one copy of the readers and writers of the records declared in style.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_ui::StyleShadow);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::StyleGlow);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::StyleStroke);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::StyleTextShadow);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::StyleGradient);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::StyleBlock);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::Transition);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::Style);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::Tokens);

/*
 * Turns a text spec into display lines and measures the block they fill, using widths from the
 * caller's measure function. Text is cased first, then wrapped or split at newlines, cut to the
 * line limit and measured. Wrapping, mapping and shortening work on decoded characters, so no
 * UTF-8 sequence is cut in two. TextBlockSizes keeps recent sizes to spare repeated measuring, and
 * map_line_chars leads from displayed characters back to the source.
 */
#include "vexmora_ui/text_lines.hpp"

#include <algorithm>
#include <bit>

#include "vexmora_core/text.hpp"
#include "vexmora_ui_chars.hpp"

namespace vexmora_ui {

namespace text = vexmora_core::text;

std::string apply_text_case(std::string_view source, Case text_case) {
  switch (text_case) {
    case Case::AsIs:
      return std::string(source);
    case Case::Upper:
      return text::unicode_upper(source);
    case Case::Lower:
      return text::unicode_lower(source);
    // Only white space starts a new word, so "o'neil-smith" becomes "O'neil-smith". The rest of
    // each word is lowered, even if the source had capitals there.
    case Case::Title: {
      std::string out;
      out.reserve(source.size());
      bool word_start = true;
      for (char32_t c : decode_chars(source)) {
        if (text::is_white_space(c)) {
          text::append_utf8(out, c);
          word_start = true;
        } else {
          if (word_start) {
            text::append_upper(out, c);
          } else {
            text::append_lower(out, c);
          }
          word_start = false;
        }
      }
      return out;
    }
  }
  return std::string(source);
}

// Counts code points, not bytes or visible glyphs: a letter followed by a combining accent counts
// as two.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += text::decode_utf8(s, i).length) ++n;
  return n;
}

// Tracking is added after each character, the last one included: three characters with a tracking
// of 2 gain 6.
float run_width(MeasureFn measure, std::string_view run, float tracking) {
  return measure(run) + tracking * static_cast<float>(char_count(run));
}

namespace {

std::u32string_view trim_end_chars(std::u32string_view s) {
  while (!s.empty() && text::is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

std::u32string_view trim_start_chars(std::u32string_view s) {
  while (!s.empty() && text::is_white_space(s.front())) s.remove_prefix(1);
  return s;
}

void wrap_paragraph(std::u32string_view para, float max_width, MeasureFn measure, std::vector<std::string>& lines) {
  auto width_of = [&](std::u32string_view s) { return measure(encode_chars(s)); };
  // A limit that is zero, negative or not a number means no wrapping. A paragraph that fits is
  // kept whole, including its trailing spaces.
  if (!(max_width > 0.0f) || width_of(para) <= max_width) {
    lines.push_back(encode_chars(para));
    return;
  }
  std::u32string current;
  std::size_t seg_start = 0;
  auto take_segment = [&](std::u32string_view segment) {
    std::u32string candidate = current;
    candidate.append(segment);
    // Each segment ends with its white space, which is trimmed before measuring so that a trailing
    // space cannot push a word down. The check for an empty line accepts a too wide first word
    // instead of emitting a blank line before it.
    if (!current.empty() && width_of(trim_end_chars(candidate)) > max_width) {
      lines.push_back(encode_chars(trim_end_chars(current)));
      current = std::u32string(trim_start_chars(segment));
    } else {
      current = std::move(candidate);
    }
  };
  for (std::size_t i = 0; i < para.size(); ++i) {
    if (text::is_white_space(para[i])) {
      take_segment(para.substr(seg_start, i + 1 - seg_start));
      seg_start = i + 1;
    }
  }
  if (seg_start < para.size()) take_segment(para.substr(seg_start));
  const std::u32string_view last = trim_end_chars(current);
  if (last.size() >= 2 && width_of(last) > max_width) {
    std::u32string chunk;
    for (char32_t c : last) {
      std::u32string wider = chunk;
      wider.push_back(c);
      // At least one character goes on each line, so the loop advances even when the limit is
      // narrower than one character. With characters 10 wide and a limit of 25, "abcde" gives
      // "ab", "cd" and "e".
      if (!chunk.empty() && width_of(wider) > max_width) {
        lines.push_back(encode_chars(chunk));
        chunk.assign(1, c);
      } else {
        chunk = std::move(wider);
      }
    }
    if (!chunk.empty()) lines.push_back(encode_chars(chunk));
  } else {
    lines.push_back(encode_chars(last));
  }
}

// Never returns an empty list: an empty string gives one empty line, and "a\n" gives "a" and an
// empty line.
std::vector<std::string> split_newlines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

std::vector<std::string> wrap_text_lines(std::string_view source, float max_width, MeasureFn measure) {
  std::vector<std::string> lines;
  const std::u32string chars = decode_chars(source);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = chars.find(U'\n', start);
    const std::u32string_view all(chars);
    if (nl == std::u32string::npos) {
      wrap_paragraph(all.substr(start), max_width, measure, lines);
      return lines;
    }
    wrap_paragraph(all.substr(start, nl - start), max_width, measure, lines);
    start = nl + 1;
  }
}

std::array<float, 2> layout_text_lines(const TextSpec& spec, int mode, float max_width, MeasureFn measure,
                                       float line_size) {
  const std::string shown = apply_text_case(spec.text, spec.text_case);
  const float tracking = spec.tracking;
  auto tracked = [&](std::string_view run) { return run_width(measure, run, tracking); };
  // Wrapping uses the tracked width, the same one the lines are measured with below, so breaks and
  // reported width agree.
  std::vector<std::string> lines =
      mode == 1 && spec.wrap ? wrap_text_lines(shown, max_width, MeasureFn(tracked)) : split_newlines(shown);
  // Zero means no limit. Lines cut here no longer count towards the width.
  if (spec.max_lines != 0 && lines.size() > spec.max_lines) lines.resize(spec.max_lines);
  float width = 0.0f;
  for (const std::string& line : lines) width = std::max(width, tracked(line));
  const float spacing = spec.line_height > 0.0f ? spec.line_height : 1.15f;
  const std::size_t n = std::max<std::size_t>(lines.size(), 1);
  // The first line takes line_size and each further one line_size times the spacing: three lines
  // of 20 at 1.15 give 20 + 2 * 20 * 1.15 = 66. Empty text still has the height of one line.
  return {width, line_size + static_cast<float>(n - 1) * line_size * spacing};
}

std::array<float, 2> TextBlockSizes::layout(const TextSpec& spec, int mode, float max_width, MeasureFn measure,
                                            float line_size, std::uint64_t measure_id) {
  // Short texts are laid out directly, and so are those larger than the whole byte budget, which
  // could never be kept.
  if (spec.text.size() < kMinText || spec.text.size() > kMaxBytes)
    return layout_text_lines(spec, mode, max_width, measure, line_size);
  const bool wrapped = mode == 1 && spec.wrap;
  auto same = [&](const Kept& k) {
    // Compared bit for bit: a NaN setting still finds its own entry.
    auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    // The width limit counts only for wrapped text, as other layouts ignore it. The measure
    // function itself is not compared, so the caller must pass a different measure_id whenever
    // widths would change.
    return k.text_case == spec.text_case && k.wrapped == wrapped &&
           (!wrapped || bits(k.max_width) == bits(max_width)) && k.max_lines == spec.max_lines &&
           bits(k.tracking) == bits(spec.tracking) && bits(k.line_height) == bits(spec.line_height) &&
           bits(k.line_size) == bits(line_size) && k.measure_id == measure_id && k.text == spec.text;
  };
  ++uses_;
  for (Kept& k : kept_)
    if (same(k)) {
      k.last_used = uses_;
      return k.size;
    }
  const std::array<float, 2> size = layout_text_lines(spec, mode, max_width, measure, line_size);
  std::size_t bytes = spec.text.size();
  for (const Kept& k : kept_) bytes += k.text.size();
  // Drops the least recently used entries until both limits hold. bytes already includes the new
  // text, which fits the budget by itself, so emptying the list is always enough.
  while (!kept_.empty() && (kept_.size() >= kMaxTexts || bytes > kMaxBytes)) {
    const auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                         [](const Kept& a, const Kept& b) { return a.last_used < b.last_used; });
    bytes -= oldest->text.size();
    kept_.erase(oldest);
  }
  kept_.push_back({spec.text, spec.text_case, wrapped, max_width, spec.max_lines, spec.tracking, spec.line_height,
                   line_size, measure_id, size, uses_});
  return size;
}

std::vector<std::vector<CharMap>> map_line_chars(std::string_view source, std::span<const std::string> lines) {
  const std::u32string src = decode_chars(source);
  std::vector<std::vector<CharMap>> maps;
  maps.reserve(lines.size());
  // Carries on from line to line, so a repeated word maps to its next occurrence and not to the
  // first.
  std::size_t cursor = 0;
  for (const std::string& line : lines) {
    std::vector<CharMap>& map = maps.emplace_back();
    for (char32_t c : decode_chars(line)) {
      std::size_t at = cursor;
      for (;;) {
        if (at >= src.size()) {
          map.push_back({false, src.size()});
          cursor = src.size();
          break;
        }
        if (src[at] == c) {
          map.push_back({true, at});
          cursor = at + 1;
          break;
        }
        // Skips white space that wrapping removed: with the source "ab cd" and the lines "ab" and
        // "cd", the c passes over index 2 and maps to 3.
        if (text::is_white_space(src[at])) {
          ++at;
          continue;
        }
        // The character is not in the source at this point. The cursor stays put, so an added
        // ellipsis uses up no source character.
        map.push_back({false, at});
        break;
      }
    }
  }
  return maps;
}

std::string ellipsize_line(std::string_view line, float max_width, MeasureFn measure) {
  if (!(max_width > 0.0f) || measure(line) <= max_width) return std::string(line);
  std::string prefix;
  for (char32_t c : decode_chars(line)) {
    std::string trial = prefix;
    text::append_utf8(trial, c);
    // Measured with the ellipsis attached, as it needs room too. With each character 10 wide and a
    // limit of 35, "abcdef" becomes "ab" plus the ellipsis. If not even one character fits, the
    // ellipsis is returned alone.
    std::string with_ellipsis = trial + "\u2026";
    if (measure(with_ellipsis) > max_width) break;
    prefix = std::move(trial);
  }
  return prefix + "\u2026";
}

}  // namespace vexmora_ui

/*
 * Applies one editing command to a field's text and selection, and finds the caret position under
 * a pointer. Positions are character indices, so the UTF-8 text is decoded first and encoded again
 * only after a change. `field_edit` returns true only when it wrote `value`; commands that merely
 * move the caret return false although they update `fc`.
 */
#include "vexmora_ui/field.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vexmora_core/text.hpp"
#include "vexmora_ui_chars.hpp"

namespace vexmora_ui {

namespace text = vexmora_core::text;

// Steps back over white space, then over the word before it. In "ab cd" followed by two spaces,
// index 7 goes to 5 and then to 3. An index past the end counts as the end.
std::uint64_t word_start_before(std::string_view source, std::uint64_t index) {
  const std::u32string chars = decode_chars(source);
  std::uint64_t i = std::min<std::uint64_t>(index, chars.size());
  while (i > 0 && text::is_white_space(chars[i - 1])) --i;
  while (i > 0 && !text::is_white_space(chars[i - 1])) --i;
  return i;
}

namespace {

std::u32string filter_typed(std::string_view typed, const FieldSpec& field) {
  std::u32string out;
  for (char32_t c : decode_chars(typed)) {
    // Control characters are dropped, so a pasted newline or tab never enters the field.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // Each character is judged alone; their order isn't checked.
    if (field.numeric && !((c >= U'0' && c <= U'9') || c == U'-' || c == U'.')) continue;
    if (field.upper) {
      if (c < 0x80) {
        out.push_back(static_cast<char32_t>(text::ascii_upper(static_cast<char>(c))));
      } else {
        // An upper-case mapping may yield several characters, so it goes through a string and is
        // decoded again.
        std::string mapped;
        text::append_upper(mapped, c);
        out += decode_chars(mapped);
      }
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool field_edit(std::string& value, FieldCaret& fc, const EditCommand& command, bool shift, const FieldSpec& field) {
  using Kind = EditCommand::Kind;
  std::u32string chars = decode_chars(value);
  const std::uint64_t count = chars.size();
  // The text may have become shorter since the caret was stored; the index arithmetic below relies
  // on both ends lying within it.
  fc.caret = std::min(fc.caret, count);
  fc.anchor = std::min(fc.anchor, count);
  const std::uint64_t start = std::min(fc.caret, fc.anchor);
  const std::uint64_t end = std::max(fc.caret, fc.anchor);
  auto move_to = [&](std::uint64_t target) {
    fc.caret = target;
    // With shift the anchor stays behind, which extends the selection.
    if (!shift) fc.anchor = target;
  };
  switch (command.kind) {
    case Kind::Insert: {
      std::u32string typed = filter_typed(command.text, field);
      if (typed.empty()) return false;
      const std::u32string_view all(chars);
      auto build = [&](std::u32string_view insert) {
        std::u32string out(all.substr(0, start));
        out.append(insert);
        out.append(all.substr(end));
        return out;
      };
      std::u32string next = build(typed);
      if (field.max_len != 0 && next.size() > field.max_len) {
        const std::uint64_t outside = count - (end - start);
        // The selection is about to go, so only the characters outside it count. With a limit of
        // 10, 8 characters and 2 of them selected, 6 remain and 4 of the typed ones fit. The
        // comparison keeps the unsigned subtraction from wrapping when the text is already over
        // the limit.
        const std::uint64_t room = field.max_len > outside ? field.max_len - outside : 0;
        typed.resize(std::min<std::uint64_t>(room, typed.size()));
        next = build(typed);
      }
      // Typing over a selection with the same text is no change and leaves the selection standing.
      if (next == chars) return false;
      value = encode_chars(next);
      fc.caret = fc.anchor = start + typed.size();
      return true;
    }
    case Kind::DeleteBack:
    case Kind::DeleteWordBack:
    case Kind::DeleteForward: {
      std::uint64_t from = start;
      std::uint64_t to = end;
      // With a selection all three commands delete just that; only without one does the kind
      // decide the range.
      if (start == end) {
        if (command.kind == Kind::DeleteBack) {
          from = fc.caret > 0 ? fc.caret - 1 : 0;
          to = fc.caret;
        } else if (command.kind == Kind::DeleteWordBack) {
          from = word_start_before(value, fc.caret);
          to = fc.caret;
        } else {
          from = fc.caret;
          to = std::min(fc.caret + 1, count);
        }
      }
      // Nothing lies before the start or after the end of the text.
      if (from >= to) return false;
      chars.erase(from, to - from);
      value = encode_chars(chars);
      fc.caret = fc.anchor = from;
      return true;
    }
    case Kind::Left:
    case Kind::Right: {
      const bool left = command.kind == Kind::Left;
      const std::uint64_t target = left ? (fc.caret > 0 ? fc.caret - 1 : 0) : std::min(fc.caret + 1, count);
      if (shift) {
        fc.caret = target;
      } else if (start == end) {
        fc.caret = fc.anchor = target;
      } else {
        // Without shift, a selection collapses to its edge instead of moving by one: with anchor 2
        // and caret 5, Left gives 2 and Right gives 5.
        fc.caret = fc.anchor = left ? start : end;
      }
      return false;
    }
    case Kind::WordLeft:
      move_to(word_start_before(value, fc.caret));
      return false;
    case Kind::WordRight: {
      // Skips white space first and stops at the end of the next word: in "ab cd", 2 goes to 5.
      std::uint64_t i = fc.caret;
      while (i < count && text::is_white_space(chars[i])) ++i;
      while (i < count && !text::is_white_space(chars[i])) ++i;
      move_to(i);
      return false;
    }
    case Kind::Home:
      move_to(0);
      return false;
    case Kind::End:
      move_to(count);
      return false;
    case Kind::SelectAll:
      fc.caret = count;
      fc.anchor = 0;
      return false;
    case Kind::Copy:
    case Kind::Cut:
      return false;
  }
  return false;
}

std::uint64_t caret_from_pointer(std::string_view shown, float left, float elem_x, float /*elem_y*/, float elem_w,
                                 float /*elem_h*/, bool holds_caret, std::uint64_t caret, float pointer_x,
                                 float margin, MeasureFn measure) {
  const std::u32string chars = decode_chars(shown);
  float scroll = 0.0f;
  if (holds_caret) {
    const std::uint64_t c = std::min<std::uint64_t>(caret, chars.size());
    const float before = measure(encode_chars(std::u32string_view(chars).substr(0, c)));
    const float overflow = before + left - (elem_x + elem_w - margin);
    const float maximum = std::max(2 * margin + measure(shown) - elem_w, 0.0f);
    // Text whose caret would pass the right margin is shifted left. With `left` 8, width 100 at x
    // 0, margin 8 and 120 before the caret, the overflow is 36 and `scroll` is -36, provided the
    // maximum allows it.
    scroll = overflow <= 0.0f ? 0.0f : -std::min(overflow, maximum);
  }
  const float target = pointer_x - left - scroll;
  std::uint64_t best = 0;
  float best_distance = std::numeric_limits<float>::infinity();
  std::string prefix;
  // Tries every caret position, including the one after the last character, measuring the whole
  // prefix each time. On a tie the earlier position wins, and empty text gives 0.
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i > 0) text::append_utf8(prefix, chars[i - 1]);
    const float distance = std::fabs(measure(prefix) - target);
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace vexmora_ui

#pragma once
// Editing the text of a focused UI text field. Positions are character
// indices (code points).
#include <cstdint>
#include <string>
#include <string_view>

#include "vexmora_scene/ui_image.hpp"
#include "vexmora_ui/text_lines.hpp"

namespace vexmora_ui {

struct FieldCaret {
  std::uint64_t caret = 0;   // the end that moves
  std::uint64_t anchor = 0;  // where a selection began
  bool operator==(const FieldCaret&) const = default;
};

/// The commands, numbered as the input layer's text-edit commands
/// (Backspace is `DeleteBack`, BackspaceWord `DeleteWordBack`, Delete
/// `DeleteForward`, and the rest by name), with `Insert` after them.
struct EditCommand {
  enum class Kind : std::uint8_t {
    DeleteBack,
    DeleteWordBack,
    DeleteForward,
    Left,
    Right,
    WordLeft,
    WordRight,
    Home,
    End,
    SelectAll,
    Copy,
    Cut,
    Insert,
  };
  Kind kind = Kind::Insert;
  std::string text;  // Insert only
};

/// Applies one command; true when the text changed. `Copy` and `Cut` are
/// the caller's and change nothing here.
bool field_edit(std::string& text, FieldCaret& caret, const EditCommand& command, bool shift, const FieldSpec& field);

/// The start of the word before `index`.
std::uint64_t word_start_before(std::string_view text, std::uint64_t index);

/// The caret index nearest to the pointer's x.
std::uint64_t caret_from_pointer(std::string_view shown, float left, float elem_x, float elem_y, float elem_w,
                                 float elem_h, bool holds_caret, std::uint64_t caret, float pointer_x, float margin,
                                 MeasureFn measure);

}  // namespace vexmora_ui

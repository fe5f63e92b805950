#pragma once
// The RON writer. By default it writes the pretty layout of the project's
// documents: no record names, one field per line with a comma after every
// field, four spaces of indentation per level, CR LF line breaks, a space after
// each colon, tuples on one line with ", " between members, whole floats with
// ".0", optional values inside `Some`, variants by bare name.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx_ron {

struct WriterConfig {
  bool pretty = true;
  std::string_view new_line = "\r\n";
  std::string_view indentor = "    ";
  bool struct_names = false;
  /// Writes `#![enable(implicit_some)]` first and optional values bare.
  bool implicit_some = false;
  /// Records, lists, maps and tuples nested deeper than this fail the write.
  std::uint32_t recursion_limit = 128;
};

class Writer {
 public:
  explicit Writer(WriterConfig config = {});

  const WriterConfig& config() const { return config_; }
  std::string& output() { return out_; }
  std::string take() { return std::move(out_); }
  /// Whether the nesting went deeper than the settings allow; the text is then unusable.
  bool failed() const { return failed_; }

  // --- scalars -------------------------------------------------------------
  void write_f32(float v);
  void write_f64(double v);
  void write_unsigned(std::uint64_t v);
  void write_signed(std::int64_t v);
  void write_bool(bool v) { out_ += v ? "true" : "false"; }
  void write_string(std::string_view v);
  /// A character literal: the character itself between single quotes, a
  /// backslash before a single quote or a backslash.
  void write_char(char32_t c);
  /// A bare identifier (variant name, `None`), raw form when needed.
  void write_ident(std::string_view name);

  // --- records ------------------------------------------------------------
  /// Record name (when the settings ask for it) and "(".
  void begin_struct(std::string_view name);
  /// The "(" of the named fields of a variant.
  void begin_fields() { open('(', Frame::Struct); }
  /// Starts one field: line break and indentation, the key, ":" and a space.
  void field(std::string_view key);
  void end_struct() { close(')'); }

  // --- sequences ----------------------------------------------------------
  void begin_list() { open('[', Frame::List); }
  void element() { item(); }
  void end_list() { close(']'); }
  void begin_map() { open('{', Frame::Map); }
  /// Starts an entry; write the key next, then call `map_value`.
  void map_key() { item(); }
  void map_value() { out_ += config_.pretty ? ": " : ":"; }
  void end_map() { close('}'); }
  void begin_tuple() { open('(', Frame::Tuple); }
  void tuple_element() { item(); }
  void end_tuple() { close(')'); }

  // --- optional values and variants -----------------------------------------
  void write_none() { out_ += "None"; }
  void begin_some();
  void end_some();
  /// A variant with a payload: its name and "(".
  void begin_variant(std::string_view name) {
    write_ident(name);
    out_ += '(';
  }
  void end_variant() { out_ += ')'; }

 private:
  enum class Frame : std::uint8_t { Struct, List, Map, Tuple };
  struct Level {
    Frame kind;
    std::uint32_t items = 0;
  };
  void open(char c, Frame kind);
  void item();
  void close(char c);
  void indent(std::size_t depth);

  WriterConfig config_;
  std::string out_;
  std::vector<Level> stack_;
  bool failed_ = false;
};

}  // namespace vx_ron

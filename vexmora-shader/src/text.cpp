// The tokenizer and parser of `.vxsl` sources.
#include "vexmora_shader/text.hpp"

#include <charconv>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "name_hash.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_shader/ir.hpp"

namespace vexmora_shader {

std::string_view stage_name(ShaderStage stage) {
  static constexpr std::string_view names[] = {"fragment", "sdf", "sky", "ui", "post"};
  return names[static_cast<int>(stage)];
}

std::string_view blend_name(BlendMode blend) {
  static constexpr std::string_view names[] = {"opaque", "alpha", "additive"};
  return names[static_cast<int>(blend)];
}

std::string_view value_type_name(ValueType type) {
  static constexpr std::string_view names[] = {"float", "vec2", "vec3", "vec4"};
  return names[static_cast<int>(type)];
}

char infix_symbol(InfixOp op) { return "+-*/"[static_cast<int>(op)]; }

std::optional<uint32_t> vxsl_builtin_index(std::string_view name) {
  for (uint32_t i = 0; i < kBuiltinInputs.size(); ++i)
    if (kBuiltinInputs[i].name == name) return i;
  return std::nullopt;
}

namespace {

using ParseResult = std::unexpected<ShaderError>;

ParseResult error(std::string message, SourceSpan span) { return std::unexpected(ShaderError{std::move(message), span}); }

std::string quoted(std::string_view before, std::string_view word, std::string_view after = {}) {
  std::string s;
  s.reserve(before.size() + word.size() + after.size() + 2);
  s.append(before).append("`").append(word).append("`").append(after);
  return s;
}

SourceSpan span_of(size_t start, size_t end) { return {static_cast<uint32_t>(start), static_cast<uint32_t>(end)}; }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// What a byte can be in the text, by table: every byte of the text is looked
// up at least once.
enum CharClass : uint8_t { kOther = 0, kSpace = 1, kPunctChar = 2, kDigitChar = 3, kIdentStart = 4 };
constexpr std::array<uint8_t, 256> kCharClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : std::string_view(" \t\r\n")) t[c] = kSpace;
  for (unsigned char c : std::string_view("()*+,-./:={}")) t[c] = kPunctChar;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigitChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kIdentStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kIdentStart;
  t['_'] = kIdentStart;
  return t;
}();
bool is_ident_char(unsigned char c) { return kCharClass[c] == kIdentStart || kCharClass[c] == kDigitChar; }
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- layout annotation ----

std::string_view trim(std::string_view s) { return vexmora_core::text::trim_white_space(s); }

std::optional<float> parse_f32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  float v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

void add_layout_entry(std::string_view entry, std::map<std::string, std::pair<float, float>>& out) {
  size_t colon = entry.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view key = trim(entry.substr(0, colon));
  std::string_view value = trim(entry.substr(colon + 1));
  while (!value.empty() && value.front() == '(') value.remove_prefix(1);
  while (!value.empty() && value.back() == ')') value.remove_suffix(1);
  size_t comma = value.find(',');
  if (comma == std::string_view::npos) return;
  auto x = parse_f32(trim(value.substr(0, comma)));
  auto y = parse_f32(trim(value.substr(comma + 1)));
  if (!x || !y) return;
  out[std::string(key)] = {*x, *y};
}

std::map<std::string, std::pair<float, float>> scan_layout(std::string_view text) {
  std::map<std::string, std::pair<float, float>> out;
  constexpr std::string_view kMarker = "//@layout";
  // A text without the marker anywhere has no line that starts with it.
  if (text.find(kMarker) == std::string_view::npos) return out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trim(line);
    if (t.starts_with(kMarker)) {
      std::string_view body = trim(t.substr(kMarker.size()));
      while (!body.empty() && body.front() == '{') body.remove_prefix(1);
      while (!body.empty() && body.back() == '}') body.remove_suffix(1);
      std::vector<std::string_view> pieces;
      size_t at = 0;
      for (;;) {
        size_t c = body.find(',', at);
        pieces.push_back(body.substr(at, c == std::string_view::npos ? std::string_view::npos : c - at));
        if (c == std::string_view::npos) break;
        at = c + 1;
      }
      // A value is itself a pair "(x, y)", so the pieces go two by two.
      for (size_t i = 0; i < pieces.size(); i += 2) {
        if (i + 1 < pieces.size()) {
          std::string joined(pieces[i]);
          joined.push_back(',');
          joined.append(pieces[i + 1]);
          add_layout_entry(joined, out);
        } else {
          add_layout_entry(pieces[i], out);
        }
      }
      break;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace

// ---- tokenizer ----

namespace {

// Reads tokens one at a time, so that a parse needs no list of them.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token into `tok`; false at the end of the text or at a bad
  // token, which error() then holds.
  bool next(ShaderToken& tok);
  std::optional<ShaderError>& error() { return error_; }

 private:
  bool fail(std::string message, SourceSpan span) {
    error_ = ShaderError{std::move(message), span};
    return false;
  }
  std::string_view text_;
  size_t i_ = 0;
  std::optional<ShaderError> error_;
};

// A lexer that keeps what a parse reading through it needs afterwards: its
// first bad token, and the span of the last good one once the text is done.
class TrackedLexer {
 public:
  explicit TrackedLexer(std::string_view text) : lexer_(text) {}

  // False at the end of the text or at a bad token, and from then on.
  bool next(ShaderToken& tok) {
    if (done_) return false;
    if (!lexer_.next(tok)) {
      if (lexer_.error()) error_ = std::move(lexer_.error());
      done_ = true;
      return false;
    }
    any_ = true;
    last_ = tok.span;
    return true;
  }
  // Reads the rest of the text, stopping at a bad token.
  void drain() {
    ShaderToken tok;
    while (next(tok)) {
    }
  }
  const std::optional<ShaderError>& error() const { return error_; }
  bool any() const { return any_; }
  SourceSpan last() const { return last_; }

 private:
  Lexer lexer_;
  std::optional<ShaderError> error_;
  bool done_ = false;
  bool any_ = false;
  SourceSpan last_;
};

bool Lexer::next(ShaderToken& tok) {
  const std::string_view text = text_;
  const size_t n = text.size();
  const char* const data = text.data();
  size_t i = i_;
  for (;;) {
    while (i < n && kCharClass[static_cast<unsigned char>(data[i])] == kSpace) ++i;
    if (i >= n) {
      i_ = i;
      return false;
    }
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '/' && i + 1 < n && data[i + 1] == '/') {
      size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? n : nl;
      continue;
    }
    tok = ShaderToken{};
    const size_t start = i;
    switch (kCharClass[c]) {
      case kPunctChar:
        tok.kind = TokenKind::Punct;
        tok.punct = static_cast<char>(c);
        ++i;
        break;
      case kDigitChar: {
        while (i < n && (is_digit(static_cast<unsigned char>(data[i])) || data[i] == '.')) ++i;
        tok.kind = TokenKind::Number;
        auto [ptr, ec] = std::from_chars(data + start, data + i, tok.number);
        // Out-of-range values follow the usual decimal rules: infinity (or zero).
        if (ec == std::errc::result_out_of_range && ptr == data + i) {
          tok.number = std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr);
        } else if (ec != std::errc() || ptr != data + i) {
          return fail("bad number", span_of(start, i));
        }
        break;
      }
      case kIdentStart:
        ++i;
        while (i < n && is_ident_char(static_cast<unsigned char>(data[i]))) ++i;
        tok.kind = TokenKind::Ident;
        break;
      default:
        if (c == '"') {
          size_t j = i + 1;
          while (j < n && data[j] != '"' && data[j] != '\n') ++j;
          if (j >= n || data[j] == '\n') return fail("unterminated string", span_of(start, j));
          tok.kind = TokenKind::Str;
          tok.text = std::string_view(data + start + 1, j - start - 1);
          tok.span = span_of(start, j + 1);
          i_ = j + 1;
          return true;
        }
        if (c == '#') {
          size_t j = i + 1;
          while (j < n && hex_value(static_cast<unsigned char>(data[j])) >= 0) ++j;
          size_t digits = j - i - 1;
          if (digits != 6 && digits != 8) return fail("bad color (use #RRGGBB or #RRGGBBAA)", span_of(start, j));
          tok.kind = TokenKind::Color;
          tok.color = {0, 0, 0, 1};
          for (size_t k = 0; k < digits / 2; ++k) {
            int byte = hex_value(static_cast<unsigned char>(data[i + 1 + 2 * k])) * 16 +
                       hex_value(static_cast<unsigned char>(data[i + 2 + 2 * k]));
            tok.color[k] = static_cast<float>(byte) / 255.0f;
          }
          i = j;
          break;
        }
        {
          vexmora_core::text::DecodedChar d = vexmora_core::text::decode_utf8(text, i);
          std::string ch;
          vexmora_core::text::append_utf8(ch, d.code_point);
          return fail(quoted("unexpected character ", ch), span_of(start, start + 1));
        }
    }
    tok.span = span_of(start, i);
    tok.text = std::string_view(data + start, i - start);
    i_ = i;
    return true;
  }
}

}  // namespace

std::expected<std::vector<ShaderToken>, ShaderError> vxsl_tokenize(std::string_view text) {
  std::vector<ShaderToken> tokens;
  Lexer lexer(text);
  ShaderToken tok;
  while (lexer.next(tok)) tokens.push_back(tok);
  if (lexer.error()) return std::unexpected(std::move(*lexer.error()));
  return tokens;
}

// ---- parser ----

namespace {

constexpr std::string_view kDeclWords = "`stage`, `blend`, `uniform`, `texture`, `let` or `output`";
// Deeper nesting than any hand-written shader needs; it keeps the parser's
// and the checker's recursion within the stack.
constexpr int kMaxNesting = 256;

enum class NameKind : uint8_t { Uniform, Texture, Let };
struct NameEntry {
  NameKind kind;
  uint32_t index;
};

// The declared names: an open-addressed table of views into the text, as
// every identifier of an expression is looked up in it.
class NameTable {
 public:
  NameTable() : slots_(64) {}
  const NameEntry* find(std::string_view name) const {
    for (size_t at = detail::NameHash{}(name) & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[at];
      if (!s.used) return nullptr;
      if (s.name == name) return &s.entry;
    }
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Keeps the first entry of a name, as a map's emplace does.
  void emplace(std::string_view name, NameEntry entry) {
    if (contains(name)) return;
    if (2 * (count_ + 1) > slots_.size()) grow();
    put(name, entry);
    ++count_;
  }

 private:
  struct Slot {
    std::string_view name;
    NameEntry entry{NameKind::Let, 0};
    bool used = false;
  };
  void put(std::string_view name, NameEntry entry) {
    size_t at = detail::NameHash{}(name) & (slots_.size() - 1);
    while (slots_[at].used) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = Slot{name, entry, true};
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.used) put(s.name, s.entry);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

class Parser {
 public:
  // Tokens are read from `lexer` as the parse goes; a parse that ends early
  // leaves the rest of the text to it.
  Parser(TrackedLexer& lexer, ShaderAst& ast) : lexer_(lexer), ast_(ast) {}

  std::expected<void, ShaderError> shader();

 private:
  using Status = std::expected<void, ShaderError>;

  // The token `ahead` places from the cursor, or null past the end. Valid
  // until the cursor moves.
  const ShaderToken* peek(size_t ahead = 0) {
    if (buffered_ > ahead) [[likely]]
      return &buffer_[(head_ + ahead) % buffer_.size()];
    return fill(ahead);
  }
  // Reads tokens until `ahead` is buffered; null past the end.
  const ShaderToken* fill(size_t ahead) {
    while (buffered_ <= ahead) {
      if (!lexer_.next(buffer_[(head_ + buffered_) % buffer_.size()])) return nullptr;
      ++buffered_;
    }
    return &buffer_[(head_ + ahead) % buffer_.size()];
  }
  std::optional<ShaderToken> next_token() {
    const ShaderToken* t = peek();
    return t ? std::optional<ShaderToken>(*t) : std::nullopt;
  }
  void advance() {
    if (buffered_ == 0 && !fill(0)) return;
    head_ = (head_ + 1) % buffer_.size();
    --buffered_;
  }
  // The span an error at the cursor points to: the token there, the last
  // token when they have run out, (0, 0) when there are none. (Tokens that
  // run out at a bad one leave that one to be reported instead.)
  SourceSpan here() {
    if (const ShaderToken* t = peek()) return t->span;
    return lexer_.any() ? lexer_.last() : SourceSpan{};
  }
  bool at_punct(char c, size_t ahead = 0) {
    const ShaderToken* t = peek(ahead);
    return t && t->kind == TokenKind::Punct && t->punct == c;
  }

  std::expected<ShaderToken, ShaderError> vxsl_expect_ident(std::string_view what) {
    SourceSpan span = here();
    std::optional<ShaderToken> t = next_token();
    advance();
    if (!t || t->kind != TokenKind::Ident) return error(std::string("expected ").append(what), span);
    return *t;
  }
  Status vxsl_expect_punct(char c) {
    if (!at_punct(c)) return error(quoted("expected ", std::string_view(&c, 1)), here());
    advance();
    return {};
  }

  Status vxsl_check_new_name(std::string_view name, SourceSpan span) const;
  Status stage_decl();
  Status blend_decl();
  Status uniform_decl();
  Status texture_decl();
  Status let_decl();
  Status output_decl();
  std::expected<float, ShaderError> number();
  Status uniform_default(UniformDecl& u, std::string_view type_word);

  std::expected<ExprId, ShaderError> expr(int min_prec, int depth);
  std::expected<ExprId, ShaderError> unary(int depth);
  std::expected<ExprId, ShaderError> primary(int depth);
  std::expected<ExprId, ShaderError> call(std::string_view callee, SourceSpan callee_span, int depth);

  ExprId add(ExprKind kind, SourceSpan span) {
    ast_.exprs.emplace_back(std::move(kind), span);
    return static_cast<ExprId>(ast_.exprs.size() - 1);
  }
  SourceSpan span(ExprId id) const { return ast_.exprs[id].span; }

  TrackedLexer& lexer_;
  std::array<ShaderToken, 2> buffer_;
  size_t head_ = 0;
  size_t buffered_ = 0;
  ShaderAst& ast_;
  NameTable names_;
};

std::expected<void, ShaderError> Parser::shader() {
  std::optional<ShaderToken> first = next_token();
  if (!first || first->kind != TokenKind::Ident || first->text != "shader") return error("expected `shader`", here());
  advance();
  auto name = vxsl_expect_ident("a shader name");
  if (!name) return std::unexpected(name.error());
  if (name->text.front() == '_') return error("shader names start with a letter", name->span);
  ast_.name = std::string(name->text);
  if (auto s = vxsl_expect_punct('{'); !s) return s;
  for (;;) {
    std::optional<ShaderToken> t = next_token();
    if (t && t->kind == TokenKind::Punct && t->punct == '}') {
      advance();
      break;
    }
    if (!t || t->kind != TokenKind::Ident) return error(std::string("expected ").append(kDeclWords), here());
    advance();
    Status s;
    if (t->text == "stage") s = stage_decl();
    else if (t->text == "blend") s = blend_decl();
    else if (t->text == "uniform") s = uniform_decl();
    else if (t->text == "texture") s = texture_decl();
    else if (t->text == "let") s = let_decl();
    else if (t->text == "output") s = output_decl();
    else return error(quoted("unexpected ", t->text, std::string(" (expected ").append(kDeclWords).append(")")), t->span);
    if (!s) return s;
  }
  if (const ShaderToken* t = peek()) return error("unexpected trailing content", t->span);
  return {};
}

Parser::Status Parser::vxsl_check_new_name(std::string_view name, SourceSpan span) const {
  if (vxsl_builtin_index(name) || names_.contains(name)) return error(quoted("", name, " is already defined"), span);
  if (vxsl_find_op(name) || (name.size() >= 3 && name.starts_with("vec")))
    return error(quoted("", name, " is a stdlib op name"), span);
  return {};
}

Parser::Status Parser::stage_decl() {
  auto word = vxsl_expect_ident("`fragment` or `sdf`");
  if (!word) return std::unexpected(word.error());
  if (ast_.stage) return error("`stage` declared twice", word->span);
  std::string_view w = word->text;
  for (int s = 0; s < 5; ++s) {
    if (stage_name(static_cast<ShaderStage>(s)) == w) {
      ast_.stage = static_cast<ShaderStage>(s);
      return {};
    }
  }
  return error(quoted("unknown stage ", w, " (fragment | sdf | sky | ui | post)"), word->span);
}

Parser::Status Parser::blend_decl() {
  auto word = vxsl_expect_ident("`opaque`, `alpha` or `additive`");
  if (!word) return std::unexpected(word.error());
  std::string_view w = word->text;
  for (int b = 0; b < 3; ++b) {
    if (blend_name(static_cast<BlendMode>(b)) == w) {
      ast_.blend = static_cast<BlendMode>(b);
      return {};
    }
  }
  return error(quoted("unknown blend ", w, " (opaque | alpha | additive)"), word->span);
}

std::expected<float, ShaderError> Parser::number() {
  bool negative = false;
  if (at_punct('-')) {
    negative = true;
    advance();
  }
  std::optional<ShaderToken> t = next_token();
  if (!t || t->kind != TokenKind::Number) return error("expected a number", here());
  advance();
  double v = negative ? -t->number : t->number;
  return static_cast<float>(v);
}

Parser::Status Parser::uniform_default(UniformDecl& u, std::string_view type_word) {
  std::optional<ShaderToken> t = next_token();
  if (t && (t->kind == TokenKind::Number || (t->kind == TokenKind::Punct && t->punct == '-'))) {
    auto x = number();
    if (!x) return std::unexpected(x.error());
    float v = *x;
    switch (u.value_type) {
      case ValueType::Float: u.default_value = {v, 0, 0, 0}; break;
      case ValueType::Vec2: u.default_value = {v, v, 0, 0}; break;
      case ValueType::Vec3: u.default_value = {v, v, v, 0}; break;
      case ValueType::Vec4: u.default_value = {v, v, v, v}; break;
    }
    return {};
  }
  if (t && t->kind == TokenKind::Color) {
    if (!u.is_color && u.value_type != ValueType::Vec4) return error("a #color initializes color/vec4 uniforms", t->span);
    advance();
    u.default_value = t->color;
    return {};
  }
  if (t && t->kind == TokenKind::Ident && t->text.starts_with("vec")) {
    advance();
    if (auto s = vxsl_expect_punct('('); !s) return s;
    std::vector<float> values;
    for (;;) {
      auto x = number();
      if (!x) return std::unexpected(x.error());
      values.push_back(*x);
      if (at_punct(',')) {
        advance();
        continue;
      }
      if (auto s = vxsl_expect_punct(')'); !s) return s;
      break;
    }
    size_t need = u.is_color ? 4 : static_cast<size_t>(value_type_width(u.value_type));
    bool ok = values.size() == need || (u.is_color && values.size() == 3);
    if (!ok) return error("expected " + std::to_string(need) + " components", t->span);
    u.default_value = {0, 0, 0, 0};
    for (size_t k = 0; k < values.size(); ++k) u.default_value[k] = values[k];
    if (u.is_color && values.size() == 3) u.default_value[3] = 1;
    return {};
  }
  (void)type_word;
  return error("expected a default value", here());
}

Parser::Status Parser::uniform_decl() {
  auto name = vxsl_expect_ident("a uniform name");
  if (!name) return std::unexpected(name.error());
  if (auto s = vxsl_check_new_name(name->text, name->span); !s) return s;
  if (auto s = vxsl_expect_punct(':'); !s) return s;
  auto type = vxsl_expect_ident("a type (float | vec2 | vec3 | vec4 | color)");
  if (!type) return std::unexpected(type.error());
  UniformDecl u;
  u.name = std::string(name->text);
  std::string_view tw = type->text;
  if (tw == "float") u.value_type = ValueType::Float;
  else if (tw == "vec2") u.value_type = ValueType::Vec2;
  else if (tw == "vec3") u.value_type = ValueType::Vec3;
  else if (tw == "vec4") u.value_type = ValueType::Vec4;
  else if (tw == "color") u.value_type = ValueType::Vec4, u.is_color = true;
  else return error(quoted("unknown type ", tw, " (float | vec2 | vec3 | vec4 | color)"), type->span);
  u.default_value = u.is_color ? std::array<float, 4>{1, 1, 1, 1} : std::array<float, 4>{0, 0, 0, 0};
  if (at_punct('=')) {
    advance();
    if (auto s = uniform_default(u, tw); !s) return s;
  }
  std::optional<ShaderToken> t = next_token();
  if (t && t->kind == TokenKind::Ident && t->text == "range") {
    advance();
    if (auto s = vxsl_expect_punct('('); !s) return s;
    auto lo = number();
    if (!lo) return std::unexpected(lo.error());
    if (auto s = vxsl_expect_punct(','); !s) return s;
    auto hi = number();
    if (!hi) return std::unexpected(hi.error());
    if (auto s = vxsl_expect_punct(')'); !s) return s;
    u.has_range = 1;
    u.range_lo = *lo;
    u.range_hi = *hi;
  }
  names_.emplace(name->text, NameEntry{NameKind::Uniform, static_cast<uint32_t>(ast_.uniforms.size())});
  ast_.uniforms.push_back(std::move(u));
  return {};
}

Parser::Status Parser::texture_decl() {
  auto name = vxsl_expect_ident("a texture slot name");
  if (!name) return std::unexpected(name.error());
  if (auto s = vxsl_check_new_name(name->text, name->span); !s) return s;
  std::string slot(name->text);
  if (at_punct('=')) {
    advance();
    std::optional<ShaderToken> t = next_token();
    if (!t || t->kind != TokenKind::Str)
      return error("a texture's default is an image path in quotes, e.g. \"art/ramp.png\"", here());
    advance();
    std::string_view path = trim(t->text);
    if (!path.empty()) ast_.texture_defaults[slot] = std::string(path);
  }
  names_.emplace(name->text, NameEntry{NameKind::Texture, static_cast<uint32_t>(ast_.texture_slots.size())});
  ast_.texture_slots.push_back(std::move(slot));
  return {};
}

Parser::Status Parser::let_decl() {
  auto name = vxsl_expect_ident("a binding name");
  if (!name) return std::unexpected(name.error());
  if (auto s = vxsl_check_new_name(name->text, name->span); !s) return s;
  if (auto s = vxsl_expect_punct('='); !s) return s;
  auto value = expr(0, 0);
  if (!value) return std::unexpected(value.error());
  names_.emplace(name->text, NameEntry{NameKind::Let, static_cast<uint32_t>(ast_.lets.size())});
  ast_.lets.push_back(LetBinding{std::string(name->text), *value});
  return {};
}

Parser::Status Parser::output_decl() {
  auto name = vxsl_expect_ident("an output name (color | sdf)");
  if (!name) return std::unexpected(name.error());
  std::string key(name->text);
  if (ast_.outputs.contains(key)) return error(quoted("output ", key, " declared twice"), name->span);
  if (auto s = vxsl_expect_punct('='); !s) return s;
  auto value = expr(0, 0);
  if (!value) return std::unexpected(value.error());
  ast_.outputs.emplace(std::move(key), *value);
  return {};
}

std::expected<ExprId, ShaderError> Parser::expr(int min_prec, int depth) {
  auto left = unary(depth);
  if (!left) return left;
  for (;;) {
    const ShaderToken* t = peek();
    if (!t || t->kind != TokenKind::Punct) break;
    InfixOp op;
    switch (t->punct) {
      case '+': op = InfixOp::Add; break;
      case '-': op = InfixOp::Sub; break;
      case '*': op = InfixOp::Mul; break;
      case '/': op = InfixOp::Div; break;
      default: return left;
    }
    int prec = (op == InfixOp::Add || op == InfixOp::Sub) ? 1 : 2;
    if (prec < min_prec) break;
    const uint32_t op_end = t->span.end;  // the token is gone once the cursor moves
    advance();
    auto right = expr(prec + 1, depth + 1);
    if (!right) return right;
    SourceSpan s{span(*left).start, std::max(op_end, span(*right).end)};
    left = add(InfixExpr{*left, *right, op}, s);
  }
  return left;
}

std::expected<ExprId, ShaderError> Parser::unary(int depth) {
  if (depth > kMaxNesting) return error("expression nested too deeply", here());
  if (at_punct('-')) {
    SourceSpan minus = peek()->span;
    advance();
    auto operand = unary(depth + 1);
    if (!operand) return operand;
    return add(NegExpr{*operand}, SourceSpan{minus.start, span(*operand).end});
  }
  auto node = primary(depth);
  if (!node) return node;
  while (at_punct('.')) {
    advance();
    auto letters = vxsl_expect_ident("a swizzle (e.g. .xyz)");
    if (!letters) return std::unexpected(letters.error());
    node = add(SwizzleExpr{*node, std::string(letters->text)}, SourceSpan{span(*node).start, letters->span.end});
  }
  return node;
}

std::expected<ExprId, ShaderError> Parser::primary(int depth) {
  const ShaderToken* t = peek();
  if (!t) return error("expected an expression", here());
  const SourceSpan span = t->span;
  switch (t->kind) {
    case TokenKind::Number: {
      const double v = t->number;
      advance();
      return add(NumberExpr{v}, span);
    }
    case TokenKind::Color: {
      const std::array<float, 4> rgba = t->color;
      advance();
      return add(ColorExpr{rgba}, span);
    }
    case TokenKind::Str: {
      std::string text(t->text);
      advance();
      return add(StrExpr{std::move(text)}, span);
    }
    case TokenKind::Punct:
      if (t->punct == '(') {
        advance();
        auto inner = expr(0, depth + 1);
        if (!inner) return inner;
        if (auto s = vxsl_expect_punct(')'); !s) return std::unexpected(s.error());
        return inner;
      }
      return error("expected an expression", span);
    case TokenKind::Ident: break;
  }
  // The name is a view of the text, so it outlives the token.
  const std::string_view name = t->text;
  advance();
  if (at_punct('(')) return call(name, span, depth);
  if (auto b = vxsl_builtin_index(name)) return add(BuiltinExpr{*b}, span);
  const NameEntry* it = names_.find(name);
  if (!it) return error(quoted("unknown name ", name), span);
  switch (it->kind) {
    case NameKind::Uniform: return add(UniformExpr{it->index}, span);
    case NameKind::Texture: return add(TextureExpr{it->index}, span);
    case NameKind::Let: break;
  }
  return add(LetExpr{it->index}, span);
}

std::expected<ExprId, ShaderError> Parser::call(std::string_view callee, SourceSpan callee_span, int depth) {
  advance();  // the '('
  CallExpr c{std::string(callee), {}};
  if (!at_punct(')')) {
    c.args.reserve(4);  // room for the arguments of nearly every op at once
    for (;;) {
      CallArg arg;
      std::optional<ShaderToken> t = next_token();
      if (t && t->kind == TokenKind::Ident && at_punct(':', 1)) {
        arg.name = std::string(t->text);
        advance();
        advance();
      }
      auto value = expr(0, depth + 1);
      if (!value) return value;
      arg.value = *value;
      c.args.push_back(std::move(arg));
      if (!at_punct(',')) break;
      advance();
    }
  }
  SourceSpan close = here();
  if (auto s = vxsl_expect_punct(')'); !s) return std::unexpected(s.error());
  return add(std::move(c), SourceSpan{callee_span.start, close.end});
}

}  // namespace

std::expected<ShaderAst, ShaderError> vxsl_parse(std::string_view text) {
  if (text.size() > kShaderSourceByteLimit)
    return std::unexpected(ShaderError{"the shader is " + std::to_string(text.size()) + " bytes, more than the " +
                                           std::to_string(kShaderSourceByteLimit) + " a shader may hold",
                                       {}});
  ShaderAst ast;
  auto layout = scan_layout(text);
  // A bad token anywhere in the text is the error, even after an earlier
  // parse error: the parse reads the tokens as it goes, and one that stops
  // early leaves the rest of the text to be read for a bad token.
  TrackedLexer lexer(text);
  // Most nodes take a token or two, and a token is a few bytes at least.
  ast.exprs.reserve(text.size() / 4);
  Parser parser(lexer, ast);
  const auto parsed = parser.shader();
  if (!parsed) lexer.drain();
  if (lexer.error()) return std::unexpected(*lexer.error());
  if (!parsed) return std::unexpected(parsed.error());
  if (ast.lets.size() > kShaderStatementLimit)
    return std::unexpected(ShaderError{"the shader has " + std::to_string(ast.lets.size()) +
                                           " let statements, more than the " +
                                           std::to_string(kShaderStatementLimit) + " a shader may hold",
                                       {}});
  std::unordered_set<std::string_view> let_names;
  if (!layout.empty())
    for (const auto& l : ast.lets) let_names.insert(l.name);
  for (auto& [key, pos] : layout) {
    std::string_view k = key;
    bool keep = false;
    if (k == "out") {
      keep = true;
    } else if (k.starts_with("in.")) {
      keep = vxsl_builtin_index(k.substr(3)).has_value();
    } else if (k.starts_with("u.")) {
      for (const auto& u : ast.uniforms) keep = keep || u.name == k.substr(2);
    } else if (k.starts_with("tex.")) {
      for (const auto& s : ast.texture_slots) keep = keep || s == k.substr(4);
    }
    keep = keep || let_names.contains(k);
    if (keep) ast.layout.emplace(key, pos);
  }
  return ast;
}

}  // namespace vexmora_shader

// The tokenizer and parser of `.vxsl` sources.
#include "vexmora_shader/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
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

void detail::ArgArena::grow(size_t least) {
  const size_t size = std::max({least, size_ * 2, size_t{4096}});
  blocks_.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(size), size});
  size_ = size;
  used_ = 0;
}

// ---- tokenizer ----

namespace {

// A token as the parser reads it: its kind and place, its punctuation byte
// and the value of a number. Its text is the source between start and end; a
// colour's channels are read from that text when they are used.
struct Tok {
  TokenKind kind = TokenKind::Punct;
  char punct = 0;  // 0 for any other kind
  uint32_t start = 0;
  uint32_t end = 0;
  double number = 0;
  SourceSpan span() const { return {start, end}; }
};

// The kind of the mark the parser keeps after the last token, which carries
// that token's place.
constexpr TokenKind kEndMark = static_cast<TokenKind>(255);

// Powers of ten a double holds exactly.
constexpr double kExactPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Reads tokens one at a time, so that a parse needs no list of them. It keeps
// what a parse reading through it needs afterwards: its first bad token, and
// the span of the last good one once the text is done.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : data_(text.data()), n_(text.size()) {}

  // Reads up to `max` tokens into `out`: how many, fewer only at the end of
  // the text or at a bad token (which error() then holds), and none from
  // then on.
  size_t fill(Tok* out, size_t max);
  bool next(Tok& tok) { return fill(&tok, 1) == 1; }
  // Whether the token after the one last read is the punctuation `c`, seen
  // without reading it: only blanks and comments stand before a token.
  bool next_is_punct(char c) const {
    size_t i = i_;
    for (;;) {
      while (i < n_ && kCharClass[static_cast<unsigned char>(data_[i])] == kSpace) ++i;
      if (i >= n_) return false;
      if (data_[i] == '/' && i + 1 < n_ && data_[i + 1] == '/') {
        i = line_end(i);
        continue;
      }
      return data_[i] == c;
    }
  }
  // Reads the rest of the text, stopping at a bad token.
  void drain() {
    Tok tok;
    while (next(tok)) {
    }
  }
  const std::optional<ShaderError>& error() const { return error_; }
  std::string_view text() const { return {data_, n_}; }

 private:
  size_t line_end(size_t from) const {
    const void* nl = std::memchr(data_ + from, '\n', n_ - from);
    return nl ? static_cast<size_t>(static_cast<const char*>(nl) - data_) : n_;
  }
  [[gnu::noinline]] bool long_number(Tok& tok, size_t start, size_t end);
  [[gnu::noinline]] size_t other_token(Tok& tok, size_t start);
  // A bad token ends the text: nothing after it is read.
  bool fail(std::string message, SourceSpan span) {
    error_ = ShaderError{std::move(message), span};
    i_ = n_;
    return false;
  }
  const char* data_;
  size_t n_;
  size_t i_ = 0;
  std::optional<ShaderError> error_;
};

size_t Lexer::fill(Tok* out, size_t max) {
  const char* const data = data_;
  const size_t n = n_;
  size_t i = i_;
  size_t count = 0;
  while (count < max) {
    while (i < n && kCharClass[static_cast<unsigned char>(data[i])] == kSpace) ++i;
    if (i >= n) break;
    Tok& tok = out[count];
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const size_t start = i;
    tok.punct = 0;
    switch (kCharClass[c]) {
      case kPunctChar:
        if (c == '/' && i + 1 < n && data[i + 1] == '/') {
          i = line_end(i);
          continue;
        }
        tok.kind = TokenKind::Punct;
        tok.punct = static_cast<char>(c);
        ++i;
        break;
      case kIdentStart:
        ++i;
        while (i < n && is_ident_char(static_cast<unsigned char>(data[i]))) ++i;
        tok.kind = TokenKind::Ident;
        break;
      case kDigitChar: {
        // A mantissa of at most 15 digits over an exact power of ten is one
        // correctly rounded division: the value any decimal reader gives.
        uint64_t mantissa = 0;
        int digits = 0, dots = 0, fraction = 0;
        for (; i < n; ++i) {
          const unsigned char d = static_cast<unsigned char>(data[i]);
          if (is_digit(d)) {
            mantissa = mantissa * 10 + (d - '0');
            ++digits;
            fraction += dots;
          } else if (d == '.') {
            ++dots;
          } else {
            break;
          }
        }
        tok.kind = TokenKind::Number;
        if (dots <= 1 && digits <= 15) {
          tok.number = static_cast<double>(mantissa) / kExactPow10[fraction];
          break;
        }
        if (!long_number(tok, start, i)) return count;
        break;
      }
      default:
        i = other_token(tok, start);
        if (i == 0) return count;
        break;
    }
    tok.start = static_cast<uint32_t>(start);
    tok.end = static_cast<uint32_t>(i);
    ++count;
  }
  i_ = i;
  return count;
}

// A number with more digits than the short form, or more than one point.
bool Lexer::long_number(Tok& tok, size_t start, size_t end) {
  const char* const data = data_;
  auto [ptr, ec] = std::from_chars(data + start, data + end, tok.number);
  // Out-of-range values follow the usual decimal rules: infinity (or zero).
  if (ec == std::errc::result_out_of_range && ptr == data + end) {
    tok.number = std::strtod(std::string(data + start, end - start).c_str(), nullptr);
  } else if (ec != std::errc() || ptr != data + end) {
    return fail("bad number", span_of(start, end));
  }
  return true;
}

// A string, a colour or a bad byte at `start`: where a good token ends, 0 at
// a bad one.
size_t Lexer::other_token(Tok& tok, size_t start) {
  const char* const data = data_;
  const size_t n = n_;
  const unsigned char c = static_cast<unsigned char>(data[start]);
  if (c == '"') {
    size_t j = start + 1;
    while (j < n && data[j] != '"' && data[j] != '\n') ++j;
    if (j >= n || data[j] == '\n') return fail("unterminated string", span_of(start, j)), 0;
    tok.kind = TokenKind::Str;
    return j + 1;
  }
  if (c == '#') {
    size_t j = start + 1;
    while (j < n && hex_value(static_cast<unsigned char>(data[j])) >= 0) ++j;
    size_t digits = j - start - 1;
    if (digits != 6 && digits != 8) return fail("bad color (use #RRGGBB or #RRGGBBAA)", span_of(start, j)), 0;
    tok.kind = TokenKind::Color;
    return j;
  }
  vexmora_core::text::DecodedChar d = vexmora_core::text::decode_utf8(text(), start);
  std::string ch;
  vexmora_core::text::append_utf8(ch, d.code_point);
  fail(quoted("unexpected character ", ch), span_of(start, start + 1));
  return 0;
}

// A token's text: a name, the bytes between a string's quotes, or the
// token's own bytes.
inline std::string_view token_text(std::string_view text, const Tok& t) {
  if (t.kind == TokenKind::Str) return text.substr(t.start + 1, t.end - t.start - 2);
  return text.substr(t.start, t.end - t.start);
}

// The channels of a colour token (its digits were checked when it was read).
std::array<float, 4> token_color(std::string_view text, const Tok& t) {
  std::array<float, 4> rgba{0, 0, 0, 1};
  const size_t digits = t.end - t.start - 1;
  for (size_t k = 0; k < digits / 2; ++k) {
    int byte = hex_value(static_cast<unsigned char>(text[t.start + 1 + 2 * k])) * 16 +
               hex_value(static_cast<unsigned char>(text[t.start + 2 + 2 * k]));
    rgba[k] = static_cast<float>(byte) / 255.0f;
  }
  return rgba;
}

}  // namespace

std::expected<std::vector<ShaderToken>, ShaderError> vxsl_tokenize(std::string_view text) {
  std::vector<ShaderToken> tokens;
  Lexer lexer(text);
  Tok t;
  while (lexer.next(t)) {
    ShaderToken& tok = tokens.emplace_back();
    tok.kind = t.kind;
    tok.text = token_text(text, t);
    if (t.kind == TokenKind::Number) tok.number = t.number;
    if (t.kind == TokenKind::Color) tok.color = token_color(text, t);
    if (t.kind == TokenKind::Punct) tok.punct = t.punct;
    tok.span = t.span();
  }
  if (lexer.error()) return std::unexpected(*lexer.error());
  return tokens;
}

// ---- parser ----

namespace {

constexpr std::string_view kDeclWords = "`stage`, `blend`, `uniform`, `texture`, `let` or `output`";
// Deeper nesting than any hand-written shader needs; it keeps the parser's
// and the checker's recursion within the stack.
constexpr int kMaxNesting = 256;

enum class NameKind : uint8_t { Uniform, Texture, Let, Builtin, Op };
struct NameEntry {
  NameKind kind = NameKind::Let;
  uint32_t index = 0;
};

// The names no declaration may take: the built-in inputs and the ops.
const detail::NameIndex<NameEntry>& reserved_names() {
  static const detail::NameIndex<NameEntry> index = [] {
    detail::NameIndex<NameEntry> m(256);
    for (uint32_t i = 0; i < kBuiltinInputs.size(); ++i) m.emplace(kBuiltinInputs[i].name, {NameKind::Builtin, i});
    const auto ops = op_catalogue();
    for (uint32_t i = 0; i < ops.size(); ++i) m.emplace(ops[i].name, {NameKind::Op, i});
    return m;
  }();
  return index;
}

// Whether a name is the keyword `word` (a compare of a known length).
template <size_t N>
bool is_word(std::string_view name, const char (&word)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), word, N - 1) == 0;
}

// A name as written, with its place.
struct Name {
  std::string_view text;
  SourceSpan span;
};

class Parser {
 public:
  // Tokens are read from `lexer` as the parse goes; a parse that ends early
  // leaves the rest of the text to it.
  Parser(Lexer& lexer, ShaderAst& ast) : lexer_(lexer), text_(lexer.text()), ast_(ast) { refill(); }

  // False at the first error, which error() then holds.
  bool shader();
  // The argument lists take nothing more from the parse's arena.
  void seal_arena() {
    if (arena_) arena_->seal();
  }
  ShaderError& error() { return *error_; }

 private:
  // The id a failed expression returns; its error is in error_.
  static constexpr ExprId kBad = UINT32_MAX;

  // Tokens are read a batch at a time into buf_, the cursor at *cur_; once
  // they run out an end mark follows the last of them.
  void advance() {
    if (++cur_ >= end_) refill();
  }
  [[gnu::noinline]] void refill() {
    const SourceSpan last = end_ > buf_.data() ? end_[-1].span() : SourceSpan{};
    const size_t room = buf_.size() - 1;
    size_t count = lexer_.fill(buf_.data(), room);
    if (count < room) {
      const SourceSpan at = count ? buf_[count - 1].span() : last;
      buf_[count++] = Tok{kEndMark, 0, at.start, at.end, 0};
    }
    cur_ = buf_.data();
    end_ = buf_.data() + count;
  }
  bool has() const { return cur_->kind != kEndMark; }
  const Tok& cur() const { return *cur_; }
  // Whether the token after the cursor's is the punctuation `c`.
  bool next_is_punct(char c) const {
    if (cur_ + 1 < end_) return cur_[1].punct == c;
    return lexer_.next_is_punct(c);
  }
  // The span an error at the cursor points to: the token there, the last
  // token when they have run out (the end mark has its place), (0, 0) when
  // there are none. (Tokens that run out at a bad one leave that one to be
  // reported instead.)
  SourceSpan here() const { return cur().span(); }
  bool at(TokenKind kind) const { return cur().kind == kind; }
  bool at_punct(char c) const { return cur().punct == c; }
  std::string_view cur_text() const { return token_text(text_, cur()); }
  // The cursor's text when it is a name.
  std::string_view ident_text() const { return {text_.data() + cur().start, cur().end - cur().start}; }

  bool fail(std::string message, SourceSpan span) {
    error_ = ShaderError{std::move(message), span};
    return false;
  }
  ExprId fail_expr(std::string message, SourceSpan span) {
    fail(std::move(message), span);
    return kBad;
  }

  bool vxsl_expect_ident(std::string_view what, Name& out) {
    if (!at(TokenKind::Ident)) return fail(std::string("expected ").append(what), here());
    out = Name{ident_text(), cur().span()};
    advance();
    return true;
  }
  bool vxsl_expect_punct(char c) {
    if (!at_punct(c)) return fail(quoted("expected ", std::string_view(&c, 1)), here());
    advance();
    return true;
  }

  bool vxsl_check_new_name(std::string_view name, size_t hash, SourceSpan span);
  bool stage_decl();
  bool blend_decl();
  bool uniform_decl();
  bool texture_decl();
  bool let_decl();
  bool output_decl();
  bool number(float& out);
  bool uniform_default(UniformDecl& u);

  ExprId expr(int min_prec, int depth);
  ExprId unary(int depth);
  ExprId primary(int depth);
  ExprId call(std::string_view callee, SourceSpan callee_span, int depth);

  // A node built in place at the end of the arena: its payload straight
  // into the node's kind.
  template <class T>
  struct Payload {
    T&& value;
    operator ExprKind() const { return ExprKind(std::in_place_type<std::decay_t<T>>, std::forward<T>(value)); }
  };
  template <class T>
  ExprId add(T&& payload, SourceSpan span) {
    ast_.exprs.emplace_back(Payload<T>{std::forward<T>(payload)}, span);
    return static_cast<ExprId>(ast_.exprs.size() - 1);
  }
  SourceSpan span(ExprId id) const { return ast_.exprs[id].span; }

  Lexer& lexer_;
  std::string_view text_;
  std::array<Tok, 32> buf_;
  const Tok* cur_ = buf_.data();
  const Tok* end_ = buf_.data();
  ShaderAst& ast_;
  const detail::NameIndex<NameEntry>& reserved_ = reserved_names();
  detail::NameIndex<NameEntry> names_;
  std::shared_ptr<detail::ArgArena> arena_;  // where the call argument lists are carved from
  std::optional<ShaderError> error_;
};

bool Parser::shader() {
  if (!at(TokenKind::Ident) || cur_text() != "shader") return fail("expected `shader`", here());
  advance();
  Name name;
  if (!vxsl_expect_ident("a shader name", name)) return false;
  if (name.text.front() == '_') return fail("shader names start with a letter", name.span);
  ast_.name = std::string(name.text);
  if (!vxsl_expect_punct('{')) return false;
  for (;;) {
    if (at_punct('}')) {
      advance();
      break;
    }
    if (!at(TokenKind::Ident)) return fail(std::string("expected ").append(kDeclWords), here());
    const std::string_view word = ident_text();
    const SourceSpan word_span = cur().span();
    advance();
    bool ok;
    if (is_word(word, "let")) ok = let_decl();
    else if (is_word(word, "uniform")) ok = uniform_decl();
    else if (is_word(word, "texture")) ok = texture_decl();
    else if (is_word(word, "output")) ok = output_decl();
    else if (is_word(word, "stage")) ok = stage_decl();
    else if (is_word(word, "blend")) ok = blend_decl();
    else return fail(quoted("unexpected ", word, std::string(" (expected ").append(kDeclWords).append(")")), word_span);
    if (!ok) return false;
  }
  if (has()) return fail("unexpected trailing content", cur().span());
  return true;
}

bool Parser::vxsl_check_new_name(std::string_view name, size_t hash, SourceSpan span) {
  const NameEntry* reserved = reserved_.find(name, hash);
  if ((reserved && reserved->kind == NameKind::Builtin) || names_.find(name, hash))
    return fail(quoted("", name, " is already defined"), span);
  if (reserved || (name.size() >= 3 && name.starts_with("vec"))) return fail(quoted("", name, " is a stdlib op name"), span);
  return true;
}

bool Parser::stage_decl() {
  Name word;
  if (!vxsl_expect_ident("`fragment` or `sdf`", word)) return false;
  if (ast_.stage) return fail("`stage` declared twice", word.span);
  for (int s = 0; s < 5; ++s) {
    if (stage_name(static_cast<ShaderStage>(s)) == word.text) {
      ast_.stage = static_cast<ShaderStage>(s);
      return true;
    }
  }
  return fail(quoted("unknown stage ", word.text, " (fragment | sdf | sky | ui | post)"), word.span);
}

bool Parser::blend_decl() {
  Name word;
  if (!vxsl_expect_ident("`opaque`, `alpha` or `additive`", word)) return false;
  for (int b = 0; b < 3; ++b) {
    if (blend_name(static_cast<BlendMode>(b)) == word.text) {
      ast_.blend = static_cast<BlendMode>(b);
      return true;
    }
  }
  return fail(quoted("unknown blend ", word.text, " (opaque | alpha | additive)"), word.span);
}

bool Parser::number(float& out) {
  bool negative = false;
  if (at_punct('-')) {
    negative = true;
    advance();
  }
  if (!at(TokenKind::Number)) return fail("expected a number", here());
  const double v = negative ? -cur().number : cur().number;
  advance();
  out = static_cast<float>(v);
  return true;
}

bool Parser::uniform_default(UniformDecl& u) {
  if (at(TokenKind::Number) || at_punct('-')) {
    float v = 0;
    if (!number(v)) return false;
    switch (u.value_type) {
      case ValueType::Float: u.default_value = {v, 0, 0, 0}; break;
      case ValueType::Vec2: u.default_value = {v, v, 0, 0}; break;
      case ValueType::Vec3: u.default_value = {v, v, v, 0}; break;
      case ValueType::Vec4: u.default_value = {v, v, v, v}; break;
    }
    return true;
  }
  if (at(TokenKind::Color)) {
    if (!u.is_color && u.value_type != ValueType::Vec4) return fail("a #color initializes color/vec4 uniforms", cur().span());
    u.default_value = token_color(text_, cur());
    advance();
    return true;
  }
  if (at(TokenKind::Ident) && cur_text().starts_with("vec")) {
    const SourceSpan ctor_span = cur().span();
    advance();
    if (!vxsl_expect_punct('(')) return false;
    std::vector<float> values;
    for (;;) {
      float x = 0;
      if (!number(x)) return false;
      values.push_back(x);
      if (at_punct(',')) {
        advance();
        continue;
      }
      if (!vxsl_expect_punct(')')) return false;
      break;
    }
    size_t need = u.is_color ? 4 : static_cast<size_t>(value_type_width(u.value_type));
    bool ok = values.size() == need || (u.is_color && values.size() == 3);
    if (!ok) return fail("expected " + std::to_string(need) + " components", ctor_span);
    u.default_value = {0, 0, 0, 0};
    for (size_t k = 0; k < values.size(); ++k) u.default_value[k] = values[k];
    if (u.is_color && values.size() == 3) u.default_value[3] = 1;
    return true;
  }
  return fail("expected a default value", here());
}

bool Parser::uniform_decl() {
  Name name;
  if (!vxsl_expect_ident("a uniform name", name)) return false;
  const size_t hash = detail::NameHash{}(name.text);
  if (!vxsl_check_new_name(name.text, hash, name.span)) return false;
  if (!vxsl_expect_punct(':')) return false;
  Name type;
  if (!vxsl_expect_ident("a type (float | vec2 | vec3 | vec4 | color)", type)) return false;
  UniformDecl u;
  u.name = std::string(name.text);
  std::string_view tw = type.text;
  if (tw == "float") u.value_type = ValueType::Float;
  else if (tw == "vec2") u.value_type = ValueType::Vec2;
  else if (tw == "vec3") u.value_type = ValueType::Vec3;
  else if (tw == "vec4") u.value_type = ValueType::Vec4;
  else if (tw == "color") u.value_type = ValueType::Vec4, u.is_color = true;
  else return fail(quoted("unknown type ", tw, " (float | vec2 | vec3 | vec4 | color)"), type.span);
  u.default_value = u.is_color ? std::array<float, 4>{1, 1, 1, 1} : std::array<float, 4>{0, 0, 0, 0};
  if (at_punct('=')) {
    advance();
    if (!uniform_default(u)) return false;
  }
  if (at(TokenKind::Ident) && cur_text() == "range") {
    advance();
    float lo = 0, hi = 0;
    if (!vxsl_expect_punct('(') || !number(lo) || !vxsl_expect_punct(',') || !number(hi) || !vxsl_expect_punct(')'))
      return false;
    u.has_range = 1;
    u.range_lo = lo;
    u.range_hi = hi;
  }
  names_.insert_new(name.text, hash, NameEntry{NameKind::Uniform, static_cast<uint32_t>(ast_.uniforms.size())});
  ast_.uniforms.push_back(std::move(u));
  return true;
}

bool Parser::texture_decl() {
  Name name;
  if (!vxsl_expect_ident("a texture slot name", name)) return false;
  const size_t hash = detail::NameHash{}(name.text);
  if (!vxsl_check_new_name(name.text, hash, name.span)) return false;
  std::string slot(name.text);
  if (at_punct('=')) {
    advance();
    if (!at(TokenKind::Str))
      return fail("a texture's default is an image path in quotes, e.g. \"art/ramp.png\"", here());
    std::string_view path = trim(cur_text());
    advance();
    if (!path.empty()) ast_.texture_defaults[slot] = std::string(path);
  }
  names_.insert_new(name.text, hash, NameEntry{NameKind::Texture, static_cast<uint32_t>(ast_.texture_slots.size())});
  ast_.texture_slots.push_back(std::move(slot));
  return true;
}

bool Parser::let_decl() {
  Name name;
  if (!vxsl_expect_ident("a binding name", name)) return false;
  const size_t hash = detail::NameHash{}(name.text);
  if (!vxsl_check_new_name(name.text, hash, name.span)) return false;
  if (!vxsl_expect_punct('=')) return false;
  const ExprId value = expr(0, 0);
  if (value == kBad) return false;
  names_.insert_new(name.text, hash, NameEntry{NameKind::Let, static_cast<uint32_t>(ast_.lets.size())});
  ast_.lets.push_back(LetBinding{std::string(name.text), value});
  return true;
}

bool Parser::output_decl() {
  Name name;
  if (!vxsl_expect_ident("an output name (color | sdf)", name)) return false;
  std::string key(name.text);
  if (ast_.outputs.contains(key)) return fail(quoted("output ", key, " declared twice"), name.span);
  if (!vxsl_expect_punct('=')) return false;
  const ExprId value = expr(0, 0);
  if (value == kBad) return false;
  ast_.outputs.emplace(std::move(key), value);
  return true;
}

ExprId Parser::expr(int min_prec, int depth) {
  ExprId left = unary(depth);
  if (left == kBad) return kBad;
  while (at(TokenKind::Punct)) {
    InfixOp op;
    switch (cur().punct) {
      case '+': op = InfixOp::Add; break;
      case '-': op = InfixOp::Sub; break;
      case '*': op = InfixOp::Mul; break;
      case '/': op = InfixOp::Div; break;
      default: return left;
    }
    const int prec = (op == InfixOp::Add || op == InfixOp::Sub) ? 1 : 2;
    if (prec < min_prec) break;
    const uint32_t op_end = cur().end;
    advance();
    const ExprId right = expr(prec + 1, depth + 1);
    if (right == kBad) return kBad;
    const SourceSpan s{span(left).start, std::max(op_end, span(right).end)};
    left = add(InfixExpr{left, right, op}, s);
  }
  return left;
}

ExprId Parser::unary(int depth) {
  if (depth > kMaxNesting) return fail_expr("expression nested too deeply", here());
  if (at_punct('-')) {
    const SourceSpan minus = cur().span();
    advance();
    const ExprId operand = unary(depth + 1);
    if (operand == kBad) return kBad;
    return add(NegExpr{operand}, SourceSpan{minus.start, span(operand).end});
  }
  ExprId node = primary(depth);
  if (node == kBad) return kBad;
  while (at_punct('.')) {
    advance();
    Name letters;
    if (!vxsl_expect_ident("a swizzle (e.g. .xyz)", letters)) return kBad;
    node = add(SwizzleExpr{node, std::string(letters.text)}, SourceSpan{span(node).start, letters.span.end});
  }
  return node;
}

ExprId Parser::primary(int depth) {
  if (!has()) return fail_expr("expected an expression", here());
  const SourceSpan span = cur().span();
  switch (cur().kind) {
    case TokenKind::Number: {
      const double v = cur().number;
      advance();
      return add(NumberExpr{v}, span);
    }
    case TokenKind::Color: {
      const std::array<float, 4> rgba = token_color(text_, cur());
      advance();
      return add(ColorExpr{rgba}, span);
    }
    case TokenKind::Str: {
      std::string text(cur_text());
      advance();
      return add(StrExpr{std::move(text)}, span);
    }
    case TokenKind::Punct:
      if (cur().punct == '(') {
        advance();
        const ExprId inner = expr(0, depth + 1);
        if (inner == kBad) return kBad;
        if (!vxsl_expect_punct(')')) return kBad;
        return inner;
      }
      return fail_expr("expected an expression", span);
    case TokenKind::Ident: break;
  }
  // The name is a view of the text, so it outlives the token.
  const std::string_view name = ident_text();
  advance();
  if (at_punct('(')) return call(name, span, depth);
  const size_t hash = detail::NameHash{}(name);
  const NameEntry* it = reserved_.find(name, hash);
  if (!it || it->kind != NameKind::Builtin) it = names_.find(name, hash);
  if (!it) return fail_expr(quoted("unknown name ", name), span);
  switch (it->kind) {
    case NameKind::Builtin: return add(BuiltinExpr{it->index}, span);
    case NameKind::Uniform: return add(UniformExpr{it->index}, span);
    case NameKind::Texture: return add(TextureExpr{it->index}, span);
    case NameKind::Let:
    case NameKind::Op: break;
  }
  return add(LetExpr{it->index}, span);
}

ExprId Parser::call(std::string_view callee, SourceSpan callee_span, int depth) {
  advance();  // the '('
  if (!arena_) arena_ = std::make_shared<detail::ArgArena>();
  CallExpr c{std::string(callee), CallArgs(ArgAllocator<CallArg>(arena_))};
  if (!at_punct(')')) {
    c.args.reserve(4);  // room for the arguments of nearly every op at once
    for (;;) {
      CallArg& arg = c.args.emplace_back();
      if (at(TokenKind::Ident) && next_is_punct(':')) {
        arg.name = std::string(ident_text());
        advance();
        advance();
      }
      const ExprId value = expr(0, depth + 1);
      if (value == kBad) return kBad;
      c.args.back().value = value;
      if (!at_punct(',')) break;
      advance();
    }
  }
  const SourceSpan close = here();
  if (!vxsl_expect_punct(')')) return kBad;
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
  Lexer lexer(text);
  // Most nodes take a token or two, and a token is a few bytes at least.
  ast.exprs.reserve(text.size() / 4);
  Parser parser(lexer, ast);
  const bool parsed = parser.shader();
  parser.seal_arena();
  if (!parsed) lexer.drain();
  if (lexer.error()) return std::unexpected(*lexer.error());
  if (!parsed) return std::unexpected(std::move(parser.error()));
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

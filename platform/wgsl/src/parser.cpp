// Recursive-descent parser for WGSL.
#include <cstring>
#include <optional>

#include "lexer.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace vx_wgsl {

namespace {

using detail::Tok;
using detail::Token;

// Names that take a template list when they appear in an expression.
bool takes_template(std::string_view n) {
  // Every such name starts with one of these letters; most identifiers stop here.
  if (n.empty() || (n[0] != 'v' && n[0] != 'm' && n[0] != 'a' && n[0] != 'b' && n[0] != 'p' && n[0] != 't'))
    return false;
  // A '<' after one of these names opens a template list in primary(); after another name it is
  // the less-than operator, so 'i < n' stays a comparison. A new name whose first letter is not
  // tested above must have that letter added there too, or this table is never reached for it.
  static constexpr std::string_view names[] = {
      "vec2", "vec3", "vec4", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3",
      "mat4x4", "array", "bitcast", "ptr", "atomic", "texture_1d", "texture_2d", "texture_2d_array", "texture_3d",
      "texture_cube", "texture_cube_array", "texture_multisampled_2d", "texture_storage_1d", "texture_storage_2d",
      "texture_storage_2d_array", "texture_storage_3d"};
  for (std::string_view s : names)
    if (n == s) return true;
  return false;
}

// `n`, already known to be as long as `s`, spelled as `s`: a compare of
// fixed length the compiler does in a few instructions.
template <size_t N>
bool same(std::string_view n, const char (&s)[N]) {
  // N counts the literal's terminating zero, so N - 1 characters are compared. The length of n is
  // not tested here; the caller must have done that.
  return std::memcmp(n.data(), s, N - 1) == 0;
}

bool is_reserved_word(std::string_view n) {
  // By length first: every identifier is checked, and most are short.
  switch (n.size()) {
    // A word has to stand under the case that equals its length. Since same() does not look at the
    // length, a longer literal placed here would make memcmp read past the end of the name.
    case 2: return same(n, "fn") || same(n, "if");
    case 3: return same(n, "for") || same(n, "let") || same(n, "var");
    case 4: return same(n, "case") || same(n, "else") || same(n, "loop") || same(n, "true");
    case 5: return same(n, "alias") || same(n, "break") || same(n, "const") || same(n, "false") || same(n, "while");
    case 6: return same(n, "enable") || same(n, "return") || same(n, "struct") || same(n, "switch");
    case 7: return same(n, "default") || same(n, "discard");
    case 8: return same(n, "continue") || same(n, "override") || same(n, "requires");
    case 10: return same(n, "continuing") || same(n, "diagnostic");
    case 12: return same(n, "const_assert");
    default: return false;
  }
}

// Parses with one token of lookahead, cur_, and builds nodes that the Module hands out. Parse
// methods report failure by returning null or false, with the reason already stored by error(). A
// failure is passed straight up and ends the whole parse, so nothing resynchronises, and early
// returns may leave template_depth_ and the scratch stacks as they are. Whoever adds recovery must
// restore them first.
class Parser {
 public:
  Parser(std::string_view source, Module& m) : tokens_(source), m_(m) {
    // Called in the body, not in the initializer list, because advance() uses pending_ and
    // lex_failed_, which must have their default values by then.
    advance();
    prev_end_ = uint32_t(cur_.pos.offset + cur_.text.size());
  }

  // A lexical error anywhere in the text is the module's error, even where
  // a syntax error comes before it: the rest of the text is read for one.
  Diagnostic lexical_error() {
    // Uses up the token stream, so it belongs after run() has finished. If the parser already met
    // the bad token, nothing more is read and the stored error is returned.
    if (!lex_failed_) {
      Token t;
      // Goes on from where the parser stopped. Reaching End means the rest of the text has no
      // lexical error, and an empty Diagnostic is returned with lex_failed_ still false.
      while (tokens_.next(t))
        if (t.kind == Tok::End) return {};
      lex_failed_ = true;
    }
    return tokens_.error();
  }
  bool lex_failed() const { return lex_failed_; }

  // Reads the leading directives, then declarations until End. The first token that is not a
  // directive closes the first part: after it, even after a lone ';', 'enable' reaches
  // global_decl() and is refused as an unexpected token.
  Result<void> run() {
    // Directives come first.
    while (peek_ident("enable") || peek_ident("requires") || peek_ident("diagnostic")) {
      bool is_diag = peek_ident("diagnostic");
      bool is_enable = peek_ident("enable");
      next();
      if (is_diag) {
        std::optional<Severity> sev;
        bool uniformity = false;
        if (!diagnostic_control(cur().pos, sev, uniformity)) return fail();
        // sev holds a value here, since diagnostic_control() succeeds only once it has matched a
        // severity. With several such directives the last one wins.
        if (uniformity) m_.derivative_uniformity = *sev;
      } else {
        do {
          if (cur().kind != Tok::Ident) return error(cur().pos, "expected identifier");
          if (is_enable) {
            // Both branches fail: the two names listed are known but unsupported, others are
            // unknown. The split only chooses the message. Names after 'requires' skip this test
            // and are accepted as they are.
            if (cur().text != "f16" && cur().text != "dual_source_blending")
              return error(cur().pos, "unknown extension '" + std::string(cur().text) + "'");
            return error(cur().pos, "extension '" + std::string(cur().text) + "' is not supported");
          }
          // The loop condition allows a trailing comma: in 'requires a, b,;' the last comma is
          // taken, the ';' is no identifier, and the loop stops in front of it.
          next();
        } while (accept(Tok::Comma) && cur().kind == Tok::Ident);
      }
      if (!expect(Tok::Semicolon, "';'")) return fail();
    }
    while (cur().kind != Tok::End) {
      if (accept(Tok::Semicolon)) continue;
      if (!global_decl()) return fail();
    }
    return {};
  }

 private:
  // ---- token helpers ----
  const Token& cur() const { return cur_; }
  void next() {
    // Staying put at End keeps prev_end_ at the end of the last real token and lets callers call
    // next() there without reading past the text.
    if (cur_.kind == Tok::End) return;
    // Must come before advance(), which overwrites cur_.
    prev_end_ = uint32_t(cur_.pos.offset + cur_.text.size());
    advance();
  }
  // Reads the next token into cur_; on a lexical error the parse goes on at
  // an End token and parse() reports the error.
  void advance() {
    // The second half of a split '--' comes before whatever the lexer would give next, or the two
    // would swap places.
    if (pending_) {
      cur_ = *pending_;
      pending_.reset();
    } else if (!tokens_.next(cur_)) {
      lex_failed_ = true;
      // The token is reset because a failed read may have left parts of the bad token in it. The
      // End kind makes the parser's loops stop by their normal route.
      cur_ = Token{};
      cur_.kind = Tok::End;
    }
  }
  bool accept(Tok k) {
    if (cur().kind != k) return false;
    next();
    return true;
  }
  bool peek_ident(std::string_view s) const { return cur().kind == Tok::Ident && cur().text == s; }
  // Inside an expression '--' is two minus signs: 'a--b' is 'a - (-b)'.
  // Decrement is a statement, never read inside an expression.
  void split_minus_minus() {
    if (cur().kind != Tok::MinusMinus) return;
    // Copied before cur_ is cut down, since both halves are derived from the one token. For '--'
    // at column 5, cur_ becomes '-' at column 5 and the pending token '-' at column 6.
    Token second = cur_;
    cur_.kind = Tok::Minus;
    cur_.text = cur_.text.substr(0, 1);
    second.kind = Tok::Minus;
    second.text = second.text.substr(1, 1);
    second.pos = SourcePos{second.pos.offset + 1, second.pos.line, second.pos.column + 1};
    pending_ = second;
  }
  bool accept_ident(const char* s) {
    if (!peek_ident(s)) return false;
    next();
    return true;
  }
  std::string shown(const Token& t) const {
    if (t.kind == Tok::End) return "end of file";
    return "'" + std::string(t.text) + "'";
  }
  bool expect(Tok k, const char* what, const char* context = nullptr) {
    if (accept(k)) return true;
    // 'what' brings its own quotes and 'context' is a trailing phrase, so expect(Tok::Semicolon,
    // "';'", "for break statement") in front of '}' gives: expected ';' for break statement, found
    // '}'.
    std::string msg = std::string("expected ") + what;
    if (context) msg += std::string(" ") + context;
    msg += ", found " + shown(cur());
    error(cur().pos, msg);
    return false;
  }
  std::unexpected<Diagnostic> error(SourcePos p, std::string msg) {
    // Only the first error is kept. Later calls return that one too, so a caller that adds its
    // own, more general error after a nested failure cannot hide the precise cause.
    if (!failed_) {
      failed_ = true;
      diag_ = Diagnostic{p, std::move(msg)};
    }
    return std::unexpected(diag_);
  }
  // For use after a helper has returned false or null: it returns the error that helper stored.
  std::unexpected<Diagnostic> fail() { return std::unexpected(diag_); }

  bool skip_parens() {
    if (!expect(Tok::LParen, "'('")) return false;
    int depth = 1;
    while (depth > 0) {
      if (cur().kind == Tok::End) {
        error(cur().pos, "expected ')'");
        return false;
      }
      if (cur().kind == Tok::LParen) ++depth;
      if (cur().kind == Tok::RParen) --depth;
      next();
    }
    return true;
  }

  bool ident(std::string& out, const char* context) {
    if (cur().kind == Tok::Ident) {
      // Keywords arrive from the lexer as ordinary Ident tokens, so the places that read a
      // declared name have to refuse them here.
      if (is_reserved_word(cur().text)) {
        error(cur().pos, "'" + std::string(cur().text) + "' is a reserved keyword and cannot be used as an identifier");
        return false;
      }
      out = std::string(cur().text);
      next();
      return true;
    }
    error(cur().pos, std::string("expected identifier ") + context + ", found " + shown(cur()));
    return false;
  }

  // Depth guard: deeply nested input must not exhaust the stack.
  struct DepthGuard {
    Parser& p;
    bool ok;
    // Counts one level per live guard, and expression() and unary() each hold one, so a
    // parenthesis costs two. In a return statement directly in a function body, block, statement,
    // expression and unary make 4, which leaves room for (256 - 4) / 2 = 126 nested parentheses.
    explicit DepthGuard(Parser& parser) : p(parser), ok(++parser.depth_ <= 256) {
      if (!ok) p.error(p.cur().pos, "nesting is too deep");
    }
    // Runs for a refused guard as well. The constructor has counted that level too, so the count
    // stays balanced.
    ~DepthGuard() { --p.depth_; }
  };

  // ---- diagnostics ----
  // "(severity, rule)" after `diagnostic`; `uniformity` tells whether the
  // rule is derivative_uniformity (other rules are accepted and have no
  // effect here).
  bool diagnostic_control(SourcePos at, std::optional<Severity>& sev, bool& uniformity) {
    if (!expect(Tok::LParen, "'('", "for diagnostic")) return false;
    // The arguments are read as ordinary expressions, which gives the directive the same form as
    // the arguments of a '@diagnostic(...)' attribute. Both can then go through diagnostic_args().
    std::vector<Expr*> args;
    while (cur().kind != Tok::RParen) {
      Expr* e = expression();
      if (!e) return false;
      args.push_back(e);
      if (!accept(Tok::Comma)) break;
    }
    if (!expect(Tok::RParen, "')'", "for diagnostic")) return false;
    return diagnostic_args(at, args, sev, uniformity);
  }

  bool diagnostic_args(SourcePos at, const std::vector<Expr*>& args, std::optional<Severity>& sev, bool& uniformity) {
    if (args.size() != 2 || args[0]->kind != ExprKind::Ident) {
      error(at, "a diagnostic control takes a severity and a rule name");
      return false;
    }
    static const std::pair<std::string_view, Severity> severities[] = {
        {"off", Severity::Off}, {"info", Severity::Info}, {"warning", Severity::Warning}, {"error", Severity::Error}};
    // sev has to be empty on entry. An unknown name leaves it untouched, and the test below takes
    // an empty value as the sign of that.
    for (const auto& [n, v] : severities)
      if (args[0]->name == n) sev = v;
    if (!sev) {
      error(args[0]->pos, "invalid diagnostic severity '" + std::string(args[0]->name) + "'");
      return false;
    }
    const Expr* rule = args[1];
    // A rule is a plain name or two names joined by one dot. 'a.b.c' is refused, because the left
    // side of its outer Member node is itself a Member.
    if (rule->kind != ExprKind::Ident && !(rule->kind == ExprKind::Member && rule->lhs->kind == ExprKind::Ident)) {
      error(rule->pos, "expected a diagnostic rule name");
      return false;
    }
    uniformity = rule->kind == ExprKind::Ident && rule->name == "derivative_uniformity";
    return true;
  }

  uint32_t prev_end() const { return prev_end_; }

  // Lists are gathered on a stack shared by the nesting levels and then
  // copied out at their final size: one allocation per list rather than one
  // per doubling.
  template <class T>
  static void take(std::vector<T*>& out, std::vector<T*>& scratch, size_t mark) {
    // mark is an index, not an iterator, because nested lists push onto the same vector and may
    // reallocate it. For 'f(a, g(b))' f marks 0 and pushes a; g marks 1, pushes b, takes [1, 2)
    // and cuts back to 1; f then pushes the call of g and takes [0, 2).
    out.assign(scratch.begin() + std::ptrdiff_t(mark), scratch.end());
    scratch.resize(mark);
  }
  void take(ExprList& out, std::vector<Expr*>& scratch, size_t mark) {
    out = m_.new_list(scratch.data() + mark, scratch.size() - mark);
    // Cutting back to mark leaves the entries of the enclosing lists in place, which are still
    // being gathered.
    scratch.resize(mark);
  }

  // Records the derivative_uniformity filters among attributes that reach
  // over [begin, end).
  bool diagnostic_filters(const std::vector<Attribute>& attrs, uint32_t begin, uint32_t end) {
    for (const Attribute& a : attrs) {
      if (a.name != "diagnostic") continue;
      std::optional<Severity> sev;
      bool uniformity = false;
      if (!diagnostic_args(a.pos, a.args, sev, uniformity)) return false;
      // Callers get here after parsing the construct the attributes belong to, so filters of
      // nested blocks are recorded before those of the blocks around them. Code that reads the
      // list cannot expect the outermost range first.
      if (uniformity) m_.derivative_uniformity_filters.push_back(DiagnosticFilter{begin, end, *sev});
    }
    return true;
  }

  // ---- attributes ----
  bool attributes(std::vector<Attribute>& out) {
    while (cur().kind == Tok::At) {
      Attribute a;
      a.pos = cur().pos;
      next();
      // The name is read directly and not through ident(), because 'diagnostic' is a reserved word
      // and '@diagnostic' would be refused there.
      if (cur().kind != Tok::Ident) {
        error(cur().pos, "expected attribute name, found " + shown(cur()));
        return false;
      }
      a.name = std::string(cur().text);
      next();
      if (accept(Tok::LParen)) {
        while (cur().kind != Tok::RParen) {
          Expr* e = expression();
          if (!e) return false;
          a.args.push_back(e);
          // A comma leads back to the loop test, so a trailing comma before ')' is accepted. The
          // parameter, struct member and call argument lists work the same way.
          if (!accept(Tok::Comma)) break;
        }
        if (!expect(Tok::RParen, "')'", "for attribute")) return false;
      }
      out.push_back(std::move(a));
    }
    return true;
  }

  // ---- module scope ----
  bool global_decl() {
    std::vector<Attribute> attrs;
    if (!attributes(attrs)) return false;
    // This is a reference to cur_, so it shows a different token after next(). The branches below
    // read t.text and t.pos before they advance.
    const Token& t = cur();
    if (t.kind != Tok::Ident) {
      error(t.pos, "unexpected token " + shown(t));
      return false;
    }
    // 'let' is missing on purpose of the grammar: at module scope it falls through to the
    // unexpected-token error at the end.
    if (t.text == "const" || t.text == "override" || t.text == "var") {
      VarDecl* v = var_like(true);
      if (!v) return false;
      v->attributes = std::move(attrs);
      if (!expect(Tok::Semicolon, "';'", "for variable declaration")) return false;
      m_.decls.push_back(Decl{Decl::Kind::Var, v});
      return true;
    }
    if (t.text == "struct") {
      StructDecl* s = struct_decl();
      if (!s) return false;
      Decl d{Decl::Kind::Struct};
      d.strct = s;
      m_.decls.push_back(d);
      return true;
    }
    if (t.text == "alias") {
      AliasDecl* a = m_.new_alias();
      a->pos = t.pos;
      next();
      if (!ident(a->name, "for alias")) return false;
      if (!expect(Tok::Assign, "'='", "for alias")) return false;
      a->type_expr = type_expr();
      if (!a->type_expr) return false;
      if (!expect(Tok::Semicolon, "';'", "for alias declaration")) return false;
      Decl d{Decl::Kind::Alias};
      d.alias = a;
      m_.decls.push_back(d);
      return true;
    }
    if (t.text == "fn") {
      // Taken at 'fn', behind the attributes, and before function() moves on. The filter range
      // therefore runs from 'fn' to the end of the closing '}', which is what prev_end() gives
      // after the body.
      uint32_t begin = uint32_t(t.pos.offset);
      FunctionDecl* f = function();
      if (!f) return false;
      if (!diagnostic_filters(attrs, begin, prev_end())) return false;
      f->attributes = std::move(attrs);
      Decl d{Decl::Kind::Function};
      d.function = f;
      m_.decls.push_back(d);
      return true;
    }
    if (t.text == "const_assert") {
      ConstAssertDecl* a = m_.new_assert();
      a->pos = t.pos;
      next();
      a->expr = expression();
      if (!a->expr) return false;
      if (!expect(Tok::Semicolon, "';'", "for const assertion")) return false;
      Decl d{Decl::Kind::ConstAssert};
      d.assertion = a;
      m_.decls.push_back(d);
      return true;
    }
    error(t.pos, "unexpected token " + shown(t));
    return false;
  }

  // const / override / var / let declarations (the keyword is current).
  VarDecl* var_like(bool module_scope) {
    VarDecl* v = m_.new_var();
    v->module_scope = module_scope;
    // Provisional: once the name has been read, pos is moved to it. The statement node made by
    // decl_stmt() keeps the position of the keyword.
    v->pos = cur().pos;
    std::string_view kw = cur().text;
    v->kind = kw == "const" ? DeclKind::Const : kw == "override" ? DeclKind::Override : kw == "let" ? DeclKind::Let : DeclKind::Var;
    if (v->kind == DeclKind::Override && !module_scope) {
      error(cur().pos, "'override' declarations are only allowed at module scope");
      return nullptr;
    }
    next();
    // Only 'var' takes a '<...>' part. After the other keywords a '<' is left for ident() to
    // reject.
    if (v->kind == DeclKind::Var && accept(Tok::Less)) {
      std::string space;
      // Saved before ident() steps over the word, so that an unknown address space is reported
      // where it stands.
      SourcePos sp = cur().pos;
      if (!ident(space, "for address space")) return nullptr;
      if (space == "function") v->declared_space = AddressSpace::Function;
      else if (space == "private") v->declared_space = AddressSpace::Private;
      else if (space == "workgroup") v->declared_space = AddressSpace::Workgroup;
      else if (space == "uniform") v->declared_space = AddressSpace::Uniform;
      else if (space == "storage") v->declared_space = AddressSpace::Storage;
      else {
        error(sp, "unresolved address space '" + space + "'");
        return nullptr;
      }
      if (accept(Tok::Comma)) {
        std::string access;
        SourcePos ap = cur().pos;
        if (!ident(access, "for access mode")) return nullptr;
        if (access == "read") v->declared_access = Access::Read;
        else if (access == "write") v->declared_access = Access::Write;
        else if (access == "read_write") v->declared_access = Access::ReadWrite;
        else {
          error(ap, "unresolved access '" + access + "'");
          return nullptr;
        }
      }
      // Goes through close_template() rather than expecting a plain '>', so that a '>' the lexer
      // joined to the next character is still split.
      if (!close_template()) return nullptr;
    }
    SourcePos name_pos = cur().pos;
    if (!ident(v->name, "for declaration")) return nullptr;
    v->pos = name_pos;
    // Type and initializer are each optional at this point. Where one is absent, its field stays
    // as new_var() left it.
    if (accept(Tok::Colon)) {
      v->type_expr = type_expr();
      if (!v->type_expr) return nullptr;
    }
    if (accept(Tok::Assign)) {
      v->init = expression();
      if (!v->init) return nullptr;
    }
    return v;
  }

  bool close_template() {
    // '>>' and '>=' close a template and leave the rest behind.
    Token& t = cur_;
    if (t.kind == Tok::Greater) {
      next();
      return true;
    }
    if (t.kind == Tok::Shr || t.kind == Tok::GreaterEq || t.kind == Tok::ShrEq) {
      // Takes one '>' off the front and keeps the rest as the current token: '>>' becomes '>',
      // '>=' becomes '=' and '>>=' becomes '>='. In 'var a: array<vec2<f32>>= b;' the inner list
      // turns '>>=' into '>=', the outer one turns that into '=', and var_like() then finds its
      // assignment.
      t.kind = t.kind == Tok::Shr ? Tok::Greater : t.kind == Tok::GreaterEq ? Tok::Assign : Tok::GreaterEq;
      // Text and position move along with the kind, so that error messages and prev_end_ match
      // what is left of the token.
      t.text = t.text.substr(1);
      t.pos.offset += 1;
      t.pos.column += 1;
      return true;
    }
    error(t.pos, "expected '>' for template list, found " + shown(t));
    return false;
  }

  StructDecl* struct_decl() {
    StructDecl* s = m_.new_struct();
    next();
    s->pos = cur().pos;
    if (!ident(s->name, "for struct declaration")) return nullptr;
    if (!expect(Tok::LBrace, "'{'", "for struct declaration")) return nullptr;
    while (cur().kind != Tok::RBrace) {
      StructMember mem;
      if (!attributes(mem.attributes)) return nullptr;
      mem.pos = cur().pos;
      if (!ident(mem.name, "for struct member")) return nullptr;
      if (!expect(Tok::Colon, "':'", "for struct member")) return nullptr;
      mem.type_expr = type_expr();
      if (!mem.type_expr) return nullptr;
      s->members.push_back(std::move(mem));
      // Without a comma the list must be over. Two members with no comma between them therefore
      // fail at the second one, with '}' expected.
      if (!accept(Tok::Comma)) break;
    }
    if (!expect(Tok::RBrace, "'}'", "for struct declaration")) return nullptr;
    // Tested only after the closing brace, so a syntax error inside the braces is reported in
    // preference to this one.
    if (s->members.empty()) {
      error(s->pos, "structures must have at least one member");
      return nullptr;
    }
    return s;
  }

  FunctionDecl* function() {
    FunctionDecl* f = m_.new_function();
    next();
    f->pos = cur().pos;
    if (!ident(f->name, "for function declaration")) return nullptr;
    if (!expect(Tok::LParen, "'('", "for function declaration")) return nullptr;
    while (cur().kind != Tok::RParen) {
      VarDecl* p = m_.new_var();
      // Parameters share the VarDecl type with variables; only this kind tells them apart.
      p->kind = DeclKind::Param;
      if (!attributes(p->attributes)) return nullptr;
      p->pos = cur().pos;
      if (!ident(p->name, "for parameter")) return nullptr;
      if (!expect(Tok::Colon, "':'", "for parameter")) return nullptr;
      p->type_expr = type_expr();
      if (!p->type_expr) return nullptr;
      f->params.push_back(p);
      if (!accept(Tok::Comma)) break;
    }
    if (!expect(Tok::RParen, "')'", "for function declaration")) return nullptr;
    if (accept(Tok::Arrow)) {
      if (!attributes(f->return_attributes)) return nullptr;
      f->return_type_expr = type_expr();
      if (!f->return_type_expr) return nullptr;
    }
    f->body = block();
    if (!f->body) return nullptr;
    return f;
  }

  // ---- types ----
  Expr* type_expr() {
    DepthGuard g(*this);
    if (!g.ok) return nullptr;
    if (cur().kind != Tok::Ident) {
      error(cur().pos, "expected type, found " + shown(cur()));
      return nullptr;
    }
    Expr* e = m_.new_expr();
    e->kind = ExprKind::Ident;
    e->pos = cur().pos;
    // A view into the module's source text, not a copy, so the node depends on that text staying
    // in place.
    e->name = cur().text;
    next();
    // In a type position '<' cannot be a comparison, so each name may take a list here and
    // takes_template() is not asked.
    if (cur().kind == Tok::Less) {
      if (!template_list(e)) return nullptr;
    }
    return e;
  }

  bool template_list(Expr* e) {
    next();  // '<'
    // While this is above zero, template_stop() treats a token that starts with '>' as the end of
    // the argument. Without it, expression() would read the closing '>' of 'vec2<f32>' as
    // greater-than.
    ++template_depth_;
    const size_t mark = expr_scratch_.size();
    while (true) {
      Expr* arg = expression();
      if (!arg) return false;
      expr_scratch_.push_back(arg);
      if (!accept(Tok::Comma)) break;
      // Allows a trailing comma: 'vec2<f32,>' ends here with one argument instead of trying to
      // parse '>' as an expression.
      if (cur().kind == Tok::Greater || cur().kind == Tok::Shr) break;
    }
    take(e->template_args, expr_scratch_, mark);
    --template_depth_;
    return close_template();
  }

  // ---- statements ----
  Stmt* block() {
    DepthGuard g(*this);
    if (!g.ok) return nullptr;
    Stmt* b = m_.new_stmt();
    b->kind = StmtKind::Block;
    std::vector<Attribute> attrs;
    if (!attributes(attrs)) return nullptr;
    b->pos = cur().pos;
    // Taken after the attributes, so a filter on this block starts at its '{'.
    uint32_t begin = uint32_t(cur().pos.offset);
    if (!expect(Tok::LBrace, "'{'")) return nullptr;
    const size_t mark = stmt_scratch_.size();
    while (cur().kind != Tok::RBrace) {
      // The End test is needed for the message: without it, statement() would report an unexpected
      // token and not the missing brace.
      if (cur().kind == Tok::End) {
        error(cur().pos, "expected '}' to end the block, found end of file");
        return nullptr;
      }
      if (accept(Tok::Semicolon)) continue;
      Stmt* s = statement();
      if (!s) return nullptr;
      stmt_scratch_.push_back(s);
    }
    take(b->body, stmt_scratch_, mark);
    b->end_pos = cur().pos;
    next();
    // next() has just consumed the '}', so prev_end() is the offset right after it and the
    // recorded range includes the brace.
    if (!attrs.empty() && !diagnostic_filters(attrs, begin, prev_end())) return nullptr;
    return b;
  }

  Stmt* statement() {
    DepthGuard g(*this);
    if (!g.ok) return nullptr;
    // Attributes in front of a nested '{' are consumed here, so block() then finds none and the
    // filter is recorded once. Blocks that are not statements of their own, such as function and
    // loop bodies reached through block(), read theirs there.
    std::vector<Attribute> attrs;
    if (!attributes(attrs)) return nullptr;
    if (attrs.empty()) return statement_body();
    uint32_t begin = uint32_t(cur().pos.offset);
    Stmt* s = statement_body();
    if (!s || !diagnostic_filters(attrs, begin, prev_end())) return nullptr;
    return s;
  }

  Stmt* statement_body() {
    const Token& t = cur();
    SourcePos pos = t.pos;
    if (t.kind == Tok::LBrace) return block();
    if (t.kind == Tok::Ident) {
      // A view of the source text, so it can still be compared after next() has replaced the token
      // that t refers to.
      std::string_view w = t.text;
      // 'override' is let through so that var_like() can reject it with a message about module
      // scope, not one about an unexpected keyword.
      if (w == "let" || w == "var" || w == "const" || w == "override") {
        Stmt* s = decl_stmt();
        if (!s || !expect(Tok::Semicolon, "';'", "for variable declaration")) return nullptr;
        return s;
      }
      if (w == "return") {
        next();
        Stmt* s = make(StmtKind::Return, pos);
        if (cur().kind != Tok::Semicolon) {
          s->expr = expression();
          if (!s->expr) return nullptr;
        }
        if (!expect(Tok::Semicolon, "';'", "for return statement")) return nullptr;
        return s;
      }
      if (w == "discard" || w == "continue") {
        next();
        Stmt* s = make(w == "discard" ? StmtKind::Discard : StmtKind::Continue, pos);
        if (!expect(Tok::Semicolon, "';'")) return nullptr;
        return s;
      }
      if (w == "break") {
        next();
        Stmt* s = make(StmtKind::Break, pos);
        // 'break if' starts out as a Break node and is turned into BreakIf once the 'if' is seen.
        if (accept_ident("if")) {
          s->kind = StmtKind::BreakIf;
          s->expr = expression();
          if (!s->expr) return nullptr;
        }
        if (!expect(Tok::Semicolon, "';'", "for break statement")) return nullptr;
        return s;
      }
      if (w == "if") return if_stmt();
      if (w == "for") return for_stmt();
      if (w == "while") {
        next();
        Stmt* s = make(StmtKind::While, pos);
        s->expr = expression();
        if (!s->expr) return nullptr;
        s->then_block = block();
        return s->then_block ? s : nullptr;
      }
      if (w == "loop") return loop_stmt();
      if (w == "switch") return switch_stmt();
      if (w == "const_assert") {
        next();
        Stmt* s = make(StmtKind::ConstAssert, pos);
        s->expr = expression();
        if (!s->expr || !expect(Tok::Semicolon, "';'", "for const assertion")) return nullptr;
        return s;
      }
      // These words mean something only inside the if, switch and loop parsers, which look for
      // them before calling statement(). One that arrives here is out of place.
      if (w == "else" || w == "case" || w == "default" || w == "continuing") {
        error(pos, "unexpected '" + std::string(w) + "'");
        return nullptr;
      }
    }
    Stmt* s = simple_stmt();
    if (!s || !expect(Tok::Semicolon, "';'", "after statement")) return nullptr;
    return s;
  }

  Stmt* make(StmtKind k, SourcePos p) {
    Stmt* s = m_.new_stmt();
    s->kind = k;
    s->pos = p;
    return s;
  }

  Stmt* decl_stmt() {
    SourcePos pos = cur().pos;
    VarDecl* v = var_like(false);
    if (!v) return nullptr;
    // Three kinds are enough: var_like(false) has already refused 'override', so what is neither
    // Let nor Const is a Var.
    Stmt* s = make(v->kind == DeclKind::Let ? StmtKind::Let : v->kind == DeclKind::Const ? StmtKind::Const : StmtKind::Var, pos);
    s->decl = v;
    return s;
  }

  // Assignment, increment, decrement, phony assignment or call.
  Stmt* simple_stmt() {
    // The closing ';' is left to the caller, because in a for header the update part ends at ')'
    // instead.
    SourcePos pos = cur().pos;
    if (cur().kind == Tok::Underscore) {
      next();
      if (!expect(Tok::Assign, "'='", "for phony assignment")) return nullptr;
      Stmt* s = make(StmtKind::Phony, pos);
      s->expr = expression();
      return s->expr ? s : nullptr;
    }
    // Matters for the first part of a for header; statement_body() catches declarations before it
    // comes here.
    if (cur().kind == Tok::Ident && (peek_ident("let") || peek_ident("var") || peek_ident("const"))) return decl_stmt();
    // Reads a unary expression, not a full one, so '*p = 1' works while 'a + b = c' stops at '+'
    // and is an error. unary() also leaves a '--' behind its operand whole, which is how 'i--' is
    // still seen as a decrement below.
    Expr* lhs = unary();
    if (!lhs) return nullptr;
    Tok k = cur().kind;
    auto compound = [](Tok k, BinaryOp& op) {
      switch (k) {
        case Tok::PlusEq: op = BinaryOp::Add; return true;
        case Tok::MinusEq: op = BinaryOp::Sub; return true;
        case Tok::StarEq: op = BinaryOp::Mul; return true;
        case Tok::SlashEq: op = BinaryOp::Div; return true;
        case Tok::PercentEq: op = BinaryOp::Mod; return true;
        case Tok::AmpEq: op = BinaryOp::And; return true;
        case Tok::PipeEq: op = BinaryOp::Or; return true;
        case Tok::CaretEq: op = BinaryOp::Xor; return true;
        case Tok::ShlEq: op = BinaryOp::Shl; return true;
        case Tok::ShrEq: op = BinaryOp::Shr; return true;
        default: return false;
      }
    };
    BinaryOp op;
    if (k == Tok::Assign || compound(k, op)) {
      Stmt* s = make(k == Tok::Assign ? StmtKind::Assign : StmtKind::CompoundAssign, pos);
      // op is set only when compound() has run and matched. For a plain '=' the condition above
      // stops before the call, so op must not be read.
      if (k != Tok::Assign) s->op = op;
      next();
      s->lhs = lhs;
      s->expr = expression();
      return s->expr ? s : nullptr;
    }
    if (k == Tok::PlusPlus || k == Tok::MinusMinus) {
      next();
      Stmt* s = make(k == Tok::PlusPlus ? StmtKind::Increment : StmtKind::Decrement, pos);
      s->lhs = lhs;
      return s;
    }
    // Of the remaining forms only a call may stand alone as a statement. 'a;' or 'f().x;' ends up
    // at the error below, the latter because its outermost node is a Member.
    if (lhs->kind == ExprKind::Call) {
      Stmt* s = make(StmtKind::Call, pos);
      s->expr = lhs;
      return s;
    }
    error(cur().pos, "expected '=' for assignment, found " + shown(cur()));
    return nullptr;
  }

  Stmt* if_stmt() {
    // An else-if chain nests: each link counts towards the depth limit.
    DepthGuard g(*this);
    if (!g.ok) return nullptr;
    Stmt* s = make(StmtKind::If, cur().pos);
    next();
    s->expr = expression();
    if (!s->expr) return nullptr;
    s->then_block = block();
    if (!s->then_block) return nullptr;
    if (accept_ident("else")) {
      // The else part is either another If node, linked directly with no block around it, or a
      // Block.
      if (peek_ident("if")) s->else_stmt = if_stmt();
      else s->else_stmt = block();
      if (!s->else_stmt) return nullptr;
    }
    return s;
  }

  Stmt* for_stmt() {
    Stmt* s = make(StmtKind::For, cur().pos);
    next();
    if (!expect(Tok::LParen, "'('", "for for-loop")) return nullptr;
    // Each of the three header parts may be empty; for 'for (;;)' init, expr and update stay as
    // new_stmt() left them.
    if (cur().kind != Tok::Semicolon) {
      s->init = simple_stmt();
      if (!s->init) return nullptr;
    }
    if (!expect(Tok::Semicolon, "';'", "for for-loop initializer")) return nullptr;
    if (cur().kind != Tok::Semicolon) {
      s->expr = expression();
      if (!s->expr) return nullptr;
    }
    if (!expect(Tok::Semicolon, "';'", "for for-loop condition")) return nullptr;
    if (cur().kind != Tok::RParen) {
      s->update = simple_stmt();
      if (!s->update) return nullptr;
      // simple_stmt() accepts declarations for the sake of the initializer, so the update has to
      // turn them away afterwards.
      if (s->update->kind == StmtKind::Let || s->update->kind == StmtKind::Var || s->update->kind == StmtKind::Const) {
        error(s->update->pos, "declarations are not allowed in a for-loop update");
        return nullptr;
      }
    }
    if (!expect(Tok::RParen, "')'", "for for-loop")) return nullptr;
    s->then_block = block();
    return s->then_block ? s : nullptr;
  }

  Stmt* loop_stmt() {
    Stmt* s = make(StmtKind::Loop, cur().pos);
    next();
    // The body is built by hand instead of by block(), because only here may 'continuing' appear
    // among the statements; in a plain block statement_body() rejects it.
    Stmt* b = make(StmtKind::Block, cur().pos);
    if (!expect(Tok::LBrace, "'{'", "for loop")) return nullptr;
    while (cur().kind != Tok::RBrace) {
      if (cur().kind == Tok::End) {
        error(cur().pos, "expected '}' to end the loop, found end of file");
        return nullptr;
      }
      if (accept(Tok::Semicolon)) continue;
      if (peek_ident("continuing")) {
        next();
        s->continuing = block();
        if (!s->continuing) return nullptr;
        // The continuing block has to be the last thing in the loop, so nothing but the closing
        // '}' may follow, not even a ';'.
        if (cur().kind != Tok::RBrace) {
          error(cur().pos, "expected '}' after the continuing block, found " + shown(cur()));
          return nullptr;
        }
        break;
      }
      Stmt* st = statement();
      if (!st) return nullptr;
      b->body.push_back(st);
    }
    b->end_pos = cur().pos;
    next();
    s->then_block = b;
    return s;
  }

  Stmt* switch_stmt() {
    Stmt* s = make(StmtKind::Switch, cur().pos);
    next();
    s->expr = expression();
    if (!s->expr) return nullptr;
    std::vector<Attribute> attrs;
    if (!attributes(attrs)) return nullptr;
    uint32_t begin = uint32_t(cur().pos.offset);
    if (!expect(Tok::LBrace, "'{'", "for switch statement")) return nullptr;
    while (cur().kind != Tok::RBrace) {
      SwitchCase c;
      c.pos = cur().pos;
      if (accept_ident("default")) {
        c.has_default = true;
      } else if (accept_ident("case")) {
        while (true) {
          // 'default' may stand among the selectors. 'case 1, default' stores one selector and
          // sets has_default.
          if (accept_ident("default")) c.has_default = true;
          else {
            Expr* e = expression();
            if (!e) return nullptr;
            c.selectors.push_back(e);
          }
          if (!accept(Tok::Comma)) break;
          // A trailing comma is allowed: in 'case 1, 2, {' the list ends at the '{' with two
          // selectors.
          if (cur().kind == Tok::Colon || cur().kind == Tok::LBrace) break;
        }
      } else {
        // End also lands here, so an unclosed switch cannot keep the loop running.
        error(cur().pos, "expected 'case' or 'default' in switch statement, found " + shown(cur()));
        return nullptr;
      }
      // The colon is optional, so the result is ignored on purpose.
      accept(Tok::Colon);
      c.body = block();
      if (!c.body) return nullptr;
      s->cases.push_back(std::move(c));
    }
    next();
    if (!attrs.empty() && !diagnostic_filters(attrs, begin, prev_end())) return nullptr;
    return s;
  }

  // ---- expressions ----
  static bool binary_of(Tok k, BinaryOp& op) {
    switch (k) {
      case Tok::Plus: op = BinaryOp::Add; return true;
      case Tok::Minus: op = BinaryOp::Sub; return true;
      case Tok::Star: op = BinaryOp::Mul; return true;
      case Tok::Slash: op = BinaryOp::Div; return true;
      case Tok::Percent: op = BinaryOp::Mod; return true;
      case Tok::Amp: op = BinaryOp::And; return true;
      case Tok::Pipe: op = BinaryOp::Or; return true;
      case Tok::Caret: op = BinaryOp::Xor; return true;
      case Tok::Shl: op = BinaryOp::Shl; return true;
      case Tok::Shr: op = BinaryOp::Shr; return true;
      case Tok::AmpAmp: op = BinaryOp::LogicalAnd; return true;
      case Tok::PipePipe: op = BinaryOp::LogicalOr; return true;
      case Tok::Less: op = BinaryOp::Less; return true;
      case Tok::LessEq: op = BinaryOp::LessEqual; return true;
      case Tok::Greater: op = BinaryOp::Greater; return true;
      case Tok::GreaterEq: op = BinaryOp::GreaterEqual; return true;
      case Tok::EqEq: op = BinaryOp::Equal; return true;
      case Tok::NotEq: op = BinaryOp::NotEqual; return true;
      default: return false;
    }
  }

  // True when the current token ends a template argument.
  bool template_stop() const {
    // Outside a template list '>' is an ordinary operator. Parentheses, index brackets and call
    // arguments set the depth to zero for the same effect.
    if (template_depth_ == 0) return false;
    Tok k = cur().kind;
    return k == Tok::Greater || k == Tok::GreaterEq || k == Tok::Shr || k == Tok::ShrEq;
  }

  Expr* bin(BinaryOp op, Expr* l, Expr* r, SourcePos p) {
    Expr* e = m_.new_expr();
    e->kind = ExprKind::Binary;
    e->binary = op;
    e->lhs = l;
    e->rhs = r;
    e->pos = p;
    return e;
  }

  // WGSL's expression grammar: bitwise operators never mix with each other
  // or with other binary operators, comparisons do not chain, and && and ||
  // do not mix, all without parentheses.
  Expr* expression() {
    DepthGuard g(*this);
    if (!g.ok) return nullptr;
    // The first operand is read before its operator is known, then handed down to relational(),
    // shift() and multiplicative(). That way the choice of rule needs no backtracking.
    Expr* first = unary();
    if (!first) return nullptr;
    Tok k = cur().kind;
    BinaryOp op;
    Expr* result = nullptr;
    // Holds the operator that error messages name as the left one. The lower levels overwrite it
    // when they build a node, so the initial value is not what the message shows.
    BinaryOp last = BinaryOp::Add;
    if (k == Tok::Amp || k == Tok::Pipe || k == Tok::Caret) {
      binary_of(k, op);
      result = first;
      // Repeats for the same operator only: 'a & b & c' becomes '(a & b) & c', while in 'a & b |
      // c' the loop stops at '|' and the check at the end reports the mix.
      while (cur().kind == k) {
        SourcePos p = cur().pos;
        next();
        Expr* r = unary();
        if (!r) return nullptr;
        result = bin(op, result, r, p);
      }
      last = op;
    } else {
      result = relational(first, last);
      if (!result) return nullptr;
      Tok lk = cur().kind;
      if ((lk == Tok::AmpAmp || lk == Tok::PipePipe) && !template_stop()) {
        binary_of(lk, op);
        while (cur().kind == lk) {
          SourcePos p = cur().pos;
          next();
          Expr* u = unary();
          if (!u) return nullptr;
          // The right operand's operators go into a throwaway variable, so that a later message
          // names the '&&' or '||' and not something from inside the operand.
          BinaryOp dummy;
          Expr* r = relational(u, dummy);
          if (!r) return nullptr;
          result = bin(op, result, r, p);
        }
        last = op;
      }
    }
    // A binary operator still waiting here is one the grammar does not allow next. 'a << b + c'
    // reads only b as the shift amount, stops at '+' and reports mixing '<<' and '+'. The
    // template_stop() test keeps a closing '>' from being taken for such an operator.
    if (!template_stop() && binary_of(cur().kind, op)) {
      error(cur().pos, std::string("mixing '") + binary_op_text(last) + "' and '" + binary_op_text(op) +
                           "' requires parentheses");
      return nullptr;
    }
    return result;
  }

  // relational_expression, starting from an already parsed unary expression.
  Expr* relational(Expr* first, BinaryOp& last) {
    Expr* l = shift(first, last);
    if (!l) return nullptr;
    Tok k = cur().kind;
    // Has to come before the comparison test, or the '>' that closes a template list would start a
    // greater-than.
    if (template_stop()) return l;
    // An if, not a loop, because comparisons do not chain: 'a < b < c' returns with the second '<'
    // still current, and expression() reports it.
    if (k == Tok::Less || k == Tok::LessEq || k == Tok::Greater || k == Tok::GreaterEq || k == Tok::EqEq || k == Tok::NotEq) {
      BinaryOp op;
      binary_of(k, op);
      SourcePos p = cur().pos;
      next();
      Expr* u = unary();
      if (!u) return nullptr;
      BinaryOp dummy;
      Expr* r = shift(u, dummy);
      if (!r) return nullptr;
      last = op;
      return bin(op, l, r, p);
    }
    return l;
  }

  Expr* shift(Expr* first, BinaryOp& last) {
    Tok k = cur().kind;
    // Both operands of a shift are unary expressions, so the shift must follow directly on first.
    // In 'a + b << c' the sum is built below, and the '<<' left over is reported by expression().
    if ((k == Tok::Shl || k == Tok::Shr) && !template_stop()) {
      BinaryOp op = k == Tok::Shl ? BinaryOp::Shl : BinaryOp::Shr;
      SourcePos p = cur().pos;
      next();
      Expr* r = unary();
      if (!r) return nullptr;
      last = op;
      return bin(op, first, r, p);
    }
    // additive
    Expr* l = multiplicative(first, last);
    if (!l) return nullptr;
    // Needed before the loop test and again after each round, since a '--' is neither Plus nor
    // Minus. In 'a--b' the first '-' becomes the subtraction, and unary() reads the second as a
    // negation.
    split_minus_minus();
    while (cur().kind == Tok::Plus || cur().kind == Tok::Minus) {
      BinaryOp op = cur().kind == Tok::Plus ? BinaryOp::Add : BinaryOp::Sub;
      SourcePos p = cur().pos;
      next();
      Expr* u = unary();
      if (!u) return nullptr;
      BinaryOp dummy;
      Expr* r = multiplicative(u, dummy);
      if (!r) return nullptr;
      l = bin(op, l, r, p);
      last = op;
      split_minus_minus();
    }
    return l;
  }

  Expr* multiplicative(Expr* first, BinaryOp& last) {
    Expr* l = first;
    while (cur().kind == Tok::Star || cur().kind == Tok::Slash || cur().kind == Tok::Percent) {
      BinaryOp op;
      binary_of(cur().kind, op);
      SourcePos p = cur().pos;
      next();
      Expr* r = unary();
      if (!r) return nullptr;
      // The tree so far becomes the left operand, so 'a / b * c' groups as '(a / b) * c'.
      l = bin(op, l, r, p);
      last = op;
    }
    return l;
  }

  Expr* unary() {
    DepthGuard g(*this);
    if (!g.ok) return nullptr;
    // Handles a '--' in front of an operand: '--x' is read as '-(-x)'.
    split_minus_minus();
    Tok k = cur().kind;
    UnaryOp op;
    switch (k) {
      case Tok::Minus: op = UnaryOp::Neg; break;
      case Tok::Bang: op = UnaryOp::Not; break;
      case Tok::Tilde: op = UnaryOp::Complement; break;
      case Tok::Amp: op = UnaryOp::AddressOf; break;
      case Tok::Star: op = UnaryOp::Deref; break;
      case Tok::AmpAmp: {
        // '&&x' is '&(&x)'.
        SourcePos p = cur().pos;
        next();
        Expr* inner = unary();
        if (!inner) return nullptr;
        Expr* a = m_.new_expr();
        a->kind = ExprKind::Unary;
        a->unary = UnaryOp::AddressOf;
        a->lhs = inner;
        // The lexer delivers '&&' as one token, so the inner '&' gets its position by stepping one
        // character on.
        a->pos = SourcePos{p.offset + 1, p.line, p.column + 1};
        Expr* e = m_.new_expr();
        e->kind = ExprKind::Unary;
        e->unary = UnaryOp::AddressOf;
        e->lhs = a;
        e->pos = p;
        return e;
      }
      // Accessors bind tighter than prefix operators, so '-a.x' negates 'a.x'. A null from
      // primary() passes straight through postfix().
      default: return postfix(primary());
    }
    Expr* e = m_.new_expr();
    e->kind = ExprKind::Unary;
    e->unary = op;
    // Taken before next(), so the node points at the operator and not at its operand.
    e->pos = cur().pos;
    next();
    e->lhs = unary();
    return e->lhs ? e : nullptr;
  }

  Expr* postfix(Expr* e) {
    while (e) {
      if (cur().kind == Tok::LBracket) {
        Expr* x = m_.new_expr();
        x->kind = ExprKind::Index;
        x->pos = cur().pos;
        next();
        int saved = template_depth_;
        // Inside brackets '>' means greater-than again, even within a template argument. The outer
        // depth is put back after the index, so that the list around it can still find its end.
        template_depth_ = 0;
        x->lhs = e;
        x->rhs = expression();
        template_depth_ = saved;
        if (!x->rhs || !expect(Tok::RBracket, "']'", "for index accessor")) return nullptr;
        e = x;
      } else if (cur().kind == Tok::Dot) {
        Expr* x = m_.new_expr();
        x->kind = ExprKind::Member;
        x->pos = cur().pos;
        next();
        if (cur().kind != Tok::Ident) {
          error(cur().pos, "expected identifier for member accessor, found " + shown(cur()));
          return nullptr;
        }
        x->member = cur().text;
        // Replaces the position of the '.' with that of the member name.
        x->pos = cur().pos;
        next();
        x->lhs = e;
        e = x;
      } else {
        break;
      }
    }
    return e;
  }

  Expr* primary() {
    const Token& t = cur();
    Expr* e = m_.new_expr();
    e->pos = t.pos;
    switch (t.kind) {
      case Tok::Int:
        e->kind = ExprKind::Literal;
        e->literal = LiteralKind::Int;
        e->int_value = t.int_value;
        e->suffix = t.suffix;
        next();
        return e;
      case Tok::Float:
        e->kind = ExprKind::Literal;
        e->literal = LiteralKind::Float;
        e->float_value = t.float_value;
        e->suffix = t.suffix;
        if (t.suffix == 'h') {
          error(t.pos, "f16 literals require the 'f16' extension");
          return nullptr;
        }
        next();
        return e;
      case Tok::LParen: {
        next();
        int saved = template_depth_;
        // This is what lets a comparison stand in a template argument: in 'array<f32, (a > b)>'
        // the first '>' compares and the second closes the list.
        template_depth_ = 0;
        Expr* inner = expression();
        template_depth_ = saved;
        if (!inner || !expect(Tok::RParen, "')'")) return nullptr;
        // Parentheses leave no node of their own; the grouping shows only in the shape of the
        // tree.
        return inner;
      }
      case Tok::Ident: {
        if (t.text == "true" || t.text == "false") {
          e->kind = ExprKind::Literal;
          e->literal = LiteralKind::Bool;
          // Booleans share the integer field: 1 for true, 0 for false.
          e->int_value = t.text == "true";
          next();
          return e;
        }
        if (is_reserved_word(t.text)) {
          error(t.pos, "unexpected keyword '" + std::string(t.text) + "' in expression");
          return nullptr;
        }
        e->kind = ExprKind::Ident;
        e->name = t.text;
        next();
        // The name alone decides whether this is a template list, since '<' could just as well be
        // a comparison here.
        if (cur().kind == Tok::Less && takes_template(e->name)) {
          if (!template_list(e)) return nullptr;
        }
        // Only a name, with or without a template list, can be called. postfix() does not handle
        // '(', so a call cannot follow an index or a member access.
        if (cur().kind == Tok::LParen) {
          // The callee's name and template list stay where they are: the
          // node becomes the call.
          Expr* c = e;
          c->kind = ExprKind::Call;
          next();
          int saved = template_depth_;
          // Arguments start outside the surrounding template list, so a '>' between the call's
          // parentheses is a comparison.
          template_depth_ = 0;
          const size_t mark = expr_scratch_.size();
          while (cur().kind != Tok::RParen) {
            Expr* a = expression();
            if (!a) return nullptr;
            expr_scratch_.push_back(a);
            if (!accept(Tok::Comma)) break;
          }
          take(c->args, expr_scratch_, mark);
          template_depth_ = saved;
          if (!expect(Tok::RParen, "')'", "for function call")) return nullptr;
          return c;
        }
        return e;
      }
      default:
        error(t.pos, "unexpected token " + shown(t) + " in expression");
        return nullptr;
    }
  }

  detail::Tokens tokens_;
  Token cur_;
  std::optional<Token> pending_;  // the second '-' of a split '--'
  uint32_t prev_end_ = 0;         // where the token before cur_ ends
  bool lex_failed_ = false;
  // Shared by nested lists: each list owns the entries from its mark upwards and must cut back to
  // the mark through take() when it is complete.
  std::vector<Expr*> expr_scratch_;
  std::vector<Stmt*> stmt_scratch_;
  Module& m_;
  bool failed_ = false;
  Diagnostic diag_;
  int depth_ = 0;
  // How many template lists are open around the current token, counted from the nearest enclosing
  // parenthesis or bracket.
  int template_depth_ = 0;
};

}  // namespace

Result<std::unique_ptr<Module>> parse(std::string_view source) {
  // The tree's names are views into the module's own copy of the text.
  auto m = std::make_unique<Module>();
  // Has to come before the Parser is made, whose constructor already reads the first token.
  // Parsing m->source() and not the argument is what makes the names point into the module's text.
  m->set_source(source);
  Parser p(m->source(), *m);
  auto r = p.run();
  // Both conditions are needed. A bad token right after a complete declaration looks like the end
  // of the text, so run() can succeed although lexing failed.
  if (p.lex_failed() || !r) {
    Diagnostic lexical = p.lexical_error();
    // Asked a second time because lexical_error() may itself have found a bad token further on.
    // Only if it did not is the syntax error returned.
    if (p.lex_failed()) return std::unexpected(std::move(lexical));
    return std::unexpected(r.error());
  }
  return m;
}

}  // namespace vx_wgsl

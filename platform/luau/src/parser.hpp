#pragma once
// The translator's parser: recursive descent over the lexer's tokens, turning
// each construct into output fragments tagged with their source lines. Type
// annotations are parsed and dropped. Private to the translator.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "emit.hpp"
#include "helpers.hpp"
#include "lexer.hpp"

namespace vx_luau::detail {

struct Loop {
  std::string label;
  bool used = false;
  int continues = 0;
  int continue_line = 0;
  int last_line = 0;
};

inline constexpr int kMaxDepth = 160;

class Parser {
 public:
  // With `hoist_level` 1, the chunk's top-level locals live in one hidden
  // table (`__vx_top`), so no function runs out of upvalues capturing them;
  // with 2, each function's outermost locals live in a table of their own.
  explicit Parser(Lexer& lexer, int hoist_level = 0, Imports* imports = nullptr)
      : lex_(lexer),
        hoist_(hoist_level > 0),
        hoist_bodies_(hoist_level > 1),
        imports_(imports),
        call_imports_(imports && imports->enabled && imports->locals) {}

  // Locals the chunk's own function declares for its appends' length hints
  // (see append_hint), as text to put at its start; empty when none.
  std::string chunk_hint_locals() const { return hint_locals(append_hints_.front()); }

  // The chunk's classes, declared as its first locals so a function above a
  // class's statement reads the class; empty when it declares none.
  std::string chunk_class_locals() const {
    std::string out;
    for (const auto& n : class_names_) out += (out.empty() ? "local " : ",") + n;
    return out.empty() ? out : out + ";";
  }

  // The library reads the translation caches, in cache order ("math.floor").
  const std::vector<std::string>& import_list() const { return import_list_; }

  // A library function called where the script names it ("math.floor(x)")
  // is held in a local named after it ("floor"), called without the check a
  // cached read makes, wherever the chunk uses that name in no other way;
  // each other call reads through the check. Decided once the whole chunk is
  // read: the calls in `out` are written here, and the locals named are
  // returned with what they hold ("floor" -> "math.floor").
  std::vector<std::pair<std::string, std::string>> place_call_imports(std::string& out);

  // The top level streams statement by statement into the writer, so memory
  // stays proportional to the largest statement, not to the chunk.
  template <class Sink>
  void chunk(Sink&& sink) {
    while (!block_end()) {
      bool ret = ends_block();
      top_stmt_ = true;
      Frag f = statement();
      if (f.kind == Kind::Concat && f.p.empty()) f = Frag::lower_concat(std::move(f));
      if (!f.p.empty()) f.add(";", 0);
      sink(f);
      drop_consumed();
      // one ';' may follow a statement; an empty statement is an error
      if (is_op(";")) advance();
      if (ret) break;
    }
    if (cur().type != T::Eof) fail_expected("<eof>", "");
  }

 private:
  Lexer& lex_;
  mutable std::deque<Tok> t_;
  mutable bool eof_ = false;
  size_t k_ = 0;
  mutable const Tok* cur_ = nullptr;  // t_[k_] once read
  int dropped_line_ = 1;
  int depth_ = 0;
  bool negate_integer_ = false;  // the integer literal next read follows a unary minus
  int label_seq_ = 0;
  std::vector<std::string> class_names_;  // the chunk's classes, in order
  std::vector<Loop*> loops_;  // nullptr marks a function boundary
  std::vector<bool> vararg_{true};  // whether each enclosing function takes ...

  // Hoisting locals into hidden tables (only with `hoist_`): the chunk's
  // top-level locals into `__vx_top`; with `hoist_bodies_` also each
  // function's outermost locals into a table the function makes per call.
  struct Scope {
    std::vector<std::string> plain;            // locals that stay locals
    std::map<std::string, std::string> fields;  // hoisted local -> its field
    std::string table;                          // non-empty: a hoisting body
  };
  bool hoist_ = false;
  bool hoist_bodies_ = false;
  bool top_stmt_ = false;                          // the next statement's `local` is hoisted
  bool body_scope_next_ = false;                   // the next block is a function's body
  int body_seq_ = 0;
  std::vector<Scope> scopes_;                      // blocks below the top level
  std::map<std::string, std::string> top_;         // top-level local -> its field of __vx_top
  std::map<std::string, int> top_count_;           // declarations of each name so far
  // The script's locals in scope, innermost block last (every function's
  // blocks included, so upvalues count as locals).
  std::vector<std::vector<std::string>> locals_ = std::vector<std::vector<std::string>>(1);
  bool is_local(const std::string& n) const {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it)
      if (std::find(it->begin(), it->end(), n) != it->end()) return true;
    return false;
  }
  // Whether each name declared is a `const`, innermost last; a block's end
  // drops its own. Assigning a const is a compile error, as in Luau.
  std::vector<std::pair<std::string, bool>> const_names_;
  std::vector<std::size_t> const_marks_;
  bool is_const_name(const std::string& n) const {
    for (auto it = const_names_.rbegin(); it != const_names_.rend(); ++it)
      if (it->first == n) return it->second;
    return false;
  }
  void check_not_const(const std::string& n, int line) const {
    if (is_const_name(n)) fail_at(line, "Variable '" + n + "' is constant and may not be reassigned");
  }
  Frag const_stat();
  Frag class_stat(bool top, bool open);
  std::size_t explist_count_ = 0;  // values the last expression list read
  bool explist_open_ = false;      // and whether its last gives all its values
  void open_scope() {
    const_marks_.push_back(const_names_.size());
    locals_.emplace_back();
    if (!hoist_) return;
    scopes_.emplace_back();
    if (body_scope_next_) scopes_.back().table = "__vx_f" + std::to_string(++body_seq_);
    body_scope_next_ = false;
  }
  void close_scope() {
    if (!own_open_.empty()) close_own_tables(locals_.size() - 1);
    if (!constants_.empty()) close_constants(locals_.size() - 1);
    locals_.pop_back();
    if (!const_marks_.empty()) {
      const_names_.resize(const_marks_.back());
      const_marks_.pop_back();
    }
    if (hoist_) scopes_.pop_back();
  }
  void declare(const std::string& n) {
    const_names_.emplace_back(n, false);
    spoil_number_var(n);
    if (!constants_.empty()) close_constants(locals_.size() - 1, n);
    if (!own_open_.empty())
      if (OwnTable* t = own_table(n); t && t->scope + 1 == locals_.size()) decide(*t);
    locals_.back().push_back(n);
    if (hoist_ && !scopes_.empty()) scopes_.back().plain.push_back(n);
  }
  // The field a name refers to when it is a hoisted local.
  const std::string* hoisted(const std::string& n) const {
    if (!hoist_) return nullptr;
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      for (const auto& d : it->plain)
        if (d == n) return nullptr;
      auto f = it->fields.find(n);
      if (f != it->fields.end()) return &f->second;
    }
    auto f = top_.find(n);
    return f == top_.end() ? nullptr : &f->second;
  }
  std::string hoist(const std::string& n) {
    const_names_.emplace_back(n, false);
    int k = ++top_count_[n];
    bool body = !scopes_.empty() && !scopes_.back().table.empty();
    std::string field = (body ? scopes_.back().table : std::string("__vx_top")) + "." + safe_name(n) +
                        (k > 1 ? "__" + std::to_string(k) : "");
    (body ? scopes_.back().fields : top_)[n] = field;
    return field;
  }
  Frag top_local(int line);

  // The control variables of the numeric `for` loops being read: a number
  // on every step unless the body assigns it or declares its name again.
  // An `a // b` reading one checks its type until the loop's end shows the
  // check is not needed; the check's text is then blanked out (and the
  // helper's fallback with it, once no operand needs a check).
  struct FloorDivision {
    int checks_left = 0;
    std::string* fallback = nullptr;  // " or __vx_idiv(a,b)"
  };
  struct NumberVar {
    std::string name;  // as emitted
    bool spoiled = false;
    std::vector<std::pair<std::string*, FloorDivision*>> checks;
    std::vector<std::size_t> own_sites;  // sites appending it (see OwnSite)
    std::vector<std::string*> key_checks;  // stores keyed by it: their check, blanked if it stays a number
  };
  std::vector<NumberVar> number_vars_;     // innermost loop last
  std::deque<FloorDivision> divisions_;    // the open loops' `//` sites
  NumberVar* number_var(std::string_view emitted) {
    for (auto it = number_vars_.rbegin(); it != number_vars_.rend(); ++it)
      if (it->name == emitted) return it->spoiled ? nullptr : &*it;
    return nullptr;
  }
  void spoil_number_var(const std::string& n) {
    const std::string emitted = safe_name(n);
    for (auto& v : number_vars_)
      if (v.name == emitted) v.spoiled = true;
  }
  void close_number_var();
  // A store's key that may be a vector is passed through helper::kKey,
  // which refuses one holding NaN: `[` at `open` and `]` last in `f`; a
  // name's check may go before the `statement` instead (null: none);
  // `key`, the key as read, tells what it cannot be.
  void check_stored_key(Frag& f, std::size_t open, Frag* statement = nullptr, const Frag* key = nullptr);

  struct Depth {
    Parser* p;
    explicit Depth(Parser* parser) : p(parser) {
      if (++p->depth_ > kMaxDepth)
        throw SyntaxError{p->cur().line, "Exceeded allowed recursion depth; simplify your expression to make the code compile"};
    }
    ~Depth() { --p->depth_; }
  };

  void fill(size_t n) const {
    while (!eof_ && t_.size() <= k_ + n) {
      t_.push_back(lex_.next_token());
      if (t_.back().type == T::Eof) eof_ = true;
    }
  }
  void drop_consumed() {
    while (k_ > 1) {
      dropped_line_ = t_.front().line;
      t_.pop_front();
      --k_;
    }
  }
  // The current token, held once found: the deque keeps its elements in
  // place as tokens are added and the consumed ones dropped.
  const Tok& cur() const {
    if (!cur_) {
      fill(0);
      cur_ = &t_[k_];
    }
    return *cur_;
  }
  const Tok& ahead(size_t n = 1) const {
    fill(n);
    return t_[std::min(k_ + n, t_.size() - 1)];
  }
  void advance() {
    fill(1);
    if (call_imports_) note_name_use();
    if (const Tok& t = t_[k_]; t.type == T::Name && t.text == "next") ++next_names_;
    if (k_ + 1 < t_.size()) ++k_;
    cur_ = &t_[k_];
  }
  void note_name_use();
  static bool starts_call_args(const Tok& t) {
    return (t.type == T::Op && (t.text == "(" || t.text == "{")) || t.type == T::String;
  }

  // The first bytes are compared before the whole text: most tests fail there.
  static bool text_is(const std::string& text, const char* s) { return text[0] == s[0] && text == s; }
  bool is_op(const char* op) const { return cur().type == T::Op && text_is(cur().text, op); }
  bool is_kw(const char* kw) const { return cur().type == T::Name && text_is(cur().text, kw); }
  static bool tok_is(const Tok& t, const char* s) { return (t.type == T::Op || t.type == T::Name) && text_is(t.text, s); }
  static std::string describe(const Tok& t);

  [[noreturn]] void fail(const std::string& m) { throw SyntaxError{cur().line, m}; }
  [[noreturn]] void fail_at(int line, const std::string& m) const { throw SyntaxError{line, m}; }
  [[noreturn]] void fail_expected(const std::string& what, const std::string& context);
  void expect(const char* s, const char* context);
  void expect_match(const char* s, const char* opener, const Tok& open);
  std::string name(const char* context);
  bool block_end() const;

  // ---- types (parsed and dropped) ----

  void type_params_decl();
  void type_args();
  void type_or_pack();
  void return_type();
  void type();
  void table_type();
  void function_type_tail();
  void simple_type();

  // ---- expressions ----

  Frag expr_list(std::size_t* first_end = nullptr);  // `first_end`: where the first expression's pieces end
  Frag expr();
  static int left_prio(const std::string& op);
  static int right_prio(const std::string& op);
  static constexpr int kUnary = 8;
  bool binary_op(std::string* op) const;
  Frag subexpr(int limit);
  bool power_shortcut(Frag& base, Frag& exponent, int line, Frag& out);
  bool constant_value(const Frag& f, double* v, std::vector<std::size_t>* read) const;
  std::size_t constant_of_all(std::vector<std::size_t> read);
  static void inner_arith(const Frag& inner, Frag& out);
  Frag function_body(int line, const char* opener_text, const Tok& opener, bool method);
  Frag table_constructor();
  Frag interp_string();
  Frag if_expr();
  Frag simple_expr();
  Frag cast_suffix(Frag f);

  // The last suffix of a suffixed expression, for assignment targets.
  struct Target {
    Frag object;         // everything before the last suffix
    int kind = 0;        // 0 name, 1 field, 2 index, 3 call
    std::string field;   // field name
    Frag key;            // index expression
    int line = 0;
    // `table.insert(t, v)` through its import, `v` one value: the import's
    // piece and the two arguments, for the statement's fast path.
    bool append_call = false;
    Piece callee{};
    Frag list, value;
    // The last suffix is `[#t + 1]`, `t` the local it indexes.
    bool append_index = false;
  };

  // An append to a local's end (`t[#t + 1] = v`, the library's
  // `table.insert(t, v)`) first tries the slot after where the same
  // statement last appended in this call of its function: if that slot is
  // empty and the one before it is not (or it is the first), it is a border
  // of the table, and the virtual machine's search for one, a cost that
  // grows with the table, is skipped. Each function holds a few such hints,
  // locals it starts with 0; later appends share the last. Only with the
  // imports as locals, whose translation falls back to one without them
  // when the virtual machine finds too many locals.
  static constexpr int kMaxAppendHints = 4;
  std::vector<int> append_hints_ = std::vector<int>(1);  // per open function: hints taken
  std::string append_hint() {
    int& n = append_hints_.back();
    if (n < kMaxAppendHints) ++n;
    return "__vx_n" + std::to_string(n);
  }
  static std::string hint_locals(int n) {
    if (n == 0) return {};
    std::string names, zeros;
    for (int i = 1; i <= n; ++i) {
      names += (i > 1 ? ",__vx_n" : "__vx_n") + std::to_string(i);
      zeros += i > 1 ? ",0" : "0";
    }
    return "local " + names + "=" + zeros + ";";
  }

  // A local holding a table the function made itself (`local t = {}`) that
  // no other code can reach: read only by indexing it, `#`, appends and
  // `table.insert` in its own function, assigned only new empty tables, and
  // at most returned. Such a table never gets a metatable behind the
  // function's back, so `#t` and its appends need no metatable check. When
  // the function also stores nothing under other keys (field names apart),
  // its length is counted in a hidden local as it grows, which holds false
  // once a `table.insert` that is not the library's has been handed the
  // table (the general forms then take over). Decided where the local's
  // scope ends: every site is written in all its forms and the chosen one
  // placed once the chunk is read.
  struct OwnTable {
    std::string name;       // as the script names it
    std::size_t index = 0;  // in own_tables_
    std::string count;      // the hidden length local, "__vx_m1"
    std::size_t scope = 0;  // its block in locals_
    std::size_t fn = 0;     // its function (depth of append_hints_)
    int bare = 0;           // reads of the name as a value
    int sanctioned = 0;     // ... of which by `#`, appends, `t = {}` and `return`
    bool escaped = false;   // called, method called, or read by another function
    bool counted = true;    // no store but appends and fields
    bool inserts = false;   // a `table.insert` statement appends to it
    bool closed = false;    // its scope ended or a new local took its name
    // A text instead (`local s = "..."` or an interpolation): while the
    // local is never assigned, `#s` is the string's own length.
    bool text = false;
    bool assigned = false;
    int mode = 0;           // once closed: kCounted, kPlain or kGeneral
  };
  static constexpr int kCounted = 0, kPlain = 1, kGeneral = 2;
  struct OwnSite {
    std::size_t table;  // index into own_tables_
    std::string text[3];  // by mode
    // counted, where the value appended cannot be nil (a numeric literal,
    // or a loop's control variable its body leaves alone)
    bool never_nil = false;
    std::string never_nil_text;
  };
  std::deque<OwnTable> own_tables_;  // a deque: sites hold on to their table while others are opened
  std::vector<OwnSite> own_sites_;
  std::vector<std::size_t> own_open_;  // the tables whose scope is open
  int own_seq_ = 0;
  // Own tables and append hints: on a sealed state, imports as locals or in
  // their table (whose fallback, without imports, drops them, in case their
  // hidden locals were what the virtual machine found too many).
  bool own_tracking() const { return imports_ && imports_->enabled && !hoist_; }
  // The open own table a name refers to where it is read, or null.
  OwnTable* own_table(std::string_view name);
  // A site's text in each of the three forms, as one piece.
  std::string_view own_site(OwnTable* t, std::string counted, std::string plain, std::string general);
  // Whether an appended value is never nil: a numeric literal or a loop's
  // control variable (the sites are told if the loop's body assigns it).
  bool never_nil(const Frag& value) {
    return value.p.size() == 1 &&
           (value.number || (value.kind == Kind::Name && value.local && number_var(value.p[0].text)));
  }
  void note_never_nil(const Frag& value, std::string_view site, std::string text);
  void open_own_table(const std::string& name, bool text = false);
  // the tokens of the last interpolated string read: its first, and the one after it
  std::pair<std::size_t, std::size_t> interp_read_{0, 0};
  void close_own_tables(std::size_t scope);
  void decide(OwnTable& t);
  void note_own_store(const Target& target);

  // Locals that hold one number for their whole life: `local MASK = 2^24`
  // or `local TAG = HI + 2` with only numbers, arithmetic, such locals and
  // the library's bit32 shifts and masks on the right, never assigned again
  // (nor called, indexed or declared a function). Each read is written as
  // the number itself, as Luau's compiler folds them, once the local's
  // scope has shown that nothing assigns it.
  struct Constant {
    std::string name;
    std::size_t scope = 0;  // index into locals_
    std::string text;       // the number as emitted, parenthesised
    bool open = true;       // its name still reaches it
    bool spoiled = false;   // assigned, called or indexed somewhere
    std::vector<std::size_t> deps;  // constants its value was read from
    double value = 0;
    // -0, an infinity or a NaN: read by its name (a literal could not say
    // it), still a constant to the rules that fold a constant as Luau does
    bool named = false;
  };
  struct ConstantSite {
    std::size_t constant;
    std::string folded, plain;  // the text when the constant holds, and when not
  };
  std::vector<Constant> constants_;
  std::vector<ConstantSite> constant_sites_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> open_constants_;  // by name, innermost last
  std::vector<std::size_t> opened_constants_;  // in the order declared
  void open_constant(Constant c);
  // The open constant a name refers to where it is read, or -1.
  std::ptrdiff_t constant_of(std::string_view name) const;
  std::string_view constant_site(std::size_t constant, std::string folded, std::string plain);
  void spoil_constant(std::string_view name) {
    if (const std::ptrdiff_t c = constant_of(name); c >= 0) constants_[static_cast<std::size_t>(c)].spoiled = true;
  }
  void close_constants(std::size_t scope, std::string_view name = {});
  // The value of the tokens from the current one on, when they are a
  // constant expression (`used`: how many tokens it takes, counted from the
  // current one; `start`: where it begins, counted the same way).
  bool fold_constant(double* value, std::size_t* used, std::vector<std::size_t>* deps, std::size_t start = 0);
  bool fold_operand(std::size_t& k, int limit, double* value, std::vector<std::size_t>* deps, int depth);
  bool fold_simple(std::size_t& k, double* value, std::vector<std::size_t>* deps, int depth);
  bool constant_of_site(std::string_view text, std::size_t* constant) const;

 public:
  // Writes each own table's sites in the form chosen for it.
  void place_own_tables(std::string& out) const;
  // Writes each constant's reads as its number, or its name where it varies.
  void place_constants(std::string& out) const;

 private:


  Frag primary();
  // `first_end`, when given: where the first argument's pieces end (0 for
  // "()", SIZE_MAX for a string or table argument).
  Frag call_args(std::size_t* first_end = nullptr);
  bool at_call_args() const;
  Frag primary_and_suffixes(Target* target);

  int prev_line() const { return k_ > 0 ? t_[k_ - 1].line : dropped_line_; }

  // ---- statements ----

  void attributes();

  struct Stmt {
    Frag f;
    bool is_return = false;
    bool has_continue = false;
    std::vector<std::string> locals;  // names a top-level `local` declares
  };

  // Locals declared after a loop's last continue: a repeat..until condition
  // may not read them (continue would skip their declaration).
  struct Skipped {
    std::vector<std::string> names;
    int continue_line = 0;
  };
  Skipped skipped_;
  std::vector<std::string>* names_read_ = nullptr;  // collects names an expression reads
  Imports* imports_ = nullptr;                      // null or disabled: no import is cached
  std::vector<std::string> import_list_;
  std::map<std::string, std::string, std::less<>> import_text_;  // "math.floor" -> its emitted text
  // Calls of an import, written as "\x01math.floor\x01" until the chunk is
  // read (the translation quotes every control byte of the script's own
  // strings, so the mark is the translator's alone).
  bool call_imports_ = false;
  std::size_t next_names_ = 0;  // the name `next` read so far (see for_stat)
  std::vector<std::string> call_chains_;  // in order of first call
  // (every name the chunk reads goes into one: hashed, as no order is read)
  std::unordered_set<std::string> other_uses_;    // names read other than as a callee
  std::unordered_set<std::string> called_names_;  // names called where they stand
  std::vector<bool> calls_import_;  // per open function: it calls an import
  std::size_t calls_ = 0;            // calls read so far (every call's arguments)
  std::vector<std::string> defining_globals_;  // global functions whose bodies are being read, outermost first
  std::vector<std::string> defining_locals_;   // the same of local functions
 public:
  // Each function read: its first and last line and the name it was
  // declared with (`function a.b()`, `local function b()`, a constructor's
  // `b = function`), empty for the others.
  struct DeclaredFunction {
    int first, last;
    std::string name;
  };
  const std::vector<DeclaredFunction>& declared_functions() const { return declared_functions_; }

 private:
  std::vector<DeclaredFunction> declared_functions_;
  std::string next_function_name_;  // the name the next function body read is declared with
  bool pcall_unmarked_ = false;     // a pcall called with a string or table: pcall keeps its checked read
  // Imports a chunk holds: as locals, each one a local of the script
  // function and an upvalue of the reading function (within the virtual
  // machine's 60); in the cache table, one function's results.
  static constexpr std::size_t kMaxImportLocals = 56;
  static constexpr std::size_t kMaxImportSlots = 64;
  static bool importable_root(std::string_view name, bool* library);
  const std::string* import_of(const std::string& chain);
  void note_written(const std::string& name);
  std::vector<std::string> declared_;               // set by a `local` statement

  std::vector<Stmt> statements(Loop* loop);
  Frag block();
  Frag loop_body(bool repeat_loop);
  Frag statement();
  bool ends_block() const;
  bool continue_follows() const;
  void type_alias();
  Frag if_stat();
  Frag for_stat();
  static Frag counted_loop(Frag&& loop, int line);
  static const char* compound_op(const std::string& op);
  Frag expr_stat();
  Frag append_call_stat(Target target, int line);
  Frag compound(Frag whole, Target target, const char* op, int opl, Frag rhs, int line);
};

}  // namespace vx_luau::detail

// The type annotations the parser reads and drops: parameters, arguments,
// packs, table and function types.
#include "parser.hpp"

namespace vx_luau::detail {

// Reads and drops a generic list. An empty `<>` passes, but after a comma another name must
// follow. Defaults are accepted wherever this is called, function types included.
void Parser::type_params_decl() {
  // <T, U..., V = number>
  expect("<", "generic type list");
  if (!is_op(">")) {
    for (;;) {
      name("generic type list");
      if (is_op("...")) advance();
      if (is_op("=")) {
        advance();
        type_or_pack();
      }
      if (!is_op(",")) break;
      advance();
    }
  }
  expect(">", "generic type list");
}

void Parser::type_args() {
  expect("<", "type parameters");
  if (!is_op(">")) {
    for (;;) {
      type_or_pack();
      if (!is_op(",")) break;
      advance();
    }
  }
  expect(">", "type parameters");
}

// A type that opens with a parenthesis returns early, so a trailing `...` is taken only after
// other types: `T...` but not `(T)...`.
void Parser::type_or_pack() {
  if (is_op("...")) {
    advance();
    type();
    return;
  }
  if (is_op("(")) {
    // Could be a pack `()` / `(a, b)` or a parenthesised / function type.
    type();
    return;
  }
  type();
  if (is_op("...")) advance();
}

void Parser::return_type() {
  // `...T`, a generic pack `T...`, or one type (a parenthesised list among them).
  type_or_pack();
}

void Parser::type() {
  Depth d(this);
  if (is_op("|") || is_op("&")) advance();
  simple_type();
  // Nothing is built from the type, so `|` and `&` need no precedence: `A? | B & C` is consumed
  // left to right in this one loop.
  for (;;) {
    if (is_op("?")) {
      advance();
    } else if (is_op("|") || is_op("&")) {
      advance();
      simple_type();
    } else {
      break;
    }
  }
}

void Parser::table_type() {
  const Tok open = cur();
  expect("{", "table type");
  if (is_op("}")) {
    advance();
    return;
  }
  // Array form {T}
  bool prop = (cur().type == T::Name && tok_is(ahead(), ":")) || is_op("[") ||
              ((is_kw("read") || is_kw("write")) && (ahead().type == T::Name || tok_is(ahead(), "[")));
  // One token of lookahead decides: `{read: T}` and `{read x: T}` hold fields, while `{read}` is
  // an array of a type named read.
  if (!prop) {
    type();
    expect_match("}", "{", open);
    return;
  }
  // The closing brace is tested before each field, so a separator after the last one is allowed.
  for (;;) {
    if (is_op("}")) break;
    if ((is_kw("read") || is_kw("write")) && (ahead().type == T::Name || tok_is(ahead(), "["))) advance();
    if (is_op("[")) {
      advance();
      if (cur().type == T::String) advance();
      else type();
      expect("]", "table type");
      expect(":", "table field");
      type();
    } else {
      if (cur().type != T::Name) fail_expected("identifier", "table type");
      advance();
      expect(":", "table field");
      type();
    }
    if (is_op(",") || is_op(";")) {
      advance();
      continue;
    }
    break;
  }
  expect_match("}", "{", open);
}

// The return type is read as a whole type, so in `(A) -> B | C` the union belongs to the result,
// and `(A) -> (B) -> C` nests to the right.
void Parser::function_type_tail() {
  // after the parameter list: optional -> return type
  if (is_op("->")) {
    advance();
    return_type();
  }
}

void Parser::simple_type() {
  Depth d(this);
  // Each branch must read t before its first advance(); a token needed later is copied, as `open`
  // is.
  const Tok& t = cur();
  if (t.type == T::String) {
    advance();
    return;
  }
  if (t.type == T::Name) {
    if (t.text == "nil" || t.text == "true" || t.text == "false") {
      advance();
      return;
    }
    if (t.text == "typeof" && tok_is(ahead(), "(")) {
      advance();
      const Tok open = cur();
      advance();
      // The operand of typeof is a value expression, not a type.
      expr();
      expect_match(")", "(", open);
      return;
    }
    // A typeof without a parenthesis reaches here as an ordinary name.
    if (is_reserved(t.text)) fail_expected("type", "");
    advance();
    if (is_op(".")) {
      advance();
      name("type name");
    }
    if (is_op("<")) type_args();
    return;
  }
  if (is_op("{")) {
    table_type();
    return;
  }
  if (is_op("<")) {
    type_params_decl();
    if (!is_op("(")) fail_expected("'('", "function type");
  }
  if (is_op("(")) {
    const Tok open = cur();
    advance();
    int n = 0;
    bool named = false;
    while (!is_op(")")) {
      // In `(x: number, ...string)`, `x` and `:` are skipped here and type_or_pack() reads what
      // remains of each entry.
      if (cur().type == T::Name && tok_is(ahead(), ":") && !is_reserved(cur().text)) {
        advance();
        advance();
        named = true;
      }
      type_or_pack();
      ++n;
      if (!is_op(",")) break;
      advance();
    }
    expect_match(")", "(", open);
    // Without an arrow this is a parenthesised type or a type pack.
    if (is_op("->")) function_type_tail();
    (void)n;
    (void)named;
    return;
  }
  if (is_op("...")) {
    advance();
    type();
    return;
  }
  fail_expected("type", "");
}

}  // namespace vx_luau::detail

/*
 * Edits RON text by finding byte offsets with the reader and splicing new text in at them, so all
 * bytes around the edit are copied unchanged. `record_body` walks the whole document and yields
 * one item per top-level entry; `list_body` walks a list entry again with a second reader over the
 * same text, so both give offsets into the full document. `with_entry` swaps a found value in
 * place; new entries and list elements go through `append_items`, which picks its layout from the
 * items already there. The edited text is not read again.
 */
#include "vx_ron/edit.hpp"

#include <vector>

#include "vx_ron/reader.hpp"

namespace vx_ron {
namespace {

// One entry of a record or element of a list: where it starts, where its
// value ends, and whether a comma follows it.
struct Item {
  // Empty for list elements. A raw key is held without its `r#`, so looking up `type` also finds
  // `r#type`.
  std::string_view key;
  std::size_t at = 0;
  std::size_t value_at = 0;
  // Just past the value, before any blanks, comment or comma that follow it.
  std::size_t end = 0;
  bool comma = false;
};

struct Body {
  std::vector<Item> items;
  std::size_t close_at = 0;  // the closing bracket
};

// The items up to the closing `close`, after the opening bracket: record
// entries (`key: value`) when `keyed`, list elements otherwise.
std::optional<Body> read_items(Reader& r, char close, bool keyed) {
  Body body;
  bool had_comma = false;
  for (;;) {
    if (!r.skip_ws()) return std::nullopt;
    if (r.consume(close)) {
      body.close_at = r.offset() - 1;
      return body;
    }
    // A comma is optional after the last item but required between two: `[1, 2,]` passes, `[1 2]`
    // stops here.
    if (!body.items.empty() && !had_comma) return std::nullopt;
    Item item;
    item.at = r.offset();
    if (keyed && (!r.identifier(item.key) || !r.expect_colon() || !r.skip_ws())) return std::nullopt;
    item.value_at = r.offset();
    if (!r.skip_value()) return std::nullopt;
    item.end = r.offset();
    if (!r.after_value(had_comma)) return std::nullopt;
    item.comma = had_comma;
    body.items.push_back(item);
  }
}

std::optional<Body> record_body(std::string_view text) {
  Reader r(text);
  if (!r.read_extensions() || !r.skip_ws()) return std::nullopt;
  if (r.at_identifier()) {
    std::string_view name;
    if (!r.identifier(name) || !r.skip_ws()) return std::nullopt;
  }
  if (!r.consume('(')) return std::nullopt;
  std::optional<Body> body = read_items(r, ')', true);
  if (!body || !r.expect_end()) return std::nullopt;
  return body;
}

// `at` must be the offset of a value. What follows the closing bracket is not checked here, since
// the rest of the record stands there and `record_body` has already read it.
std::optional<Body> list_body(std::string_view text, std::size_t at) {
  Reader r(text);
  r.reset_to(text.data() + at);
  if (!r.consume('[')) return std::nullopt;
  return read_items(r, ']', false);
}

std::string_view line_break(std::string_view text) {
  // A single CR LF anywhere selects CR LF; a text without line breaks gets LF.
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// The white space that begins the line of `pos`, when only white space stands
// before it on that line.
std::optional<std::string_view> indent_at(std::string_view text, std::size_t pos) {
  std::size_t start = pos;
  while (start > 0 && text[start - 1] != '\n') --start;
  for (std::size_t i = start; i < pos; ++i)
    if (text[i] != ' ' && text[i] != '\t') return std::nullopt;
  // May be empty, for an item at column one; that still counts as starting its line, unlike
  // nullopt.
  return text.substr(start, pos - start);
}

// `value` with each of its later lines begun by `indent`, in the document's
// own line breaks.
std::string reindent(std::string_view value, std::string_view indent, std::string_view nl) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t eol = value.find('\n', from);
    std::string_view line = value.substr(from, eol == std::string_view::npos ? std::string_view::npos : eol - from);
    if (eol != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The first line gets no indent because it continues text already written, such as a key and
    // colon. With a four-space indent, `[`, `  1,`, `]` becomes `[`, six spaces and `1,`, then
    // four spaces and `]`.
    if (from != 0) {
      out += nl;
      if (!line.empty()) out += indent;
    }
    out += line;
    if (eol == std::string_view::npos) return out;
    from = eol + 1;
  }
}

// Adds `entries` after the body's last item: each on a line of its own when
// the body is laid out a line per item, else on the closing bracket's line.
std::string append_items(std::string_view text, const Body& body, std::span<const std::string> entries,
                         std::string_view empty_indent_step = "    ") {
  const std::string_view nl = line_break(text);
  std::optional<std::string_view> item_indent;
  // Searches from the back, so the new lines align with the nearest item that begins a line.
  for (auto it = body.items.rbegin(); it != body.items.rend() && !item_indent; ++it)
    item_indent = indent_at(text, it->at);
  const std::optional<std::string_view> close_indent = indent_at(text, body.close_at);
  std::string indent;
  if (item_indent)
    indent = *item_indent;
  else if (body.items.empty() && close_indent)
    indent = std::string(*close_indent) + std::string(empty_indent_step);
  const bool lines = close_indent && (item_indent || body.items.empty()) &&
                     text.substr(0, body.close_at).find('\n') != std::string_view::npos;

  std::string out;
  const Item* last = body.items.empty() ? nullptr : &body.items.back();
  if (lines) {
    // Start of the closing bracket's line: new lines go in after any trailing comments and before
    // the bracket's own indentation.
    const std::size_t line_start = body.close_at - close_indent->size();
    if (last && !last->comma) {
      out.append(text.substr(0, last->end));
      // The comma goes right after the value, not at the end of the line, where a line comment
      // would swallow it: `a: 1 // note` becomes `a: 1, // note`.
      out += ',';
      out.append(text.substr(last->end, line_start - last->end));
    } else {
      out.append(text.substr(0, line_start));
    }
    for (const std::string& e : entries) {
      out += indent;
      out += reindent(e, indent, nl);
      out += ',';
      out += nl;
    }
    out.append(text.substr(line_start));
    return out;
  }
  std::string joined;
  for (const std::string& e : entries) {
    if (!joined.empty()) joined += ", ";
    joined += reindent(e, indent, nl);
  }
  // `(a: 1)` becomes `(a: 1, b: 2)`; with a comma already there, `(a: 1,)` gives the same result
  // through the code below.
  if (last && !last->comma) {
    out.append(text.substr(0, last->end));
    out += ", ";
    out += joined;
    out.append(text.substr(last->end));
    return out;
  }
  out.append(text.substr(0, body.close_at));
  if (last && body.close_at > 0 && text[body.close_at - 1] != ' ' && text[body.close_at - 1] != '\n') out += ' ';
  out += joined;
  out.append(text.substr(body.close_at));
  return out;
}

const Item* find_key(const Body& body, std::string_view key) {
  // The first match wins when a key is repeated. Keys inside nested records are not seen, as their
  // values were skipped whole.
  for (const Item& item : body.items)
    if (item.key == key) return &item;
  return nullptr;
}

}  // namespace

std::optional<std::string> with_entry(std::string_view text, std::string_view key, std::string_view value) {
  const std::optional<Body> body = record_body(text);
  if (!body) return std::nullopt;
  if (const Item* item = find_key(*body, key)) {
    const std::optional<std::string_view> indent = indent_at(text, item->at);
    std::string out(text.substr(0, item->value_at));
    out += reindent(value, indent.value_or(""), line_break(text));
    out.append(text.substr(item->end));
    return out;
  }
  std::string entry(key);
  entry += ": ";
  entry += value;
  return append_items(text, *body, std::span<const std::string>(&entry, 1));
}

std::optional<std::string> with_list_items(std::string_view text, std::string_view key,
                                           std::span<const std::string> items) {
  const std::optional<Body> body = record_body(text);
  if (!body) return std::nullopt;
  // Nothing to append leaves the text as it is, so a missing key does not gain an empty list.
  if (items.empty()) return std::string(text);
  if (const Item* item = find_key(*body, key)) {
    const std::optional<Body> list = list_body(text, item->value_at);
    if (!list) return std::nullopt;
    return append_items(text, *list, items);
  }
  const std::string_view nl = line_break(text);
  std::string value = "[";
  for (const std::string& e : items) {
    value += nl;
    // Indentation relative to the new entry; `append_items` adds the entry's own to each later
    // line, so under a key at four spaces the elements land at eight and `]` at four.
    value += "    ";
    value += reindent(e, "    ", nl);
    value += ',';
  }
  value += nl;
  value += ']';
  return with_entry(text, key, value);
}

}  // namespace vx_ron

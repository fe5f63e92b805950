// The generic record reader and writer, and the shared steps of the other
// generic value readers, compiled once for every declared type.
#include <bit>
#include <cstring>

#include "vx_ron/codec.hpp"
#include "ident.hpp"

namespace vx_ron::detail {

namespace {

// Matches a key by its length first, then by its first eight bytes, then by
// the rest; count means "other key". `text_end` bounds the document around
// the key, so that its head can be read in one load where the text allows.
std::size_t match_key(const RecordDesc& d, std::string_view key, const char* text_end) {
  if (key.size() > kMaxKeyLength) return d.count;
  std::size_t first = d.by_length[key.size()], last = d.by_length[key.size() + 1];
  if (first == last) return d.count;
  std::uint64_t head = 0;
  if (text_end - key.data() >= 8) {
    std::memcpy(&head, key.data(), 8);
    if (key.size() < 8) {
      const std::uint64_t keep = (std::uint64_t{1} << (8 * key.size())) - 1;
      head &= std::endian::native == std::endian::little ? keep : ~(~std::uint64_t{0} >> (8 * key.size()));
    }
  } else {
    head = key_head(key);
  }
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t f = d.order[i];
    if (d.heads[f] != head) continue;
    const char* k = d.fields[f].key.data();
    std::size_t j = 8;
    while (j < key.size() && k[j] == key[j]) ++j;
    if (j >= key.size()) return f;
  }
  return d.count;
}

// Whether the key of field `f` stands at `at`, followed directly by its
// colon. Writers put fields in declaration order, so the field after the last
// one read is tried this way before the key is scanned and looked up.
[[gnu::always_inline]] inline bool key_here(const RecordDesc& d, std::size_t f, const char* at,
                                            const char* text_end) {
  const std::string_view key = d.fields[f].key;
  const std::size_t n = key.size();
  if (static_cast<std::size_t>(text_end - at) <= n || at[n] != ':') return false;
  if (n < 8) {
    // The key and its colon lie within the text, so eight bytes can be read
    // whenever the text goes on past them; the rest is masked off.
    if (text_end - at < 8) return std::memcmp(at, key.data(), n) == 0;
    std::uint64_t head;
    std::memcpy(&head, at, 8);
    const std::uint64_t keep = (std::uint64_t{1} << (8 * n)) - 1;
    head &= std::endian::native == std::endian::little ? keep : ~(~std::uint64_t{0} >> (8 * n));
    return head == d.heads[f];
  }
  std::uint64_t head;
  std::memcpy(&head, at, 8);
  if (head != d.heads[f]) return false;
  if (n <= 16) {
    // The last eight bytes, overlapping the first where the key is shorter.
    std::uint64_t a, b;
    std::memcpy(&a, at + n - 8, 8);
    std::memcpy(&b, key.data() + n - 8, 8);
    return a == b;
  }
  return std::memcmp(at + 8, key.data() + 8, n - 8) == 0;
}

// How many fields from the one expected next are tried by `key_here` before
// the key is scanned and looked up.
constexpr std::size_t kKeysTriedInPlace = 4;

std::string count_text(std::size_t n) {
  if (n == 0) return "zero elements";
  if (n == 1) return "one element";
  return std::to_string(n) + " elements";
}

}  // namespace

bool read_record_body(Reader& r, void* obj, const RecordDesc& d, std::string_view shown_name) {
  // Read marks, one bit per field (field indices are 8-bit).
  std::uint64_t seen[4] = {0, 0, 0, 0};
  bool had_entry = false, had_comma = false;
  const char* const text_end = r.text().data() + r.text().size();
  std::size_t next = 0;  // the field expected next
  // Blanks are skipped here and, for the entries after the first, by
  // `after_value`.
  if (!r.skip_ws()) return false;
  for (;;) {
    if (r.peek() == ')') break;
    if (had_entry && !had_comma) return r.fail_expected(ErrorKind::ExpectedComma, "Expected comma");
    const char* key_at = r.cursor();
    std::string_view key;
    if (!r.enter()) return false;
    r.leave();
    // Fields left at their defaults are often not written, so the key may
    // be one of the few after the one expected.
    std::size_t i = d.count;
    bool in_place = false;
    for (std::size_t f = next; f < d.count && f < next + kKeysTriedInPlace; ++f) {
      if (key_here(d, f, key_at, text_end)) {
        i = f;
        in_place = true;
        break;
      }
    }
    if (in_place) {
      key = d.fields[i].key;
    } else {
      if (!r.identifier(key)) return false;
      i = match_key(d, key, text_end);
    }
    next = i + 1;
    if (i < d.count) {
      if (seen[i >> 6] & (std::uint64_t{1} << (i & 63)))
        return r.fail_named(key_at, ErrorKind::DuplicateStructField, key, shown_name);
      seen[i >> 6] |= std::uint64_t{1} << (i & 63);
    }
    if (in_place)
      r.reset_to(key_at + key.size() + 1);  // the colon was seen with the key
    else if (!r.expect_colon())
      return false;
    if (!r.enter()) return false;
    if (i >= d.count) r.note_unknown_key(key_at, key, shown_name);
    if (!(i < d.count ? d.fields[i].read(r, obj) : r.skip_value())) return false;
    r.leave();
    had_entry = true;
    if (!r.after_value(had_comma)) return false;
  }
  // At the closing parenthesis: the first required field not read is the error.
  const bool all_required = ((d.required[0] & ~seen[0]) | (d.required[1] & ~seen[1]) |
                             (d.required[2] & ~seen[2]) | (d.required[3] & ~seen[3])) == 0;
  for (std::size_t i = 0; !all_required && i < d.count; ++i) {
    if ((d.fields[i].flags & required) && !(seen[i >> 6] & (std::uint64_t{1} << (i & 63))))
      return r.fail_named(r.cursor(), ErrorKind::MissingStructField, d.fields[i].key, shown_name);
  }
  r.consume(')');
  r.leave();
  return true;
}

bool read_record(Reader& r, void* obj, const RecordDesc& d) {
  std::string_view variant_name;
  if (r.take_unwrapped(variant_name)) {
    // The variant's parentheses hold the fields; no record name stands here.
    if (!r.skip_ws() || !r.expect('(', ErrorKind::ExpectedOpeningParen, "Expected opening `(`") || !r.enter())
      return false;
    return read_record_body(r, obj, d, variant_name);
  }
  return r.begin_struct(d.name) && read_record_body(r, obj, d, d.name);
}

bool read_variant_fields(Reader& r, void* obj, const RecordDesc& d, std::string_view variant_name) {
  if (!r.skip_ws() || !r.expect('(', ErrorKind::ExpectedOpeningParen, "Expected opening `(`") || !r.enter())
    return false;
  return read_record_body(r, obj, d, variant_name);
}

bool newtype_begin(Reader& r) {
  return r.skip_ws() && r.expect('(', ErrorKind::ExpectedOpeningParen, "Expected opening `(`") && r.enter() &&
         r.enter();
}

bool newtype_end(Reader& r) {
  r.leave();
  bool had_comma;
  if (!r.after_value(had_comma) || !r.expect(')', ErrorKind::ExpectedClosingParen, "Expected closing `)`"))
    return false;
  r.leave();
  return true;
}

bool unwrapped_begin(Reader& r, std::string_view variant_name) {
  if (!r.skip_ws()) return false;
  if (r.peek() != '(') return r.fail_expected(ErrorKind::ExpectedOpeningParen, "Expected opening `(`");
  r.set_unwrapped(variant_name);
  return r.enter();
}

void write_record_fields(Writer& w, const void* obj, const RecordDesc& d) {
  w.begin_fields();
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldDesc& f = d.fields[i];
    if (f.flags & read_only) continue;
    if (f.should_write && !f.should_write(obj)) continue;
    w.field(f.key);
    f.write(w, obj);
  }
  w.end_struct();
}

void write_record(Writer& w, const void* obj, const RecordDesc& d) {
  if (w.config().struct_names) w.write_ident(d.name);
  write_record_fields(w, obj, d);
}

bool read_variant_name(Reader& r, const NameList& names, std::size_t& index) {
  if (!r.skip_ws()) return false;
  const char* at = r.cursor();
  // Each name tried where it stands, before the identifier is scanned: it
  // must end there as a whole word, as the scan would have ended it.
  const auto left = static_cast<std::size_t>(r.text().data() + r.text().size() - at);
  // The word's end is tested before its bytes: names that share a start
  // ("Bottom", "BottomLeft") are then told apart without a compare.
  for (std::size_t i = 0; i < names.count; ++i) {
    const std::string_view n = names.names[i];
    if (n.empty() || left < n.size() || at[0] != n[0]) continue;
    if (left > n.size()) {
      const char after = at[n.size()];
      if (is_ident_char(after) || after == '.' || after == '+' || after == '-' || after == '#') continue;
    }
    if (std::memcmp(at, n.data(), n.size()) != 0) continue;
    index = i;
    r.reset_to(at + n.size());
    return true;
  }
  std::string_view name;
  if (!r.identifier(name)) return false;
  for (std::size_t i = 0; i < names.count; ++i) {
    const std::string_view n = names.names[i];
    // Length and first letter settle most names without a byte compare.
    if (n.size() == name.size() && n[0] == name[0] && n == name) {
      index = i;
      return true;
    }
  }
  return r.fail_named(at, ErrorKind::NoSuchEnumVariant, {}, names.enum_name, name, names.names, names.count);
}

int option_begin(Reader& r) {
  if (!r.skip_ws()) return -1;
  // `Some(` as every writer puts it, seen at once.
  const char* here = r.cursor();
  if (r.text().data() + r.text().size() - here >= 5 && std::memcmp(here, "Some(", 5) == 0) {
    r.reset_to(here + 5);
    return r.enter() && r.enter() ? 1 : -1;
  }
  if (r.consume_word("None")) return 0;
  const char* at = r.cursor();
  if (r.consume_word("Some")) {
    if (!r.skip_ws()) return -1;
    if (r.consume('(')) return r.enter() && r.enter() ? 1 : -1;
    r.reset_to(at);  // not the `Some(...)` form: the word starts a bare value
  }
  if (r.has(implicit_some)) return r.enter() ? 2 : -1;
  r.fail_expected(ErrorKind::ExpectedOption, "Expected option");
  return -1;
}

bool option_end(Reader& r, int form) {
  r.leave();
  if (form == 1) {
    r.leave();
    bool had_comma;
    if (!r.after_value(had_comma) || !r.expect(')', ErrorKind::ExpectedOptionEnd, "Expected closing `)`"))
      return false;
  }
  return true;
}

bool seq_begin(Reader& r, char open) {
  if (!r.skip_ws()) return false;
  // A list missing where one must start is a missing `[`, also when the text
  // has ended there (an empty text, or one of comments alone).
  bool ok = open == '[' ? r.consume('[') || r.fail(ErrorKind::ExpectedArray, "Expected opening `[`")
                        : r.expect('{', ErrorKind::ExpectedMap, "Expected opening `{`");
  return ok && r.enter();
}

int seq_next(Reader& r, char close, std::size_t n, bool had_comma) {
  if (!r.skip_ws()) return -1;
  if (r.consume(close)) {
    r.leave();
    return 0;
  }
  // The text ends where an element must start: that is the error, not the
  // element's own opening.
  if (r.at_end()) {
    r.fail(ErrorKind::Eof, "Unexpected end of RON");
    return -1;
  }
  if (n > 0 && !had_comma) {
    r.fail_expected(ErrorKind::ExpectedComma, "Expected comma");
    return -1;
  }
  return r.enter() ? 1 : -1;
}

bool seq_after(Reader& r, bool& had_comma) {
  r.leave();
  return r.after_value(had_comma);
}

bool tuple_begin(Reader& r) {
  std::string_view ignored;
  r.take_unwrapped(ignored);
  return r.skip_ws() && r.expect('(', ErrorKind::ExpectedOpeningParen, "Expected opening `(`") && r.enter();
}

bool tuple_next(Reader& r, std::size_t i, std::size_t n, bool is_array, bool had_comma) {
  if (!r.skip_ws()) return false;
  if (r.peek() == ')') {
    std::string shape = is_array ? "an array of length " + std::to_string(n) : "a tuple of size " + std::to_string(n);
    return r.fail(ErrorKind::InvalidLength, "Expected " + shape + " but found " + count_text(i) + " instead");
  }
  if (i > 0 && !had_comma) return r.fail_expected(ErrorKind::ExpectedComma, "Expected comma");
  return r.enter();
}

bool tuple_end(Reader& r) {
  if (!r.skip_ws() || !r.expect(')', ErrorKind::ExpectedClosingParen, "Expected closing `)`")) return false;
  r.leave();
  return true;
}

}  // namespace vx_ron::detail

/*
 * Turns JSON text into the account records and writes sessions and cached regions back as JSON. A
 * table of Field entries describes each record; read_record hands the text to the JSON library's
 * event parser, and RecordReader follows the events with a stack of frames and stores each value
 * straight into the record through its table entry. Nothing is kept of a record that fails: the
 * caller gets a message with line and column. read_reply adds the length check for replies of the
 * service, and the write functions use the same member names as the tables.
 */
#include "vexmora_account/records.hpp"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>

#include "vexmora_core/text.hpp"

namespace vexmora_account {
namespace {

using vexmora_core::fail;
using vexmora_core::Result;

// --- record descriptions ---------------------------------------------------------

enum class Kind : std::uint8_t { Str, OptStr, U64, Char, RegionArray, RegionsObj };

// One member of a record. at gives the address of the member inside a record of the type the table
// was built for; kind decides what type that address is cast to, so the two have to agree.
struct Field {
  std::string_view name;
  Kind kind;
  bool required;
  void* (*at)(void* record);
};

struct RecordDef {
  std::string_view expecting;
  std::span<const Field> fields;
};

// Kind and member type are not checked against each other: Str needs a string, OptStr an optional
// string, U64 a std::uint64_t, Char a char32_t, RegionArray a vector of Region and RegionsObj a
// Regions. The JSON name is the member's own name, so renaming a member changes the format.
#define VX_FIELD(Type, member, kind, required) \
  Field { #member, Kind::kind, required, [](void* r) -> void* { return &static_cast<Type*>(r)->member; } }

// The position in a table is also the bit in Frame::seen, which leaves room for 32 members at
// most. A member that is not required keeps the record's initial value when the text lacks it.
constexpr Field kDeviceCodeFields[] = {
    VX_FIELD(DeviceCode, device_code, Str, true),
    VX_FIELD(DeviceCode, user_code, Str, true),
    VX_FIELD(DeviceCode, verification_uri, Str, true),
    VX_FIELD(DeviceCode, verification_uri_complete, OptStr, false),
    VX_FIELD(DeviceCode, expires_in, U64, false),
    VX_FIELD(DeviceCode, interval, U64, false),
};
constexpr Field kTokensFields[] = {
    VX_FIELD(Tokens, access_token, Str, true),
    VX_FIELD(Tokens, refresh_token, OptStr, false),
    VX_FIELD(Tokens, scope, OptStr, false),
};
// error may be missing, so '{}' reads without failure; null is still refused, because the kind is
// Str.
constexpr Field kOauthErrorFields[] = {VX_FIELD(OauthError, error, Str, false)};
constexpr Field kUserInfoFields[] = {
    VX_FIELD(UserInfo, sub, Str, true),
    VX_FIELD(UserInfo, email, OptStr, false),
    VX_FIELD(UserInfo, name, OptStr, false),
};
constexpr Field kEntitlementsFields[] = {VX_FIELD(Entitlements, tier, Str, false)};
constexpr Field kSessionFields[] = {
    VX_FIELD(Session, sub, Str, true),          VX_FIELD(Session, name, OptStr, false),
    VX_FIELD(Session, email, OptStr, false),    VX_FIELD(Session, tier, Str, true),
    VX_FIELD(Session, access_token, Str, true), VX_FIELD(Session, refresh_token, OptStr, false),
};
constexpr Field kRegionFields[] = {
    VX_FIELD(Region, id, Str, true),     VX_FIELD(Region, letter, Char, true),
    VX_FIELD(Region, name, Str, false),  VX_FIELD(Region, relay, Str, true),
    VX_FIELD(Region, relay_ws, OptStr, false), VX_FIELD(Region, status, Str, false),
};
constexpr Field kRegionsFields[] = {VX_FIELD(Regions, regions, RegionArray, false)};
constexpr Field kCachedFields[] = {
    VX_FIELD(Cached, fetched_unix, U64, true),
    VX_FIELD(Cached, regions, RegionsObj, true),
};
#undef VX_FIELD

constexpr RecordDef kDeviceCodeDef{"struct DeviceCode", kDeviceCodeFields};
constexpr RecordDef kTokensDef{"struct Tokens", kTokensFields};
constexpr RecordDef kOauthErrorDef{"struct OauthError", kOauthErrorFields};
constexpr RecordDef kUserInfoDef{"struct UserInfo", kUserInfoFields};
constexpr RecordDef kEntitlementsDef{"struct Entitlements", kEntitlementsFields};
constexpr RecordDef kSessionDef{"struct Session", kSessionFields};
constexpr RecordDef kRegionDef{"struct Region", kRegionFields};
constexpr RecordDef kRegionsDef{"struct Regions", kRegionsFields};
constexpr RecordDef kCachedDef{"struct Cached", kCachedFields};

std::string_view expectation(Kind kind) {
  switch (kind) {
    case Kind::Str:
    case Kind::OptStr: return "a string";
    case Kind::U64: return "u64";
    case Kind::Char: return "a character";
    case Kind::RegionArray: return "a sequence";
    case Kind::RegionsObj: return "struct Regions";
  }
  return "";
}

// --- the position the JSON reader has reached ----------------------------------------

// Hands the reader one byte at a time and notes how far it got, so that a
// failure found between tokens can still say where it is.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Shared by all copies: the parser works on copies of the iterator, and whichever one moves
  // reports here.
  const char** reached = nullptr;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    *reached = ++p;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p == o.p; }
};

std::string position_text(std::string_view text, const char* reached) {
  const auto upto = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(reached - text.data(), 0, static_cast<std::ptrdiff_t>(text.size())));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < upto; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(upto - line_start);
}

// --- the reader -----------------------------------------------------------------------

constexpr int kNoField = -1;
// Set by key for a name that is not in the table, until take_skip uses it up. Both marks are
// negative, so they never equal a table index.
constexpr int kSkipValue = -2;

// One open object or array. With def, the frame fills record, seen has a bit for each known member
// met so far, and field is the member whose value comes next. Without def it is an array, and only
// list is used.
struct Frame {
  const RecordDef* def = nullptr;  // none: a list of regions
  void* record = nullptr;
  std::vector<Region>* list = nullptr;
  std::uint32_t seen = 0;
  int field = kNoField;
};

// The parser reports each token to one of these methods, and a false result stops it. key notes
// the member, the next value event stores the value, and done_value clears the note. skip_ counts
// the open objects and arrays inside the value of an unknown member; while it is above 0,
// everything passes unread.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  RecordReader(const RecordDef& root, void* record) : root_(root), root_record_(record) {}

  std::string error;

  // Only OptStr accepts null, which empties it; '"expires_in":null' fails with 'invalid type:
  // null, expected u64', although that member may be left out.
  bool null() override { return scalar_invalid_type("null", [&](Kind k, void* at) {
      if (k != Kind::OptStr) return false;
      static_cast<std::optional<std::string>*>(at)->reset();
      return true;
    }); }
  bool boolean(bool v) override { return scalar(std::string("boolean `") + (v ? "true" : "false") + "`"); }
  // The parser sends only negative integers here and the others to number_unsigned, so for U64 the
  // value is out of range rather than of a wrong type.
  bool number_integer(std::int64_t v) override {
    if (skip_ || take_skip()) return true;
    Kind kind;
    void* at = nullptr;
    if (!pending(kind, at, "integer `" + std::to_string(v) + "`")) return false;
    if (kind == Kind::U64) return fail_with("invalid value: integer `" + std::to_string(v) + "`, expected u64");
    return fail_with("invalid type: integer `" + std::to_string(v) + "`, expected " + std::string(expectation(kind)));
  }
  bool number_unsigned(std::uint64_t v) override {
    if (skip_ || take_skip()) return true;
    Kind kind;
    void* at = nullptr;
    if (!pending(kind, at, "integer `" + std::to_string(v) + "`")) return false;
    if (kind != Kind::U64)
      return fail_with("invalid type: integer `" + std::to_string(v) + "`, expected " + std::string(expectation(kind)));
    *static_cast<std::uint64_t*>(at) = v;
    return done_value();
  }
  // Refuses '5.0' for a U64 as well, and integers too large for 64 bits, which the parser delivers
  // as floating point.
  bool number_float(double, const std::string& s) override { return scalar("floating point `" + s + "`"); }
  bool string(std::string& s) override {
    if (skip_ || take_skip()) return true;
    Kind kind;
    void* at = nullptr;
    if (!pending(kind, at, "string \"" + s + "\"")) return false;
    switch (kind) {
      case Kind::Str: *static_cast<std::string*>(at) = std::move(s); break;
      case Kind::OptStr: *static_cast<std::optional<std::string>*>(at) = std::move(s); break;
      case Kind::Char: {
        if (s.empty()) return fail_with("invalid value: string \"\", expected a character");
        const auto d = vexmora_core::text::decode_utf8(s, 0);
        // Exactly one code point has to fill the string: 'AB' decodes to length 1 of 2 bytes and
        // fails, while a two-byte letter such as 'é' passes with length 2.
        if (!d.valid || d.length != s.size()) return fail_with("invalid value: string \"" + s + "\", expected a character");
        *static_cast<char32_t*>(at) = d.code_point;
        break;
      }
      default:
        return fail_with("invalid type: string \"" + s + "\", expected " + std::string(expectation(kind)));
    }
    return done_value();
  }
  bool binary(binary_t&) override { return scalar("bytes"); }

  bool start_object(std::size_t) override {
    if (skip_) return ++skip_, true;
    // For an unknown member with the value '{"a":[1]}', skip_ goes to 1 here, to 2 at '[', back to
    // 1 at ']' and to 0 at '}'; the next key is then read normally.
    if (take_skip()) return skip_ = 1, true;
    if (stack_.empty()) {
      if (started_) return fail_with("trailing characters");
      started_ = true;
      stack_.push_back(Frame{&root_, root_record_});
      return true;
    }
    Frame& top = stack_.back();
    if (!top.def) {
      // The address of the new region stays good while its frame is open, because the list grows
      // again only after that frame is closed.
      top.list->emplace_back();
      stack_.push_back(Frame{&kRegionDef, &top.list->back()});
      return true;
    }
    // key has run before each value inside an object, and take_skip has dealt with unknown names,
    // so field is a table index here.
    const Field& f = top.def->fields[static_cast<std::size_t>(top.field)];
    if (f.kind != Kind::RegionsObj) return fail_with("invalid type: map, expected " + std::string(expectation(f.kind)));
    // push_back can move the frames, so top must not be used after it.
    stack_.push_back(Frame{&kRegionsDef, f.at(top.record)});
    return true;
  }

  bool key(std::string& name) override {
    if (skip_) return true;
    Frame& top = stack_.back();
    const auto& fields = top.def->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) continue;
      // A repeated known name fails at the second key, before its value; unknown names may repeat.
      // Each frame has its own seen, so two regions can both have an id.
      if (top.seen & (1u << i)) return fail_with("duplicate field `" + name + "`");
      top.seen |= 1u << i;
      top.field = static_cast<int>(i);
      return true;
    }
    top.field = kSkipValue;
    return true;
  }

  bool end_object() override {
    if (skip_) return --skip_, true;
    const Frame& top = stack_.back();
    const auto& fields = top.def->fields;
    // Checked only at the closing brace, as members may come in any order; the first missing one
    // in table order is named.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !(top.seen & (1u << i))) {
        return fail_with("missing field `" + std::string(fields[i].name) + "`");
      }
    }
    stack_.pop_back();
    return stack_.empty() || done_value();
  }

  bool start_array(std::size_t) override {
    if (skip_) return ++skip_, true;
    if (take_skip()) return skip_ = 1, true;
    if (stack_.empty()) return fail_with("invalid type: sequence, expected " + std::string(root_.expecting));
    Frame& top = stack_.back();
    if (!top.def) return fail_with("invalid type: sequence, expected struct Region");
    const Field& f = top.def->fields[static_cast<std::size_t>(top.field)];
    if (f.kind != Kind::RegionArray) return fail_with("invalid type: sequence, expected " + std::string(expectation(f.kind)));
    auto* list = static_cast<std::vector<Region>*>(f.at(top.record));
    list->clear();
    stack_.push_back(Frame{nullptr, nullptr, list});
    return true;
  }

  bool end_array() override {
    if (skip_) return --skip_, true;
    stack_.pop_back();
    return done_value();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
    std::string_view what = ex.what();
    // Cuts through the first ': ', which removes the library's own position; read_record puts its
    // own at the end.
    if (const auto at = what.find(": "); at != std::string_view::npos) what.remove_prefix(at + 2);
    error = std::string(what);
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  bool parse_failed() const { return failed_ && !semantic_; }

 private:
  template <class F>
  bool scalar_invalid_type(const std::string& what, F accept) {
    if (skip_ || take_skip()) return true;
    Kind kind;
    void* at = nullptr;
    if (!pending(kind, at, what)) return false;
    if (accept(kind, at)) return done_value();
    return fail_with("invalid type: " + what + ", expected " + std::string(expectation(kind)));
  }
  bool scalar(const std::string& what) {
    return scalar_invalid_type(what, [](Kind, void*) { return false; });
  }

  // Consumes a value that belongs to an unknown member.
  bool take_skip() {
    // At the root and inside a list no member name precedes the value, so there is nothing to
    // skip. Clearing field makes the mark good for one value only.
    if (stack_.empty() || !stack_.back().def || stack_.back().field != kSkipValue) return false;
    stack_.back().field = kNoField;
    return true;
  }

  // The member that the scalar `what` is the value of.
  bool pending(Kind& kind, void*& at, const std::string& what) {
    if (stack_.empty()) return fail_with("invalid type: " + what + ", expected " + std::string(root_.expecting));
    Frame& top = stack_.back();
    if (!top.def) return fail_with("invalid type: " + what + ", expected struct Region");
    const Field& f = top.def->fields[static_cast<std::size_t>(top.field)];
    kind = f.kind;
    at = f.at(top.record);
    return true;
  }

  bool done_value() {
    if (!stack_.empty() && stack_.back().def) stack_.back().field = kNoField;
    return true;
  }

  // Returns false so that a handler can end with it and stop the parser. semantic_ tells such a
  // failure from text that is not JSON.
  bool fail_with(std::string message) {
    error = std::move(message);
    failed_ = semantic_ = true;
    return false;
  }

  const RecordDef& root_;
  void* root_record_;
  std::vector<Frame> stack_;
  std::size_t skip_ = 0;
  bool started_ = false;
  bool failed_ = false;
  bool semantic_ = false;
};

// def has to be the table of T, since the reader writes through untyped pointers. The record is
// filled in place, and a half-read one is dropped on failure.
template <class T>
Result<T> read_record(std::string_view text, const RecordDef& def) {
  T record{};
  RecordReader reader(def, &record);
  const char* reached = text.data();
  TrackingIterator first{text.data(), &reached};
  TrackingIterator last{text.data() + text.size(), &reached};
  const bool ok = nlohmann::json::sax_parse(first, last, &reader);
  if (!ok || reader.failed()) {
    if (reader.error.empty()) reader.error = "unreadable JSON";
    return fail(reader.error + position_text(text, reached));
  }
  return record;
}

// --- writing ---------------------------------------------------------------------------

void append_member(std::string& out, std::string_view name, std::string_view value) {
  out += '"';
  out += name;
  out += "\":";
  append_json_string(out, value);
}

// A missing value is written as null, which the OptStr kind reads back as missing.
void append_member(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) {
    append_member(out, name, std::string_view(*value));
  } else {
    out += '"';
    out += name;
    out += "\":null";
  }
}

}  // namespace

Result<DeviceCode> read_device_code(std::string_view t) { return read_record<DeviceCode>(t, kDeviceCodeDef); }
Result<Tokens> read_tokens(std::string_view t) { return read_record<Tokens>(t, kTokensDef); }
Result<OauthError> read_oauth_error(std::string_view t) { return read_record<OauthError>(t, kOauthErrorDef); }
Result<UserInfo> read_user_info(std::string_view t) { return read_record<UserInfo>(t, kUserInfoDef); }
Result<Entitlements> read_entitlements(std::string_view t) { return read_record<Entitlements>(t, kEntitlementsDef); }
Result<Session> read_session(std::string_view t) { return read_record<Session>(t, kSessionDef); }
Result<Region> read_region(std::string_view t) { return read_record<Region>(t, kRegionDef); }
Result<Regions> read_regions(std::string_view t) { return read_record<Regions>(t, kRegionsDef); }
Result<Cached> read_cached(std::string_view t) { return read_record<Cached>(t, kCachedDef); }

namespace {
// The reader of each reply record, by its type.
Result<DeviceCode> read_text(std::string_view t, const DeviceCode*) { return read_device_code(t); }
Result<Tokens> read_text(std::string_view t, const Tokens*) { return read_tokens(t); }
Result<OauthError> read_text(std::string_view t, const OauthError*) { return read_oauth_error(t); }
Result<UserInfo> read_text(std::string_view t, const UserInfo*) { return read_user_info(t); }
Result<Entitlements> read_text(std::string_view t, const Entitlements*) { return read_entitlements(t); }
}  // namespace

// A shortened reply is refused before parsing, so the message names the length instead of a syntax
// error. The null pointer only picks the read_text overload and is never followed.
template <class T>
Result<T> read_reply(std::string_view body, bool cut_short) {
  if (cut_short) {
    return fail("Failed to read JSON: the reply is longer than " + std::to_string(kReplyLimit) + " bytes");
  }
  auto record = read_text(body, static_cast<const T*>(nullptr));
  if (!record) return fail("Failed to read JSON: " + record.error().message);
  return record;
}

// The template's body is visible only here, so other sources can link just these types; a new
// reply type needs a read_text overload and a line here.
template Result<DeviceCode> read_reply<DeviceCode>(std::string_view, bool);
template Result<Tokens> read_reply<Tokens>(std::string_view, bool);
template Result<OauthError> read_reply<OauthError>(std::string_view, bool);
template Result<UserInfo> read_reply<UserInfo>(std::string_view, bool);
template Result<Entitlements> read_reply<Entitlements>(std::string_view, bool);

// Copies stretches that need no escape in one go; run marks the start of the stretch not yet
// written. For a, quote, b the quote at index 1 writes 'a' and the escape, run becomes 2, and 'b'
// follows after the loop. Bytes from 0x80 up pass unchanged, without a UTF-8 check.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

std::string write_session(const Session& s) {
  std::string out;
  // The 96 covers braces, commas, names and quotes, which take 78 bytes when all values are
  // present; escapes can still make the string grow.
  out.reserve(96 + s.sub.size() + s.tier.size() + s.access_token.size() + s.name.value_or("").size() +
              s.email.value_or("").size() + s.refresh_token.value_or("").size());
  out += '{';
  // The explicit string_view picks the overload: a std::string converts equally well to a
  // string_view and to an optional string, so the bare call would be ambiguous.
  append_member(out, "sub", std::string_view(s.sub));
  out += ',';
  append_member(out, "name", s.name);
  out += ',';
  append_member(out, "email", s.email);
  out += ',';
  append_member(out, "tier", std::string_view(s.tier));
  out += ',';
  append_member(out, "access_token", std::string_view(s.access_token));
  out += ',';
  append_member(out, "refresh_token", s.refresh_token);
  out += '}';
  return out;
}

// Nests regions twice, as the tables of Cached and Regions expect. Unlike the null in a session,
// an unset relay_ws is left out.
std::string write_cached(const Cached& c) {
  std::string out = "{\"fetched_unix\":" + std::to_string(c.fetched_unix) + ",\"regions\":{\"regions\":[";
  bool first = true;
  for (const Region& r : c.regions.regions) {
    if (!first) out += ',';
    first = false;
    out += '{';
    append_member(out, "id", std::string_view(r.id));
    // letter is a single code point; written as UTF-8, it is what the Char case of the reader
    // takes back.
    std::string letter;
    vexmora_core::text::append_utf8(letter, r.letter);
    out += ',';
    append_member(out, "letter", std::string_view(letter));
    out += ',';
    append_member(out, "name", std::string_view(r.name));
    out += ',';
    append_member(out, "relay", std::string_view(r.relay));
    if (r.relay_ws) {
      out += ',';
      append_member(out, "relay_ws", std::string_view(*r.relay_ws));
    }
    out += ',';
    append_member(out, "status", std::string_view(r.status));
    out += '}';
  }
  out += "]}}";
  return out;
}

}  // namespace vexmora_account

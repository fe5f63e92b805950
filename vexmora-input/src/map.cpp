// The `input.ron` document: the declarations of the action map's records for
// the RON reader and writer, and the two whole-document operations. Sources
// are read and written through small mirror types so that the in-memory
// `Source` stays one flat value.
#include "vexmora_input/map.hpp"

#include <cmath>
#include <limits>
#include <span>

#include "vx_ron/edit.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_input {
namespace ron = vx_ron;

namespace {

// One name of a list, read and written as a bare identifier; an unknown name
// is refused with the list and the name of its type.
bool read_name(ron::Reader& r, std::string_view type, std::span<const std::string_view> names,
               std::uint8_t& out) {
  // The position in names becomes the code. out is written only after the name was accepted, so a
  // failed read leaves it as it was.
  std::size_t i = 0;
  if (!r.enter() || !ron::read_variant_name(r, ron::NameList{type, names.data(), names.size()}, i)) return false;
  r.leave();
  out = static_cast<std::uint8_t>(i);
  return true;
}

// A code without a name cannot come from a document; it is written as its
// number, which no reader accepts, rather than as some other name.
void write_name(ron::Writer& w, std::span<const std::string_view> names, std::uint8_t code) {
  if (code < names.size())
    w.write_ident(names[code]);
  else
    w.write_unsigned(code);
}

// These predicates go with field_if, where true means that the field is written. For a map to
// survive writing and reading, the value a predicate rejects has to be the one an absent field
// stands for; change a default and its predicate together.
template <class T>
bool not_empty(const std::vector<T>& v) {
  return !v.empty();
}
template <class T>
bool is_present(const std::optional<T>& v) {
  return v.has_value();
}
bool is_true(const bool& v) { return v; }
bool is_false(const bool& v) { return !v; }
bool not_zero(const std::uint16_t& v) { return v != 0; }
// A threshold of 0.5 is left out and 0.6 is written; sensitivity works the same way around 1.
bool threshold_written(const float& v) { return differs_from_default(v, 0.5f); }
bool sensitivity_written(const float& v) { return differs_from_default(v, 1.0f); }

}  // namespace

// The name lists as value types.
bool ron_read(ron::Reader& r, MouseButton& v) {
  std::uint8_t c = 0;
  // The list position is cast to the enum, so the list and the enum must keep the same order. On
  // failure v is unchanged. The three readers below work alike.
  if (!read_name(r, "MouseButton", MOUSE_BUTTON_NAMES, c)) return false;
  v = static_cast<MouseButton>(c);
  return true;
}
void ron_write(ron::Writer& w, const MouseButton& v) { write_name(w, MOUSE_BUTTON_NAMES, static_cast<std::uint8_t>(v)); }
bool ron_read(ron::Reader& r, MouseAxis& v) {
  std::uint8_t c = 0;
  if (!read_name(r, "MouseAxis", MOUSE_AXIS_NAMES, c)) return false;
  v = static_cast<MouseAxis>(c);
  return true;
}
void ron_write(ron::Writer& w, const MouseAxis& v) { write_name(w, MOUSE_AXIS_NAMES, static_cast<std::uint8_t>(v)); }
bool ron_read(ron::Reader& r, PadButton& v) {
  std::uint8_t c = 0;
  if (!read_name(r, "PadButton", PAD_BUTTON_NAMES, c)) return false;
  v = static_cast<PadButton>(c);
  return true;
}
void ron_write(ron::Writer& w, const PadButton& v) { write_name(w, PAD_BUTTON_NAMES, static_cast<std::uint8_t>(v)); }
bool ron_read(ron::Reader& r, PadAxis& v) {
  std::uint8_t c = 0;
  if (!read_name(r, "PadAxis", PAD_AXIS_NAMES, c)) return false;
  v = static_cast<PadAxis>(c);
  return true;
}
void ron_write(ron::Writer& w, const PadAxis& v) { write_name(w, PAD_AXIS_NAMES, static_cast<std::uint8_t>(v)); }

// The Tag argument carries the type, so argument-dependent lookup can find this overload in the
// namespace of Socd. The other declarations that take a Tag rely on the same rule.
constexpr auto ron_enum(ron::Tag<Socd>) {
  return ron::enumeration("Socd", "Neutral", "LastWins", "Positive", "Negative");
}
constexpr auto ron_enum(ron::Tag<Curve>) { return ron::enumeration("Curve", "Linear", "Expo"); }

namespace {

// Gives the bare code a type of its own, so that ron_read and ron_write can be overloaded to use
// key names. A plain std::uint8_t, as in a pad slot, remains a number.
struct KeyName {
  std::uint8_t code = 0;
};
bool ron_read(ron::Reader& r, KeyName& v) { return read_name(r, "Key", KEY_NAMES, v.code); }
void ron_write(ron::Writer& w, const KeyName& v) { write_name(w, KEY_NAMES, v.code); }

struct AnyPad {};
// Derived from std::variant rather than an alias, so that it is a distinct type of this namespace
// and lookup finds its ron_variant. The inherited constructors allow it to be built straight from
// an alternative.
struct PadIdForm : std::variant<AnyPad, std::uint8_t> {
  using variant::variant;
};
// The names follow the order of the alternatives: Any is index 0 and Slot is index 1, which the
// PadId reader depends on.
constexpr auto ron_variant(ron::Tag<PadIdForm>) { return ron::variant("PadId", ron::unit("Any"), ron::newtype("Slot")); }

struct PadControlForm : std::variant<PadButton, PadAxis> {
  using variant::variant;
};
constexpr auto ron_variant(ron::Tag<PadControlForm>) {
  return ron::variant("PadControl", ron::newtype("Button"), ron::newtype("Axis"));
}

}  // namespace

bool ron_read(ron::Reader& r, PadId& v) {
  PadIdForm f;
  if (!ron::read(r, f)) return false;
  // Slot(2) arrives as index 1 and becomes PadId::of_slot(2). Index 0 carries no data, so it maps
  // to PadId::any().
  v = f.index() == 0 ? PadId::any() : PadId::of_slot(std::get<1>(f));
  return true;
}
void ron_write(ron::Writer& w, const PadId& v) {
  // Both branches spell out PadIdForm because a conditional expression needs one common type. The
  // slot is ignored when the kind is Any.
  ron::write(w, v.kind == PadId::Kind::Any ? PadIdForm{AnyPad{}} : PadIdForm{v.slot});
}

bool ron_read(ron::Reader& r, PadControl& v) {
  PadControlForm f;
  if (!ron::read(r, f)) return false;
  v = f.index() == 0 ? PadControl::button(std::get<0>(f)) : PadControl::axis(std::get<1>(f));
  return true;
}
void ron_write(ron::Writer& w, const PadControl& v) {
  // The code alone is ambiguous, since buttons and axes both count from zero; kind picks the enum
  // and with it the alternative. Code 1 is written as the button East or as the axis LeftStickY.
  if (v.kind == PadControl::Kind::Button)
    ron::write(w, PadControlForm{static_cast<PadButton>(v.code)});
  else
    ron::write(w, PadControlForm{static_cast<PadAxis>(v.code)});
}

namespace {

// The payload of a pad source with its two named fields, which the flat Source holds beside the
// members used by other kinds.
struct PadForm {
  PadId id;
  PadControl ctrl;
};
constexpr auto ron_record(ron::Tag<PadForm>) {
  using R = PadForm;
  // Both fields are required, so a pad source without an id is refused rather than taken to mean
  // any pad.
  return ron::record<R>("Pad", ron::field<&R::id>("id", ron::required), ron::field<&R::ctrl>("ctrl", ron::required));
}

// The order of the alternatives is used three times: by the names in ron_variant below, by the
// index in the Source reader, and by std::get there. Four distinct types let the writer choose an
// alternative just by the type it passes.
struct SourceForm : std::variant<KeyName, MouseButton, MouseAxis, PadForm> {
  using variant::variant;
};
constexpr auto ron_variant(ron::Tag<SourceForm>) {
  return ron::variant("Source", ron::newtype("Key"), ron::newtype("Mouse"), ron::newtype("MouseAxis"),
                      ron::fields("Pad"));
}

}  // namespace

bool ron_read(ron::Reader& r, Source& v) {
  SourceForm f;
  if (!ron::read(r, f)) return false;
  // Mouse(Right) gives index 1 and becomes Source::mouse(MouseButton::Right). The default branch
  // is index 3, the pad, whose id and control are unpacked from the form.
  switch (f.index()) {
    case 0: v = Source::key(std::get<0>(f).code); break;
    case 1: v = Source::mouse(std::get<1>(f)); break;
    case 2: v = Source::mouse_axis(std::get<2>(f)); break;
    default: v = Source::pad(std::get<3>(f).id, std::get<3>(f).ctrl); break;
  }
  return true;
}
void ron_write(ron::Writer& w, const Source& v) {
  // The kind decides which members count: code for keys, mouse buttons and mouse axes, id and ctrl
  // for pads. The casts restore the enum that was flattened into code.
  switch (v.kind) {
    case SourceKind::Key: ron::write(w, SourceForm{KeyName{v.code}}); break;
    case SourceKind::Mouse: ron::write(w, SourceForm{static_cast<MouseButton>(v.code)}); break;
    case SourceKind::MouseAxis: ron::write(w, SourceForm{static_cast<MouseAxis>(v.code)}); break;
    case SourceKind::Pad: ron::write(w, SourceForm{PadForm{v.id, v.ctrl}}); break;
  }
}

// The records of the document, fields in the order they are written.
constexpr auto ron_record(ron::Tag<Binding>) {
  using R = Binding;
  // A binding without modifiers or player and with the threshold at 0.5 is written with its source
  // alone.
  return ron::record<R>("Binding", ron::field<&R::source>("source", ron::required),
                        ron::field_if<&R::modifiers, not_empty<Source>>("modifiers"),
                        ron::field_if<&R::threshold, threshold_written>("threshold"),
                        ron::field_if<&R::player, is_present<std::uint8_t>>("player"));
}

constexpr auto ron_record(ron::Tag<Action>) {
  using R = Action;
  return ron::record<R>("Action", ron::field<&R::name>("name", ron::required),
                        ron::field_if<&R::bindings, not_empty<Binding>>("bindings"));
}

namespace axis1 {
// Declared inside axis1 because the lookup through Tag searches the namespace of the record type.
// axis2 has another Keys with different fields and its own declaration.
constexpr auto ron_record(ron::Tag<Keys>) {
  using R = Keys;
  return ron::record<R>("Keys", ron::field<&R::minus>("minus", ron::required),
                        ron::field<&R::plus>("plus", ron::required),
                        ron::field_if<&R::player, is_present<std::uint8_t>>("player"));
}
constexpr auto ron_record(ron::Tag<Analog>) {
  using R = Analog;
  // deadzone and curve have no predicate and so are not dropped at a default, unlike sensitivity,
  // invert, player and gate.
  return ron::record<R>("Analog", ron::field<&R::source>("source", ron::required),
                        ron::field_if<&R::player, is_present<std::uint8_t>>("player"),
                        ron::field<&R::deadzone>("deadzone"),
                        ron::field_if<&R::sensitivity, sensitivity_written>("sensitivity"),
                        ron::field_if<&R::invert, is_true>("invert"), ron::field<&R::curve>("curve"),
                        ron::field_if<&R::gate, not_empty<Source>>("gate"));
}
}  // namespace axis1

constexpr auto ron_variant(ron::Tag<Axis1Binding>) {
  return ron::variant("Axis1Binding", ron::fields("Keys"), ron::fields("Analog"));
}

namespace axis2 {
constexpr auto ron_record(ron::Tag<Keys>) {
  using R = Keys;
  // Each of the four directions is required, so a Keys binding cannot describe half a cross.
  return ron::record<R>("Keys", ron::field<&R::up>("up", ron::required), ron::field<&R::down>("down", ron::required),
                        ron::field<&R::left>("left", ron::required), ron::field<&R::right>("right", ron::required),
                        ron::field_if<&R::player, is_present<std::uint8_t>>("player"));
}
constexpr auto ron_record(ron::Tag<Stick>) {
  using R = Stick;
  return ron::record<R>("Stick", ron::field<&R::id>("id", ron::required), ron::field<&R::x>("x", ron::required),
                        ron::field<&R::y>("y", ron::required),
                        ron::field_if<&R::player, is_present<std::uint8_t>>("player"),
                        ron::field<&R::deadzone>("deadzone"),
                        ron::field_if<&R::sensitivity, sensitivity_written>("sensitivity"),
                        ron::field_if<&R::invert_y, is_true>("invert_y"), ron::field<&R::curve>("curve"));
}
constexpr auto ron_record(ron::Tag<Mouse>) {
  using R = Mouse;
  // No field is required here. rate is the reverse of the invert flags: it is written only when
  // false, so leaving it out stands for true.
  return ron::record<R>("Mouse", ron::field_if<&R::sensitivity, sensitivity_written>("sensitivity"),
                        ron::field_if<&R::invert_y, is_true>("invert_y"), ron::field_if<&R::rate, is_false>("rate"),
                        ron::field_if<&R::gate, not_empty<Source>>("gate"));
}
}  // namespace axis2

constexpr auto ron_variant(ron::Tag<Axis2Binding>) {
  return ron::variant("Axis2Binding", ron::fields("Keys"), ron::fields("Stick"), ron::fields("Mouse"));
}

constexpr auto ron_record(ron::Tag<Axis1>) {
  using R = Axis1;
  return ron::record<R>("Axis1", ron::field<&R::name>("name", ron::required), ron::field<&R::socd>("socd"),
                        ron::field_if<&R::bindings, not_empty<Axis1Binding>>("bindings"));
}
constexpr auto ron_record(ron::Tag<Axis2>) {
  using R = Axis2;
  return ron::record<R>("Axis2", ron::field<&R::name>("name", ron::required), ron::field<&R::socd>("socd"),
                        ron::field_if<&R::bindings, not_empty<Axis2Binding>>("bindings"));
}

constexpr auto ron_record(ron::Tag<Motion>) {
  using R = Motion;
  // A charge of zero is left out; the name, the directions and the window must be present.
  return ron::record<R>("Motion", ron::field<&R::name>("name", ron::required),
                        ron::field<&R::dirs>("dirs", ron::required), ron::field<&R::window>("window", ron::required),
                        ron::field_if<&R::charge, not_zero>("charge"));
}

constexpr auto ron_record(ron::Tag<InputMap>) {
  using R = InputMap;
  // An empty map still writes players, the one field here without a predicate.
  return ron::record<R>("InputMap", ron::field_if<&R::actions, not_empty<Action>>("actions"),
                        ron::field_if<&R::axes1, not_empty<Axis1>>("axes1"),
                        ron::field_if<&R::axes2, not_empty<Axis2>>("axes2"),
                        ron::field_if<&R::motions, not_empty<Motion>>("motions"), ron::field<&R::players>("players"),
                        ron::field_if<&R::motion_axis, is_present<std::string>>("motion_axis"));
}

// The epsilon is about 1.2e-7, so 0.501 differs from 0.5 but a rounding error in the last digits
// does not. The negated comparison also makes NaN count as different, so it is written and not
// silently replaced by the default.
bool differs_from_default(float value, float default_value) {
  // Written unless within the 32-bit float epsilon of the default.
  return !(std::fabs(value - default_value) < std::numeric_limits<float>::epsilon());
}

vexmora_core::Result<std::string> input_map_to_ron(const InputMap& map) {
  ron::WriterConfig config;
  config.struct_names = true;
  auto text = ron::write_document(map, config);
  if (!text) return std::unexpected(text.error().to_core());
  return std::move(*text);
}

// Extends an existing document with the entries that after has beyond the length of before. With 3
// actions before and 5 after, the items at 3 and 4 are added. The comparison is by count only: new
// entries must stand at the end of their list, and edits to earlier entries, a shorter list,
// players and motion_axis do not reach the text.
vexmora_core::Result<std::string> input_map_extend_ron(std::string_view text, const InputMap& before,
                                                       const InputMap& after) {
  ron::WriterConfig config;
  // The same setting as in input_map_to_ron, so that added entries are written in the style of a
  // full document.
  config.struct_names = true;
  std::string out(text);
  std::optional<std::string> failed;
  // Generic because the four lists have different element types. After the first failure the
  // remaining calls return at once, which keeps the first message.
  auto extend = [&](std::string_view key, const auto& was, const auto& now) {
    if (failed || now.size() <= was.size()) return;
    std::vector<std::string> items;
    for (std::size_t i = was.size(); i < now.size(); ++i) {
      // Each new entry is rendered as a document of its own and then passed on as list item text.
      auto item = ron::write_document(now[i], config);
      if (!item) {
        failed = item.error().to_core().message;
        return;
      }
      items.push_back(std::move(*item));
    }
    // Works on out, not on text, so that each list is added on top of the edits made for the lists
    // before it.
    auto edited = ron::with_list_items(out, key, items);
    if (!edited) {
      failed = "its " + std::string(key) + " could not be extended in place";
      return;
    }
    out = std::move(*edited);
  };
  extend("actions", before.actions, after.actions);
  extend("axes1", before.axes1, after.axes1);
  extend("axes2", before.axes2, after.axes2);
  extend("motions", before.motions, after.motions);
  // The result is all or nothing: edits from lists that succeeded are discarded with out, and the
  // caller gets only the error.
  if (failed) return vexmora_core::fail(*failed);
  return out;
}

// The unknown pointer goes unchanged into the read options, so the handling of unknown keys is
// settled there and not here.
vexmora_core::Result<InputMap> input_map_read_ron(std::string_view text, std::vector<vx_ron::UnknownKey>* unknown) {
  auto map = ron::from_str<InputMap>(text, ron::ReadOptions{.unknown_keys = unknown});
  if (!map) return std::unexpected(map.error().to_core());
  return std::move(*map);
}

}  // namespace vexmora_input

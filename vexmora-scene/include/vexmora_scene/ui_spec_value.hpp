#pragma once
// A field of a game-UI record that is carried as written: any well-formed
// RON value, kept as a value tree and written back in the same form. Records
// hold such fields until their typed readers exist. The tree lives on the
// heap so that records with many such fields stay small while most are
// absent; copies are deep.
#include <memory>

#include "vx_ron/ron.hpp"
#include "vx_ron/value.hpp"

namespace vexmora_ui {

class KeptValue {
 public:
  KeptValue() = default;
  explicit KeptValue(vx_ron::Value v) : value_(std::make_unique<vx_ron::Value>(std::move(v))) {}
  KeptValue(const KeptValue& o) : value_(o.value_ ? std::make_unique<vx_ron::Value>(*o.value_) : nullptr) {}
  KeptValue& operator=(const KeptValue& o) {
    if (this != &o) value_ = o.value_ ? std::make_unique<vx_ron::Value>(*o.value_) : nullptr;
    return *this;
  }
  KeptValue(KeptValue&&) noexcept = default;
  KeptValue& operator=(KeptValue&&) noexcept = default;

  /// The key was given.
  bool present() const { return value_ != nullptr; }
  /// The value as written; the unit value `()` when absent.
  const vx_ron::Value& value() const;
  vx_ron::Value* get() { return value_.get(); }

  bool operator==(const KeptValue& o) const {
    return value_ == o.value_ || (value_ && o.value_ && *value_ == *o.value_);
  }

 private:
  std::unique_ptr<vx_ron::Value> value_;
};
bool ron_read(vx_ron::Reader& r, KeptValue& v);
void ron_write(vx_ron::Writer& w, const KeptValue& v);

inline bool kept(const KeptValue& v) { return v.present(); }

}  // namespace vexmora_ui

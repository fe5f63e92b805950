#pragma once
// The project's failure convention: an operation that can fail returns its
// value or an error carrying the message text. Exceptions are not used to
// report failures across module boundaries.
#include <expected>
#include <string>
#include <utility>

namespace vexmora_core {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

/// Success of an operation that returns nothing.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace vexmora_core

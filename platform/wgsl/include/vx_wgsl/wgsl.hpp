// The WGSL front end: parse, resolve, type-check and validate a module, and
// evaluate its constants and overrides.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vx_wgsl/ast.hpp"
#include "vx_wgsl/diagnostic.hpp"
#include "vx_wgsl/reflection.hpp"

namespace vx_wgsl {

// Parses a module. The first syntax error is returned with its place.
Result<std::unique_ptr<Module>> parse(std::string_view source);

// Resolves names, checks types and validates the module, filling the
// resolved fields of its tree. Returns the reflection, or the first error.
Result<Reflection> validate(Module& module);

// A parsed and validated module with its reflection.
struct CompiledModule {
  std::unique_ptr<Module> module;
  Reflection reflection;
};

// parse() then validate().
Result<CompiledModule> compile(std::string_view source);

// Override values for one pipeline, keyed by the override's name or by its
// @id written in decimal. Values are converted to the override's type.
using OverrideValues = std::map<std::string, double, std::less<>>;

// The final value of every override of a validated module for one pipeline:
// given values first, then defaults (which may refer to other overrides).
// Fails when an override without a default is not given, or a value does not
// fit its type.
Result<std::map<std::string, ConstValue, std::less<>>> evaluate_overrides(const Module& module,
                                                                          const OverrideValues& values);

// Line and column (both from 1, columns counted in characters) of a byte
// offset into a text. Every character before the offset counts; a line feed
// starts a new line.
SourcePos position_of(std::string_view text, uint32_t offset);

}  // namespace vx_wgsl

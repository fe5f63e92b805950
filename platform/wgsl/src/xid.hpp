#pragma once
// Unicode's identifier classes, which WGSL identifiers are built from.
namespace vx_wgsl::detail {
bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);
}  // namespace vx_wgsl::detail

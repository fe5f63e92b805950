#pragma once
// The characters of a bare identifier, as the reader takes them and the
// writer decides whether a name needs no raw form.
namespace vx_ron::detail {

inline bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

}  // namespace vx_ron::detail

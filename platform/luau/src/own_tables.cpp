// Tables a function makes for itself and hands to no other code (see
// Parser::OwnTable): which local is one, and the form each site is written
// in once its scope has shown how the table is used.
#include <algorithm>
#include <string>

#include "parser.hpp"

namespace vx_luau::detail {

Parser::OwnTable* Parser::own_table(std::string_view name) {
  // the innermost block declaring the name
  for (std::size_t i = locals_.size(); i-- > 0;) {
    const auto& block = locals_[i];
    if (std::find(block.begin(), block.end(), name) == block.end()) continue;
    for (auto it = own_open_.rbegin(); it != own_open_.rend(); ++it)
      if (OwnTable& t = own_tables_[*it]; t.scope == i && t.name == name) return &t;
    return nullptr;
  }
  return nullptr;
}

std::string_view Parser::own_site(OwnTable* t, std::string counted, std::string plain, std::string general) {
  own_sites_.push_back(OwnSite{t->index,
                               {std::move(counted), std::move(plain), std::move(general)}});
  return keep("\x06" + std::to_string(own_sites_.size() - 1) + "\x06");
}

void Parser::note_never_nil(const Frag& value, std::string_view site, std::string text) {
  OwnSite& s = own_sites_[std::stoul(std::string(site.substr(1, site.size() - 2)))];
  s.never_nil = true;
  s.never_nil_text = std::move(text);
  if (!value.number)
    if (NumberVar* v = number_var(std::string(value.p[0].text)))
      v->own_sites.push_back(static_cast<std::size_t>(&s - own_sites_.data()));
}

void Parser::open_own_table(const std::string& name, bool text) {
  OwnTable t;
  t.name = name;
  t.text = text;
  t.index = own_tables_.size();
  t.count = "__vx_m" + std::to_string(++own_seq_);
  t.scope = locals_.size() - 1;
  t.fn = append_hints_.size();
  own_tables_.push_back(std::move(t));
  own_open_.push_back(own_tables_.size() - 1);
}

void Parser::decide(OwnTable& t) {
  t.closed = true;
  std::erase(own_open_, t.index);
  if (t.text)
    t.mode = t.assigned ? kGeneral : kPlain;
  else if (t.escaped || t.bare > t.sanctioned)
    t.mode = kGeneral;
  else if (t.counted)
    t.mode = kCounted;
  else
    // a table.insert that is not the library's may be handed the table,
    // and only the counted form notes that
    t.mode = t.inserts ? kGeneral : kPlain;
}

void Parser::close_own_tables(std::size_t scope) {
  for (std::size_t k = own_open_.size(); k-- > 0;)
    if (own_tables_[own_open_[k]].scope == scope) decide(own_tables_[own_open_[k]]);
}

void Parser::note_own_store(const Target& target) {
  if (own_open_.empty() || target.kind != 2 || target.object.kind != Kind::Name || !target.object.local ||
      target.object.p.size() != 1)
    return;
  if (OwnTable* t = own_table(target.object.p[0].text)) t->counted = false;
}

void Parser::place_own_tables(std::string& out) const {
  if (own_sites_.empty()) return;
  std::string placed;
  placed.reserve(out.size() + out.size() / 8);
  for (std::size_t i = 0; i < out.size();) {
    const std::size_t mark = out.find('\x06', i);
    if (mark == std::string::npos) {
      placed.append(out, i, std::string::npos);
      break;
    }
    placed.append(out, i, mark - i);
    const std::size_t close = out.find('\x06', mark + 1);
    const OwnSite& site = own_sites_[std::stoul(out.substr(mark + 1, close - mark - 1))];
    const OwnTable& t = own_tables_[site.table];
    const int mode = t.closed ? t.mode : kGeneral;
    placed += mode == kCounted && site.never_nil ? site.never_nil_text : site.text[mode];
    i = close + 1;
  }
  out = std::move(placed);
}

}  // namespace vx_luau::detail

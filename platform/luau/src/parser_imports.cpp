// Library imports: which names of the state's own libraries a chunk reads
// once at its start instead of on every use, and where their locals go.
#include "parser.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers.hpp"

namespace vx_luau::detail {

// The state's own libraries, which a sealed state keeps read-only: what a
// script reads of them cannot change under it unless the script itself
// assigns the name or reaches its environment through getfenv/setfenv.
bool Parser::importable_root(std::string_view name, bool* library) {
  static const std::set<std::string_view, std::less<>> libraries = {
      "string", "table", "math", "os", "bit32", "utf8", "buffer", "vector", "integer", "coroutine", "debug"};
  static const std::set<std::string_view, std::less<>> base = {
      "assert", "error",  "getmetatable", "setmetatable", "ipairs",   "pairs", "next",   "pcall",
      "xpcall", "select", "rawequal",     "rawget",       "rawset",   "rawlen", "tonumber", "tostring",
      "type",   "typeof", "unpack",       "newproxy"};
  *library = libraries.count(name) > 0;
  return *library || base.count(name) > 0;
}

// The emitted text of an import: the value read when the script function
// started, or the plain read where that found nothing (or the environment
// has been reached since). In a cache table, "(__vx_c[2] or math.floor)", or
// in a local of its own, "(__vx_i2 or __vx_s and math.floor)": naming the
// local that holds the reading function (always true) keeps that function
// alive as long as any function reading an import, so the environment can
// still empty the locals through it. Null once the chunk holds as many
// imports as it may.
const std::string* Parser::import_of(const std::string& chain) {
  const std::size_t max_imports = imports_->locals ? kMaxImportLocals : kMaxImportSlots;
  if (auto it = import_text_.find(chain); it != import_text_.end()) return &it->second;
  if (import_list_.size() >= max_imports) return nullptr;
  import_list_.push_back(chain);
  const std::string n = std::to_string(import_list_.size());
  std::string text = imports_->locals ? "(__vx_i" + n + " or __vx_s and " + chain + ")"
                                      : "(__vx_c[" + n + "] or " + chain + ")";
  return &import_text_.emplace(chain, std::move(text)).first->second;
}

// Every name the chunk reads other than as a callee right there (a local's
// declaration, a value, an assignment), field and method names apart.
void Parser::note_name_use() {
  const Tok& t = t_[k_];
  if (t.type != T::Name) return;
  if (k_ > 0 && t_[k_ - 1].type == T::Op && (t_[k_ - 1].text == "." || t_[k_ - 1].text == ":")) return;
  const Tok& next = ahead(1);
  auto& uses = starts_call_args(next) && (next.type != T::Op || next.text != "(" || next.line == t.line)
                   ? called_names_
                   : other_uses_;
  uses.insert(t.text);
}

std::vector<std::pair<std::string, std::string>> Parser::place_call_imports(std::string& out) {
  std::vector<std::pair<std::string, std::string>> locals;
  if (call_chains_.empty()) return locals;
  std::map<std::string, std::string, std::less<>> text;  // chain -> what its calls read
  for (const std::string& chain : call_chains_) {
    const std::size_t dot = chain.find('.');
    std::string name = dot == std::string::npos ? chain : chain.substr(dot + 1);
    // A root name called everywhere the chunk names it ("tostring(x)") is
    // its own import; a library function's name must be free in the chunk.
    const bool free_name = !other_uses_.contains(name) && (dot == std::string::npos || !called_names_.contains(name)) &&
                           !(chain == "pcall" && pcall_unmarked_);
    const bool taken = std::any_of(locals.begin(), locals.end(), [&](const auto& l) { return l.first == name; });
    if (free_name && !taken && locals.size() + import_list_.size() < kMaxImportLocals) {
      locals.emplace_back(name, chain);
      text[chain] = name;
    } else if (const std::string* checked = import_of(chain)) {
      text[chain] = *checked;
    } else {
      text[chain] = chain;
    }
  }
  // pcall through its own local: its call's marks open the finishing step,
  // give the handler and close the step; otherwise they read nothing.
  const bool own_pcall = std::any_of(locals.begin(), locals.end(), [](const auto& l) { return l.second == "pcall"; });
  std::string placed;
  placed.reserve(out.size());
  for (std::size_t i = 0; i < out.size();) {
    // the next mark, byte by byte: find_first_of searches its set once a byte
    std::size_t mark = i;
    while (mark < out.size() && !(static_cast<unsigned char>(out[mark]) < 10 && ((0x33Eu >> out[mark]) & 1))) ++mark;
    if (mark == out.size()) mark = std::string::npos;
    if (mark == std::string::npos) {
      placed.append(out, i, std::string::npos);
      break;
    }
    placed.append(out, i, mark - i);
    i = mark + 1;
    switch (out[mark]) {
      case '\x01': {
        const std::size_t close = out.find('\x01', mark + 1);
        placed += text.find(std::string_view(out).substr(mark + 1, close - mark - 1))->second;
        i = close + 1;
        break;
      }
      case '\x02': if (own_pcall) placed.append(",").append(helper::kHandler); break;
      case '\x03': if (own_pcall) placed.append(helper::kFinish).append("("); break;
      case '\x04': if (own_pcall) placed += ")"; break;
      case '\x08':
        if (own_pcall)
          placed.append(helper::kSpreadCall).append(",").append(helper::kHandler).append(",")
              .append(helper::kSpreadCall).append("(").append(helper::kSpreadCall).append(",");
        break;
      case '\x09': if (own_pcall) placed += ")"; break;
      case '\x05': if (own_pcall) placed.append(helper::kSpreadCall).append("(").append(helper::kSpreadCall).append("),").append(helper::kHandler); break;
      default: if (own_pcall) placed.append("nil,").append(helper::kHandler); break;
    }
  }
  out = std::move(placed);
  return locals;
}

void Parser::note_written(const std::string& name) {
  bool library = false;
  if (imports_ && !is_local(name) && importable_root(name, &library) &&
      std::find(imports_->written.begin(), imports_->written.end(), name) == imports_->written.end())
    imports_->written.push_back(name);
}

}  // namespace vx_luau::detail

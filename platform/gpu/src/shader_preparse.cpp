// Shader sources parsed ahead of the modules made of them.
//
// Parsing a program's larger shaders is milliseconds of its start. Where a
// second core waits idle meanwhile (while the first context is made, say),
// the parse moves there: the texts are announced up front, a worker parses
// them in order, and a module made of an announced text takes its parse from
// here. The result is the translator's own, so the module is the same either
// way; a text the worker has not begun is parsed by the module's maker, so
// nothing ever waits on a worker that is slow to start or never runs.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "impl.hpp"

namespace vx_gpu {
namespace {

struct Entry {
  enum class State { Waiting, Parsing, Parsed };
  std::shared_ptr<const ShaderTranslator> translator;
  std::string source;
  State state = State::Waiting;
  std::optional<vexmora_core::Result<ParsedShader>> result;
};

struct Preparsed {
  std::mutex mutex;
  std::condition_variable parsed_cv;
  std::vector<std::shared_ptr<Entry>> entries;
};

// Never destroyed: a worker may still be parsing while the process exits.
Preparsed& preparsed() {
  static auto* p = new Preparsed;
  return *p;
}

}  // namespace

std::function<void()> prepare_shader_parses(std::shared_ptr<const ShaderTranslator> translator,
                                            std::vector<std::string> sources) {
  if (!translator) return [] {};
  Preparsed& p = preparsed();
  std::vector<std::shared_ptr<Entry>> mine;
  {
    std::lock_guard lock(p.mutex);
    for (auto& s : sources) {
      auto e = std::make_shared<Entry>();
      e->translator = translator;
      e->source = std::move(s);
      p.entries.push_back(e);
      mine.push_back(std::move(e));
    }
  }
  return [mine = std::move(mine)] {
    Preparsed& p = preparsed();
    for (const auto& e : mine) {
      {
        std::lock_guard lock(p.mutex);
        if (e->state != Entry::State::Waiting) continue;
        e->state = Entry::State::Parsing;
      }
      auto r = e->translator->parse(e->source);
      std::lock_guard lock(p.mutex);
      e->result = std::move(r);
      e->state = Entry::State::Parsed;
      p.parsed_cv.notify_all();
    }
  };
}

namespace detail {

std::optional<vexmora_core::Result<ParsedShader>> take_preparsed_shader(const ShaderTranslator* translator,
                                                                        const std::string& source) {
  Preparsed& p = preparsed();
  std::unique_lock lock(p.mutex);
  if (p.entries.empty()) return std::nullopt;
  auto it = std::find_if(p.entries.begin(), p.entries.end(), [&](const std::shared_ptr<Entry>& e) {
    return e->translator.get() == translator && e->source == source;
  });
  if (it == p.entries.end()) return std::nullopt;
  std::shared_ptr<Entry> e = *it;
  p.entries.erase(it);
  switch (e->state) {
    case Entry::State::Waiting:
      // Not begun: parsed here, and the worker passes it by.
      e->state = Entry::State::Parsing;
      lock.unlock();
      return translator->parse(source);
    case Entry::State::Parsing:
      p.parsed_cv.wait(lock, [&] { return e->state == Entry::State::Parsed; });
      [[fallthrough]];
    case Entry::State::Parsed:
      break;
  }
  return std::move(e->result);
}

}  // namespace detail
}  // namespace vx_gpu

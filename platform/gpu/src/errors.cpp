/*
 * Reads the backend choice from the environment, and turns raw GPU errors into deduplicated text
 * for stderr and for a later pickup. An error passes through on_gpu_error, which words it, adds
 * the name given by the innermost live GpuAsker on the same thread, and drops it if that exact
 * text was seen before. New texts wait in a process-wide list until take_gpu_errors empties it.
 * That list sits behind a mutex, while the asker chain is per thread.
 */
#include "vx_gpu/errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "text.hpp"
#include "vexmora_core/text.hpp"

namespace vx_gpu {

namespace {

std::optional<uint32_t> backend_named(std::string_view item) {
  struct Name {
    std::string_view text;
    uint32_t bit;
  };
  static constexpr Name names[] = {
      {"vulkan", Backends::VULKAN}, {"vk", Backends::VULKAN},   {"dx12", Backends::DX12},
      {"d3d12", Backends::DX12},    {"metal", Backends::METAL}, {"mtl", Backends::METAL},
      {"opengl", Backends::GL},     {"gl", Backends::GL},       {"gles", Backends::GL},
      {"webgpu", Backends::BROWSER_WEBGPU}, {"noop", Backends::NOOP},
  };
  for (const auto& n : names)
    if (n.text == item) return n.bit;
  return std::nullopt;
}

struct ErrorState {
  std::mutex mutex;
  std::vector<std::string> pending;
  std::vector<std::string> reported;
};

thread_local GpuAsker* current_asker = nullptr;

ErrorState& error_state() {
  static ErrorState* state = new ErrorState;  // outlives every static destructor
  return *state;
}

}  // namespace

// Unknown names are skipped while at least one is recognised: " VK, foo" yields Vulkan alone. An
// unset, blank or non-UTF-8 value means every backend, and so does a list with no known name,
// after a message on stderr.
Backends backends_from_env() {
  const char* raw = std::getenv("WGPU_BACKEND");
  if (raw == nullptr) return Backends::all();
  std::string_view value(raw);
  if (!vexmora_core::text::is_utf8(value) || vexmora_core::text::trim_white_space(value).empty()) return Backends::all();

  Backends set = Backends::none();
  std::string lowered = vexmora_core::text::ascii_lowercase(value);
  std::string_view rest(lowered);
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = vexmora_core::text::trim_white_space(rest.substr(0, comma));
    if (auto bit = backend_named(item)) set.bits |= *bit;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (set.empty()) {
    std::string line = "WGPU_BACKEND=" + detail::debug_quote(value) +
                       " names no backend vexmora knows \xE2\x80\x94 using all of them\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return Backends::all();
  }
  return set;
}

// Askers form a per-thread stack through outer_, so they must be destroyed in reverse order on the
// thread that made them.
GpuAsker::GpuAsker(std::function<std::string()> who) : who_(std::move(who)), outer_(current_asker) {
  current_asker = this;
}

GpuAsker::~GpuAsker() { current_asker = outer_; }

void on_gpu_error(const GpuError& error) {
  std::string text = error.type == ErrorType::OutOfMemory ? std::string("out of GPU memory")
                                                          : detail::collapse_whitespace(error.description);
  // The callback runs before the lock is taken, because the mutex is not recursive and the
  // callback may be arbitrary code.
  if (current_asker && current_asker->who_)
    if (std::string who = current_asker->who_(); !who.empty()) text += " (asked for by " + who + ")";
  ErrorState& state = error_state();
  std::lock_guard lock(state.mutex);
  for (const auto& seen : state.reported)
    if (seen == text) return;
  std::string line = "GPU error: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Reported texts are kept for the life of the process, so taking the pending ones does not let a
  // repeat through.
  state.reported.push_back(text);
  state.pending.push_back(std::move(text));
}

std::vector<std::string> take_gpu_errors() {
  ErrorState& state = error_state();
  std::lock_guard lock(state.mutex);
  std::vector<std::string> out;
  out.swap(state.pending);
  return out;
}

}  // namespace vx_gpu

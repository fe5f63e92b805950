#include "app/startup.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/args.hpp"
#include "app/crash_report.hpp"
#include "app/editor.hpp"
#include "app/manifest.hpp"
#include "app/stop_signals.hpp"
#include "app/version.hpp"
#include "frame/frame_capture.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/heap.hpp"
#include "vexmora_core/panic.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_editor/lib.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vx_gpu/gpu.hpp"
#include "window/window.hpp"
#include "window/window_loop.hpp"

namespace vexmora_editor::app {
namespace fs = std::filesystem;

StartupInputs StartupInputs::from_process() {
  StartupInputs in;
  // The kernel keeps the arguments exactly as they were passed, NUL-separated.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    in.args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  in.exe_folder = executable_folder();
  in.data_env = DataFolderEnv::from_process();
  return in;
}

std::string title_from_project_path(const std::string& project) {
  // The last component that names something; "." components do not count.
  std::string last;
  std::size_t i = 0;
  bool any = false;
  while (i <= project.size()) {
    std::size_t slash = project.find('/', i);
    if (slash == std::string::npos) slash = project.size();
    std::string part = project.substr(i, slash - i);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    i = slash + 1;
  }
  if (!any || last == "..") return "game";
  return last;
}

namespace {
std::optional<GameManifest> read_manifest_beside(const std::optional<fs::path>& exe_folder, StartupIo& io) {
  if (!exe_folder) return std::nullopt;
  // The manifest is the player's own file, beside the executable: no project holds it.
  auto text = vexmora_core::text::read_own_text_file(*exe_folder / kManifestFileName);
  if (!text) return std::nullopt;
  auto manifest = read_game_manifest(*text);
  if (!manifest) {
    io.err("vexmora-game.ron next to the binary is invalid (" + manifest.error().message + "); starting as editor\n");
    return std::nullopt;
  }
  return std::move(*manifest);
}
}  // namespace

StartupOutcome prepare_player(const StartupInputs& inputs, StartupIo& io) {
  StartupOutcome outcome;
  const auto& args = inputs.args;
  for (const auto& a : args) {
    if (!vexmora_core::text::is_utf8(a)) {
      io.err("the command line holds an argument that is not UTF-8 text \u2014 the player cannot use it; pass "
             "paths as UTF-8\n");
      outcome.exit_code = 2;
      return outcome;
    }
  }
  const std::string version =
      inputs.exe_folder ? read_engine_version_in(*inputs.exe_folder) : std::string(kBuiltinEngineVersion);

  if (wants_help(args)) {
    io.out(usage_text(args.empty() ? std::string_view{} : std::string_view(args[0]), version));
    outcome.exit_code = 0;
    return outcome;
  }
  const PlayerArgs player_args = scan_args(args);
  std::optional<GameManifest> manifest = read_manifest_beside(inputs.exe_folder, io);

  EditorInit init;
  std::optional<vexmora_scene::SteamProjectSettings> store_request;
  std::optional<std::string> data_id, studio;
  if (!player_args.project && !manifest) {
    io.err(
        "no game to play: there is no vexmora-game.ron beside this binary, and no project path was given.\n"
        "An exported build ships both; to play a project directly, pass its folder.\n");
    outcome.exit_code = 2;
    return outcome;
  }
  const bool exported = !player_args.project;
  if (exported) {
    init.title = manifest->title;
    init.project_dir = *inputs.exe_folder / manifest->project;
    store_request = manifest->steam;
    data_id = manifest->data_id;
    studio = manifest->studio;
    init.build = manifest->build;
  } else {
    init.title = title_from_project_path(*player_args.project);
    init.project_dir = fs::path(*player_args.project);
  }
  // The project's own files are read beneath it, as the opening reads them.
  const vexmora_core::door::RootScope project_root(init.project_dir);
  // Only the store request is wanted now; opening the project reads the settings again.
  if (!exported) store_request = vexmora_scene::load_project_config(init.project_dir / "project.ron").steam;

  if (vexmora_core::door::kind_of(init.project_dir / "project.ron") != vexmora_core::door::Kind::File) {
    io.err(init.project_dir.string() +
           " is not a project folder (no project.ron) \u2014 this build's assets are missing or were moved away "
           "from the binary\n");
    outcome.exit_code = 1;
    return outcome;
  }

  if (exported) {
    init.data_dir = choose_data_folder(DataFolderRequest{init.title, data_id, studio, init.project_dir},
                                       inputs.data_env, io);
  }
  outcome.save_folder = (init.data_dir ? *init.data_dir : init.project_dir) / "save";

  if (inputs.install_crash_report) install_crash_report(init.title, outcome.save_folder);

  if (store_request) {
    const std::uint32_t app = store_request->app_id == 0 ? 480 : store_request->app_id;
    io.err("steam: this build has no `steam` feature compiled in \u2014 app " + std::to_string(app) +
           " requested, continuing without it\n");
  }
  io.out(init.title + " \u2014 Vexmora v" + version + "\n");

  init.shot_path = player_args.shot;
  init.shot_frame = player_args.frames;
  outcome.init = std::move(init);
  return outcome;
}

}  // namespace vexmora_editor::app

namespace vexmora_editor {

namespace {
// The first frame makes its render targets, a few tens of megabytes the
// driver allocates on the main thread and fills with zeros. Memory new to
// the process costs a page fault for every 4 KiB of it, and the kernel's
// zeroing of each page: on a virtual machine whose host backs memory only
// when it is first touched, 60-100 ms of the first frames. The main
// thread's heap is grown by that much here, marked for huge pages (one fault
// for 2 MiB) and touched on a second thread while start-up goes on; it is
// handed back (the process keeps freed blocks, see main) just before the
// first frame's clock starts, so the targets are made in memory already in.
constexpr std::size_t kWarmBlock = std::size_t{31} << 20;
constexpr int kWarmBlocks = 2;
constexpr std::size_t kMemoryReserve = std::size_t{64} << 20;

struct WarmHeap {
  std::mutex mutex;
  void* blocks[kWarmBlocks] = {};
  // The next 2 MiB piece to touch: the second thread and, at the hand-over,
  // the main thread take pieces from it until none are left.
  std::atomic<std::size_t> next_piece{0};
  std::thread toucher;
  // A run that ends before its first frame (no window to be had) still waits
  // for the touching, which reads nothing the exit takes apart.
  ~WarmHeap() {
    if (toucher.joinable()) toucher.join();
  }
};

WarmHeap& warm_heap() {
  static WarmHeap w;
  return w;
}

constexpr std::size_t kPiece = std::size_t{2} << 20;
constexpr std::size_t kPiecesPerBlock = (kWarmBlock + kPiece - 1) / kPiece;

void touch_pieces(WarmHeap& w) {
  for (std::size_t p; (p = w.next_piece.fetch_add(1, std::memory_order_relaxed)) < kWarmBlocks * kPiecesPerBlock;) {
    void* b = w.blocks[p / kPiecesPerBlock];
    if (!b) continue;
    auto* bytes = static_cast<volatile unsigned char*>(b);
    const std::size_t begin = p % kPiecesPerBlock * kPiece, end = std::min(begin + kPiece, kWarmBlock);
    for (std::size_t at = begin; at < end; at += 4096) bytes[at] = 0;
  }
}

void prepare_heap() {
  WarmHeap& w = warm_heap();
  std::lock_guard lock(w.mutex);
  for (void*& b : w.blocks) b = std::malloc(kWarmBlock);
  const std::size_t huge = std::size_t{2} << 20;
  for (void* b : w.blocks) {
    if (!b) continue;
    const auto start = (reinterpret_cast<std::uintptr_t>(b) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(b) + kWarmBlock) & ~(huge - 1);
    if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  try {
    w.toucher = std::thread([&w] {
      // Only on processor time start-up leaves: the main thread's steps and
      // the driver's load keep theirs. What it has not reached by the
      // hand-over (a busy machine) the main thread touches then.
      const sched_param idle{};
      (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
      touch_pieces(w);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the hand-over touches it all.
  }
}
}  // namespace

namespace app {
void hand_warm_heap_to_frames() {
  WarmHeap& w = warm_heap();
  std::lock_guard lock(w.mutex);
  touch_pieces(w);
  if (w.toucher.joinable()) {
    // It may be in the middle of its last piece: at idle priority on a busy
    // machine that would hold the first frame until a processor came free.
    const sched_param normal{};
    (void)pthread_setschedparam(w.toucher.native_handle(), SCHED_OTHER, &normal);
    w.toucher.join();
  }
  for (void*& b : w.blocks) {
    std::free(b);
    b = nullptr;
  }
}
}  // namespace app

void run_player() {
  using namespace app;
  install_stop_signals();
  StartupIo io = StartupIo::process();
  StartupOutcome outcome = prepare_player(StartupInputs::from_process(), io);
  if (outcome.exit_code) {
    if (*outcome.exit_code != 0) std::exit(*outcome.exit_code);
    return;
  }
  // The GL driver loads on a second core while the heap, the window layer
  // and the record are made: the first frame's context waits for it.
  vx_gpu::preload_gl_driver();
  prepare_heap();
  // Room for saying what was refused once memory runs out.
  vexmora_core::heap::keep_reserve(kMemoryReserve);
  // The window layer, once per process on the main thread. A `--shot` run may
  // go on without a display: its picture is drawn offscreen.
  auto windows = window::WindowSystem::start(outcome.init->shot_path.has_value());
  // No window to be had (no display, no video driver) is how the machine is,
  // not a fault of the player: the reason ends the run, without a crash report.
  if (!windows) {
    io.err("event loop: " + windows.error().message + "\n");
    std::exit(1);
  }
  window::EventLoop loop((*windows)->window_factory());
  set_stop_wake(window::wake_for_stop);

  // Built in place and never moved: the window loop holds it for the whole run.
  outcome.init->gamepads = true;
  outcome.init->ends_process = true;
  auto editor = std::make_unique<Editor>(std::move(*outcome.init));
  if (auto ran = window::run_event_loop(*editor, loop); !ran)
    io.err("the game's window loop ended with an error: " + ran.error().message + "\n");
  // A loop that never opened its window never took the heap.
  hand_warm_heap_to_frames();
  // Frames still being written belong to this run.
  frame::wait_for_frame_dumps();
  // Ended by a signal: as the signal would, without taking the record apart
  // (a game of millions of objects takes long to free).
  if (stop_signalled()) end_for_stop_signal();
  int code = editor->app.exit_code;
  // A game that quit before the shot's frame wrote no picture: a shot asked
  // for and never written is a failed shot, not a finished one.
  if (const frame::FrameState& f = editor->frame; f.shot_path && f.frame_counter < f.shot_frame) {
    io.err("vexmora: error: the shot " + f.shot_path->string() + " was not written: the game quit at frame " +
           std::to_string(f.frame_counter) + ", before frame " + std::to_string(f.shot_frame) + " (--frames)\n");
    if (code == 0) code = 1;
  }
  // The record goes first, also before a failing exit: the script state's
  // heap is the state's own and is released only by closing it.
  editor.reset();
  if (code != 0) std::exit(code);
  windows->reset();
}

}  // namespace vexmora_editor

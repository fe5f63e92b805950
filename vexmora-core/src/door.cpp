#include "vexmora_core/door.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <utility>

#include "vexmora_core/path.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_core::door {
namespace fs = std::filesystem;

namespace {

// ---- the registered roots ----

// One root: the folder held open from its registration on, the spellings it
// was registered under (and where it really is), and which folder it is.
struct HeldRoot {
  std::vector<std::pair<std::string, int>> spellings;  // normalised path, times registered
  std::string real;                                   // where the folder really was when opened
  int fd = -1;                                        // O_PATH; -1 while it could not be opened
  std::uint64_t device = 0, inode = 0;
  int count = 0;
  std::uint64_t id = 0;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<HeldRoot>> roots;  // in the order registered
  std::uint64_t next_id = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool lies_under(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// The spellings of registered roots that hold `normalised`, outermost first.
std::vector<std::string> roots_holding(const std::string& normalised) {
  Registry& r = registry();
  std::vector<std::string> out;
  {
    std::lock_guard lock(r.mutex);
    for (const auto& held : r.roots) {
      for (const auto& [spelling, count] : held->spellings)
        if (lies_under(normalised, spelling)) out.push_back(spelling);
      if (!held->real.empty() && lies_under(normalised, held->real)) out.push_back(held->real);
    }
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string_view rest_after(std::string_view path, std::string_view root) {
  if (root == "/") return path.substr(1);
  if (path.size() == root.size()) return {};
  return path.substr(root.size() + 1);
}

// ---- failures ----

struct Fail {
  Failure why;
};

Failure outside() { return {Failure::Kind::Outside, EXDEV}; }

Failure from_errno(int err) {
  switch (err) {
    case ENOENT: return {Failure::Kind::Missing, ENOENT};
    case EISDIR: return {Failure::Kind::Folder, EISDIR};
    case ENOTDIR: return {Failure::Kind::NotFolder, ENOTDIR};
    case EXDEV: return outside();
    default: return {Failure::Kind::System, err ? err : EIO};
  }
}

template <class T>
Result<T> failed(Failure why, Failure* out, std::size_t cap = 0) {
  if (out) *out = why;
  return fail(failure_text(why, cap));
}

int dup_fd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// The components of a relative path, last first (so the next is at the back);
// empty and "." components are dropped.
void push_components(std::vector<std::string>& pending, std::string_view rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view piece = rel.substr(start, end - start);
    if (!piece.empty() && piece != ".") parts.emplace_back(piece);
    start = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

std::optional<std::string> read_link_at(int dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= 65536) return std::nullopt;
    target.resize(target.size() * 2);
  }
}

// Where the folder `fd` really is, for links written with an absolute target.
std::optional<std::string> real_location(int fd) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  auto where = read_link_at(AT_FDCWD, proc);
  if (!where || where->empty() || where->front() != '/') return std::nullopt;
  return where;
}

enum class Walk : std::uint8_t {
  Open,    // open the last component with the given flags
  Folder,  // the folder the path names, as an O_PATH descriptor
  Parent,  // the folder holding the last component, and that component's name
};

struct WalkAsk {
  Walk walk = Walk::Open;
  int flags = 0;             // Open: the flags of the last open
  bool follow_last = true;   // Parent: a link as the last component is followed
  bool make = false;         // missing folders on the way are made
  bool from_top = false;     // the walk starts at "/": a folder it enters that is a
                             // held root is where it goes on beneath
};

// A duplicate of the held root that is the folder `fd` (device and inode),
// and where that root really is; -1 when it is none.
std::pair<int, std::string> held_root_of(int fd);

// Removes the temporary files of the door's own naming in the folder `dir`
// whose writer is no longer running (a write that was killed), once a
// folder in each run.
void sweep_leftovers(int dir);

constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Resolves `rel` beneath the folder `root` one component at a time: no
// component is opened through a link, each link is read and its target walked
// in its place, `..` never climbs above `root`, and an absolute target is
// followed only where it lies under where `root` really is. Nothing is
// checked apart from being opened: a component swapped for a link between two
// steps fails its O_NOFOLLOW open and is walked again as the link it now is.
Result<File> walk_beneath(int root, std::string_view rel, const WalkAsk& ask, std::string* last_name,
                          Failure* failure) {
  std::vector<File> dirs;
  dirs.emplace_back(dup_fd(root));
  if (dirs.back().fd() < 0) return failed<File>(from_errno(errno), failure);
  std::vector<std::string> pending;
  push_components(pending, rel);
  int links = 0;
  std::optional<std::string> root_real;
  if (ask.from_top) root_real = "/";
  // From "/", no root is held until the walk enters one; `..` at "/" stays.
  bool beneath_root = !ask.from_top;
  const auto entered = [&](File& folder) {
    if (!ask.from_top) return;
    auto [held, real] = held_root_of(folder.fd());
    if (held < 0) return;
    // The rest of the path is resolved beneath that root, whichever way
    // the path spelled its way to it.
    dirs.clear();
    dirs.emplace_back(held);
    root_real = real.empty() ? std::nullopt : std::optional<std::string>(std::move(real));
    beneath_root = true;
  };
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      if (dirs.size() == 1) {
        if (!beneath_root) continue;
        return failed<File>(outside(), failure);
      }
      dirs.pop_back();
      continue;
    }
    const bool last = pending.empty();
    const int at = dirs.back().fd();
    const auto again = [&]() -> bool {
      // Changed under us: walk this component once more, within the bound
      // on links so a helper flipping it forever cannot hold the walk.
      if (++links > 40) return false;
      pending.push_back(part);
      return true;
    };
    struct stat st {};
    if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err != ENOENT) return failed<File>(from_errno(err), failure);
      if (last && ask.walk == Walk::Parent) {
        *last_name = std::move(part);
        return std::move(dirs.back());
      }
      if (!ask.make || (last && ask.walk == Walk::Open))
        return failed<File>(from_errno(ENOENT), failure);
      if (::mkdirat(at, part.c_str(), 0755) != 0 && errno != EEXIST) return failed<File>(from_errno(errno), failure);
      if (!again()) return failed<File>({Failure::Kind::System, ELOOP}, failure);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (last && ask.walk == Walk::Parent && !ask.follow_last) {
        *last_name = std::move(part);
        return std::move(dirs.back());
      }
      if (++links > 40) return failed<File>({Failure::Kind::System, ELOOP}, failure);
      auto target = read_link_at(at, part);
      if (!target) {
        if (errno == EINVAL && again()) continue;  // no longer a link
        return failed<File>(from_errno(errno), failure);
      }
      if (target->empty()) return failed<File>(from_errno(ENOENT), failure);
      if (target->front() == '/') {
        if (!root_real) root_real = real_location(dirs.front().fd());
        const std::string aim = path::normalize_path(*target).native();
        if (!root_real || !lies_under(aim, *root_real)) return failed<File>(outside(), failure);
        dirs.resize(1);
        push_components(pending, rest_after(aim, *root_real));
      } else {
        push_components(pending, *target);
      }
      continue;
    }
    if (last && ask.walk == Walk::Parent) {
      *last_name = std::move(part);
      return std::move(dirs.back());
    }
    if (last && ask.walk == Walk::Open) {
      // The door's own walk: `at` is a folder already resolved beneath the
      // root and `part` one component that may not be a link.
      File f(::openat(at, part.c_str(), ask.flags | O_NOFOLLOW | O_CLOEXEC));
      if (f.fd() >= 0) return f;
      if (errno == ELOOP && again()) continue;
      return failed<File>(from_errno(errno), failure);
    }
    if (!S_ISDIR(st.st_mode)) return failed<File>(from_errno(ENOTDIR), failure);
    // One folder further down the walk, never through a link (kPathFlags).
    File next(::openat(at, part.c_str(), kPathFlags | O_DIRECTORY));
    if (next.fd() < 0) {
      if ((errno == ELOOP || errno == ENOTDIR) && again()) continue;
      return failed<File>(from_errno(errno), failure);
    }
    dirs.push_back(std::move(next));
    entered(dirs.back());
  }
  // The path names the root itself.
  if (ask.walk == Walk::Parent) return failed<File>(from_errno(EISDIR), failure);
  if (ask.walk == Walk::Folder) return std::move(dirs.back());
  // The root itself, reopened from the folder the walk holds.
  File f(::openat(dirs.back().fd(), ".", ask.flags | O_CLOEXEC));
  if (f.fd() < 0) return failed<File>(from_errno(errno), failure);
  return f;
}

long openat2_call(int dir, const char* rel, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
}

std::atomic<bool> no_openat2{false};

// Opens `rel` beneath `root`: the kernel's own rule first, the component
// walk where the kernel lacks it or refuses a link it cannot judge (an
// absolute one that may still stay inside).
Result<File> open_beneath(int root, std::string_view rel, int flags, Failure* failure) {
  const std::string rel_text(rel.empty() ? "." : rel);
  if (!no_openat2.load(std::memory_order_relaxed)) {
    for (int tries = 0; tries < 4; ++tries) {
      const long fd = openat2_call(root, rel_text.c_str(), flags);
      if (fd >= 0) return File(static_cast<int>(fd));
      const int err = errno;
      if (err == EAGAIN || err == EINTR) continue;
      if (err == ENOSYS || err == EPERM) {
        no_openat2.store(true, std::memory_order_relaxed);
        break;
      }
      if (err == EXDEV || err == ELOOP) break;
      return failed<File>(from_errno(err), failure);
    }
  }
  return walk_beneath(root, rel, {Walk::Open, flags, true, false}, nullptr, failure);
}

// Which paths a call may reach: a project's files only under a registered
// root, the player's own (the calls of `own`) as they are named.
enum class Reach : std::uint8_t { Rooted, AsNamed };

// A path taken apart for the door: the folder of the innermost root it lies
// under (opened beneath the roots around it) and the rest below that; or, for
// the player's own files, no root at all.
struct Placed {
  File root;
  std::string rest;
  bool from_top = false;  // under no root as spelled: `root` is "/"
};

// The path up to its first `..` component (either separator counts, as in
// every path rule of the engine), normalised: where it was named.
std::string named_before_dotdot(const std::string& text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
    if (i - start == 2 && text.compare(start, 2, "..") == 0) return path::normalize_path(text.substr(0, start)).native();
    start = i + 1;
  }
  return {};
}

// Opens `held` (registered as `spelling`), with the registry locked: beneath
// the innermost other root that holds it, so that a link standing for it
// cannot lead it out; an outermost root is the place the player was given,
// opened as named (and, with `make`, made there when missing).
void open_held(Registry& r, HeldRoot& held, const std::string& spelling, bool make) {
  HeldRoot* outer = nullptr;
  std::string outer_spelling;
  for (const auto& other : r.roots) {
    if (other.get() == &held) continue;
    const auto consider = [&](const std::string& s) {
      if (s != spelling && lies_under(spelling, s) && s.size() >= outer_spelling.size()) {
        outer = other.get();
        outer_spelling = s;
      }
    };
    for (const auto& entry : other->spellings) consider(entry.first);
    if (!other->real.empty()) consider(other->real);
  }
  File fd;
  if (outer) {
    if (outer->fd < 0) open_held(r, *outer, outer_spelling, make);
    if (outer->fd < 0) return;
    auto inner = walk_beneath(outer->fd, rest_after(spelling, outer_spelling), {Walk::Folder, 0, true, make}, nullptr,
                              nullptr);
    if (!inner) return;
    fd = std::move(*inner);
  } else {
    if (make) {
      std::error_code ec;
      fs::create_directories(spelling, ec);
    }
    fd = File(::open(spelling.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  struct stat st {};
  if (fd.fd() < 0 || ::fstat(fd.fd(), &st) != 0) return;
  held.device = st.st_dev;
  held.inode = st.st_ino;
  if (auto real = real_location(fd.fd())) held.real = *real;
  held.fd = fd.release();
}

// A duplicate of the held root registered as (or really at) `spelling`,
// opened now when it could not be before.
File held_root_named(const std::string& spelling, bool make) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The newest registration of a spelling is the folder it names now.
  for (auto it = r.roots.rbegin(); it != r.roots.rend(); ++it) {
    const auto& held = *it;
    bool named = held->real == spelling;
    for (const auto& entry : held->spellings) named = named || entry.first == spelling;
    if (!named) continue;
    if (held->fd < 0) open_held(r, *held, spelling, make);
    if (held->fd < 0) return File();
    return File(dup_fd(held->fd));
  }
  return File();
}

Result<Placed> place(const fs::path& path, bool make, Failure* failure, Reach reach) {
  if (path.native().find('\0') != std::string::npos) return failed<Placed>(outside(), failure);
  const std::string normalised = path::normalize_path(path).native();
  const std::vector<std::string> roots = roots_holding(normalised);
  // A path named beneath a root never leaves it by folding a `..`: a listed
  // file named like "..\..\x" would otherwise fold out of the project and
  // be opened as a path under no root. The player's own paths are the
  // user's, given on the command line or in the environment: a `..` in one
  // goes where it says from the working folder, as in any tool.
  if (const std::string named = reach == Reach::Rooted ? named_before_dotdot(path.native()) : std::string();
      !named.empty())
    for (const std::string& root : roots_holding(named))
      if (!lies_under(normalised, root)) return failed<Placed>(outside(), failure);
  Placed out;
  if (roots.empty()) {
    // A path under no root names no project file, whatever a caller joined
    // onto the project's folder (an absolute reference stays absolute).
    if (reach == Reach::Rooted) return failed<Placed>(outside(), failure);
    // One of the player's own: walked from "/", and beneath any root the
    // walk meets on its way (the project through a link to it).
    out.root = File(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out.root.fd() < 0) return failed<Placed>(from_errno(errno), failure);
    out.rest = normalised.size() > 1 ? normalised.substr(1) : std::string();
    out.from_top = true;
    return out;
  }
  // The innermost root, as it was held open when registered: its spelling
  // is never resolved again.
  // An inner root that cannot be opened (missing, or a link out of the root
  // around it) leaves the path to the root around it, which says why.
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
    out.root = held_root_named(*root, make);
    if (out.root.fd() < 0) continue;
    out.rest = std::string(rest_after(normalised, *root));
    return out;
  }
  return failed<Placed>(from_errno(ENOENT), failure);
}

Result<File> open_placed(const fs::path& path, int flags, Failure* failure, Reach reach = Reach::Rooted) {
  auto placed = place(path, false, failure, reach);
  if (!placed) return std::unexpected(placed.error());
  if (placed->from_top)
    return walk_beneath(placed->root.fd(), placed->rest, {Walk::Open, flags, true, false, true}, nullptr, failure);
  return open_beneath(placed->root.fd(), placed->rest, flags, failure);
}

// The folder holding the path's last component and that component's name.
struct ParentAndName {
  File dir;
  std::string name;
};

Result<ParentAndName> parent_of(const fs::path& path, bool follow_last, bool make, Failure* failure,
                                Reach reach = Reach::Rooted) {
  auto placed = place(path, make, failure, reach);
  if (!placed) return std::unexpected(placed.error());
  ParentAndName out;
  auto dir = walk_beneath(placed->root.fd(), placed->rest, {Walk::Parent, 0, follow_last, make, placed->from_top},
                          &out.name, failure);
  if (!dir) return std::unexpected(dir.error());
  out.dir = std::move(*dir);
  return out;
}

std::string temp_name(const std::string& name) {
  static std::atomic<std::uint64_t> serial{0};
  std::uint64_t noise = 0;
  if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != sizeof noise)
    noise = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&noise)) ^ static_cast<std::uint64_t>(::time(nullptr));
  char hex[17];
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int k = 0; k < 16; ++k) hex[k] = kDigits[(noise >> (k * 4)) & 15];
  hex[16] = '\0';
  // Names are at most 255 bytes: a long target's stem is cut.
  return "." + name.substr(0, 160) + "." + std::to_string(::getpid()) + "-" +
         std::to_string(serial.fetch_add(1, std::memory_order_relaxed)) + "-" + hex + ".tmp";
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  return Kind::Other;
}

std::pair<int, std::string> held_root_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {-1, {}};
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& held : r.roots)
    if (held->fd >= 0 && held->device == st.st_dev && held->inode == st.st_ino) return {dup_fd(held->fd), held->real};
  return {-1, {}};
}

// The process that wrote the temporary file `name` of the door's own naming
// (".<name>.<pid>-<serial>-<16 hex digits>.tmp"); nothing for other names.
std::optional<pid_t> temp_writer(std::string_view name) {
  if (name.size() < 6 || name.front() != '.' || !name.ends_with(".tmp")) return std::nullopt;
  const std::string_view tail_and_more = name.substr(0, name.size() - 4);
  const std::size_t dot = tail_and_more.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
  const std::string_view tail = tail_and_more.substr(dot + 1);
  const std::size_t first = tail.find('-'), second = tail.find('-', first == std::string_view::npos ? 0 : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos || first == 0 || second == first + 1)
    return std::nullopt;
  const auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view pid = tail.substr(0, first), serial = tail.substr(first + 1, second - first - 1),
                         hex = tail.substr(second + 1);
  if (!digits(pid) || !digits(serial) || pid.size() > 9 || hex.size() != 16 ||
      !std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Calls `visit(listing fd, entry)` for each entry of the folder `dir`. A
// folder of a hundred thousand files is not walked whole for a sweep.
// This is the door's own walk: `dir` is a folder the door already holds
// open beneath its root, so the listing is opened from that descriptor and
// resolves no name.
template <class Visit>
void each_swept_entry(int dir, Visit&& visit) {
  File listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.fd() < 0) return;
  DIR* d = ::fdopendir(listing.fd());
  if (!d) return;
  (void)listing.release();
  std::size_t seen = 0;
  while (const dirent* e = ::readdir(d)) {
    if (++seen > TreeWalk::kDefaultEntryLimit) break;
    visit(::dirfd(d), *e);
  }
  ::closedir(d);
}

void sweep_leftovers(int dir) {
  if (dir < 0) return;
  // Known by device, inode and birth time: a folder removed and another made
  // in its inode is another folder.
  struct statx st {};
  if (::statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return;
  const std::uint64_t born = (st.stx_mask & STATX_BTIME)
                                 ? static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec
                                 : 0;
  static std::mutex mutex;
  static std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.emplace((std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, st.stx_ino, born).second) return;
  }
  each_swept_entry(dir, [](int listed, const dirent& e) {
    const auto writer = temp_writer(e.d_name);
    if (!writer || *writer == ::getpid()) return;
    // Its writer is still running (another player flushing this folder):
    // the file is its, not a leftover.
    if (::kill(*writer, 0) == 0 || errno != ESRCH) return;
    struct stat fst {};
    if (::fstatat(listed, e.d_name, &fst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(fst.st_mode)) return;
    (void)::unlinkat(listed, e.d_name, 0);
  });
}

// A root's own folder and the folders directly in it (a data folder's
// `save`, a project's `save`), where the door's writes mostly go.
void sweep_leftovers_below(int root) {
  if (root < 0) return;
  sweep_leftovers(root);
  each_swept_entry(root, [](int listed, const dirent& e) {
    const std::string_view n = e.d_name;
    if (n == "." || n == ".." || (e.d_type != DT_DIR && e.d_type != DT_UNKNOWN)) return;
    // Never through a link (kPathFlags refuses one): only a folder really
    // in the root, opened by its one component beneath the held root.
    File sub(::openat(listed, e.d_name, kPathFlags | O_DIRECTORY));
    if (sub.fd() >= 0) sweep_leftovers(sub.fd());
  });
}

}  // namespace

// ---- roots ----

RootScope::RootScope(const fs::path& root) : root_(path::normalize_path(root)) {
  const std::string& spelling = root_.native();
  Registry& r = registry();
  File swept;
  {
    std::lock_guard lock(r.mutex);
    const auto join = [&](HeldRoot& held) {
      ++held.count;
      held_ = held.id;
      for (auto& [known, count] : held.spellings)
        if (known == spelling) {
          ++count;
          return;
        }
      held.spellings.emplace_back(spelling, 1);
    };
    // Opened now, to learn which folder the spelling names: from here on
    // the folder is held, and its spelling is never resolved again.
    auto fresh = std::make_unique<HeldRoot>();
    open_held(r, *fresh, spelling, false);
    if (fresh->fd >= 0) {
      // The same folder, under this spelling or another, is the same root.
      for (auto it = r.roots.rbegin(); it != r.roots.rend(); ++it)
        if ((*it)->fd >= 0 && (*it)->device == fresh->device && (*it)->inode == fresh->inode) {
          ::close(fresh->fd);
          join(**it);
          return;
        }
    } else {
      // Missing: the root registered under this spelling before and not yet
      // opened, if any, opened when first used. One that was opened holds a
      // folder since removed or moved: the spelling, registered again, names
      // whatever folder is made there next.
      for (auto it = r.roots.rbegin(); it != r.roots.rend(); ++it)
        for (const auto& entry : (*it)->spellings)
          if (entry.first == spelling && (*it)->fd < 0) {
            join(**it);
            return;
          }
    }
    fresh->id = r.next_id++;
    fresh->spellings.emplace_back(spelling, 1);
    fresh->count = 1;
    held_ = fresh->id;
    if (fresh->fd >= 0) swept = File(dup_fd(fresh->fd));
    r.roots.push_back(std::move(fresh));
  }
  sweep_leftovers_below(swept.fd());
}

RootScope::~RootScope() {
  if (root_.empty()) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.roots.begin(); it != r.roots.end(); ++it) {
    HeldRoot& held = **it;
    if (held.id != held_) continue;
    for (auto s = held.spellings.begin(); s != held.spellings.end(); ++s)
      if (s->first == root_.native()) {
        if (--s->second == 0) held.spellings.erase(s);
        break;
      }
    if (--held.count == 0) {
      if (held.fd >= 0) ::close(held.fd);
      r.roots.erase(it);
    }
    return;
  }
}

RootScope& RootScope::operator=(RootScope&& other) noexcept {
  if (this != &other) {
    RootScope dropped(std::move(*this));
    root_ = std::move(other.root_);
    held_ = other.held_;
    other.root_.clear();
    other.held_ = 0;
  }
  return *this;
}

std::optional<fs::path> root_of(const fs::path& path) {
  const auto roots = roots_holding(path::normalize_path(path).native());
  if (roots.empty()) return std::nullopt;
  return fs::path(roots.front());
}

// ---- descriptors ----

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

std::string failure_text(const Failure& why, std::size_t cap) {
  switch (why.kind) {
    case Failure::Kind::Outside: return "the path leads out of its folder";
    case Failure::Kind::Missing: return text::os_error_text(ENOENT);
    case Failure::Kind::Folder: return text::os_error_text(EISDIR);
    case Failure::Kind::NotFolder: return text::os_error_text(ENOTDIR);
    case Failure::Kind::NotFile: return "not a regular file";
    case Failure::Kind::TooLarge: return "the file is larger than " + text::byte_size_text(cap);
    case Failure::Kind::System: break;
  }
  return text::os_error_text(why.os_error ? why.os_error : EIO);
}

// ---- reading ----

namespace {

Result<File> open_read_reaching(const fs::path& path, Failure* failure, std::size_t cap, Reach reach) {
  // Not blocking on open: a FIFO in a file's place must not hang the
  // program; it is refused below like any other special file.
  auto f = open_placed(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, failure, reach);
  if (!f) return f;
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) return failed<File>(from_errno(errno), failure);
  if (S_ISDIR(st.st_mode)) return failed<File>(from_errno(EISDIR), failure);
  if (!S_ISREG(st.st_mode)) return failed<File>({Failure::Kind::NotFile, EINVAL}, failure);
  if (static_cast<std::uint64_t>(st.st_size) > cap) return failed<File>({Failure::Kind::TooLarge, EFBIG}, failure, cap);
  return f;
}

Result<std::string> read_file_reaching(const fs::path& path, std::size_t cap, Failure* failure, Reach reach) {
  auto f = open_read_reaching(path, failure, cap, reach);
  if (!f) return std::unexpected(f.error());
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) return failed<std::string>(from_errno(errno), failure);
  if (static_cast<std::uint64_t>(st.st_size) > cap) return failed<std::string>({Failure::Kind::TooLarge, EFBIG}, failure, cap);
  // What the size promises straight into the text, then whatever follows
  // (a file that grew, or one that reports no size), up to the cap.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(f->fd(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed<std::string>(from_errno(errno), failure);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(f->fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed<std::string>(from_errno(errno), failure);
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > cap)
      return failed<std::string>({Failure::Kind::TooLarge, EFBIG}, failure, cap);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Kind kind_of_reaching(const fs::path& path, Reach reach) {
  Failure why;
  auto f = open_placed(path, O_PATH, &why, reach);
  if (!f) return why.kind == Failure::Kind::Outside ? Kind::Outside : Kind::Missing;
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) return Kind::Missing;
  return kind_of_mode(st.st_mode);
}

}  // namespace

Result<File> open_read(const fs::path& path, Failure* failure, std::size_t cap) {
  return open_read_reaching(path, failure, cap, Reach::Rooted);
}

Result<std::string> read_file(const fs::path& path, std::size_t cap, Failure* failure) {
  return read_file_reaching(path, cap, failure, Reach::Rooted);
}

Kind kind_of(const fs::path& path) { return kind_of_reaching(path, Reach::Rooted); }

Kind kind_beneath(const fs::path& root, const fs::path& path) {
  if (!path::path_within_root(root, path)) return Kind::Outside;
  const RootScope held(root);
  return kind_of(path);
}

Result<std::uint64_t> file_size(const fs::path& path, Failure* failure) {
  auto f = open_placed(path, O_PATH, failure);
  if (!f) return std::unexpected(f.error());
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) return failed<std::uint64_t>(from_errno(errno), failure);
  if (S_ISDIR(st.st_mode)) return failed<std::uint64_t>(from_errno(EISDIR), failure);
  if (!S_ISREG(st.st_mode)) return failed<std::uint64_t>({Failure::Kind::NotFile, EINVAL}, failure);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::vector<Entry>> list_folder(const fs::path& path, std::size_t limit, Failure* failure) {
  auto f = open_placed(path, O_RDONLY | O_DIRECTORY, failure);
  if (!f) return std::unexpected(f.error());
  const int listing = dup_fd(f->fd());
  if (listing < 0) return failed<std::vector<Entry>>(from_errno(errno), failure);
  DIR* d = ::fdopendir(listing);
  if (!d) {
    const int err = errno;
    ::close(listing);
    return failed<std::vector<Entry>>(from_errno(err), failure);
  }
  std::vector<Entry> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (out.size() >= limit) break;
    Entry entry{std::string(n), Kind::Other, false};
    struct stat st {};
    if (::fstatat(f->fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A link is what it names, judged from the root like any other path.
    entry.link = S_ISLNK(st.st_mode);
    entry.kind = entry.link ? kind_of(path / entry.name) : kind_of_mode(st.st_mode);
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  auto f = open_placed(path, O_PATH, nullptr);
  if (!f) return std::nullopt;
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  FileStamp stamp;
  stamp.modified = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)));
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

std::optional<fs::file_time_type> modified_time(const fs::path& path) {
  const auto stamp = file_stamp(path);
  if (!stamp) return std::nullopt;
  return stamp->modified;
}

// ---- walking a tree ----

TreeWalk::TreeWalk(const fs::path& bound, std::size_t entry_limit)
    : bound_path_(path::normalize_path(bound).native()), entry_limit_(entry_limit) {
  // The bound is opened as any path is: beneath the registered root that
  // holds it; one under no root is refused, and the walk lists nothing.
  if (auto f = open_placed(bound, O_PATH | O_DIRECTORY, nullptr)) bound_ = std::move(*f);
}

std::optional<std::vector<Entry>> TreeWalk::enter(const fs::path& folder) {
  if (bound_.fd() < 0 || stopped_ || folder.native().find('\0') != std::string::npos) return std::nullopt;
  const std::string named = path::normalize_path(folder).native();
  if (!lies_under(named, bound_path_)) return std::nullopt;
  const std::string rel(rest_after(named, bound_path_));
  // Resolved from the bound each time: what the walk met on the way may have
  // changed since it was listed.
  auto dir = open_beneath(bound_.fd(), rel, O_RDONLY | O_DIRECTORY, nullptr);
  if (!dir) return std::nullopt;
  struct stat st {};
  if (::fstat(dir->fd(), &st) != 0) return std::nullopt;
  const std::pair<std::uint64_t, std::uint64_t> key{st.st_dev, st.st_ino};
  const auto at = std::lower_bound(entered_.begin(), entered_.end(), key);
  if (at != entered_.end() && *at == key) return std::nullopt;
  entered_.insert(at, key);
  const auto count = [this] {
    if (entries_ >= entry_limit_) {
      stopped_ = true;
      return false;
    }
    ++entries_;
    return true;
  };
  if (!count()) return std::nullopt;
  const int listing = dup_fd(dir->fd());
  if (listing < 0) return std::nullopt;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return std::nullopt;
  }
  std::vector<Entry> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    Entry entry{std::string(n), Kind::Other, false};
    struct stat est {};
    if (::fstatat(dir->fd(), entry.name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.link = S_ISLNK(est.st_mode);
    if (entry.link) {
      // Judged from the bound, as entering it would be.
      Failure why;
      auto target = open_beneath(bound_.fd(), rel.empty() ? entry.name : rel + "/" + entry.name, O_PATH, &why);
      if (!target) {
        if (why.kind == Failure::Kind::Outside) continue;
        entry.kind = Kind::Missing;
      } else if (struct stat tst {}; ::fstat(target->fd(), &tst) == 0) {
        entry.kind = kind_of_mode(tst.st_mode);
      } else {
        entry.kind = Kind::Missing;
      }
    } else {
      entry.kind = kind_of_mode(est.st_mode);
    }
    if (!count()) break;
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

// ---- writing and removing ----

namespace {

Status make_folders_reaching(const fs::path& path, Failure* failure, Reach reach) {
  auto placed = place(path, true, failure, reach);
  if (!placed) return std::unexpected(placed.error());
  auto dir = walk_beneath(placed->root.fd(), placed->rest, {Walk::Folder, 0, true, true, placed->from_top}, nullptr,
                          failure);
  if (!dir) return std::unexpected(dir.error());
  return {};
}

// Held shared by every write from its temporary file to its rename, and
// whole by the end of the process (`close_writes`).
std::shared_timed_mutex& write_gate() {
  static std::shared_timed_mutex gate;
  return gate;
}

// Writes what `fill` puts into a temporary file of a unique name beside
// `path`, flushes it and renames it over `path`.
template <class Fill>
Status replace_with(const fs::path& path, bool make, Failure* failure, Reach reach, Fill&& fill) {
  const std::shared_lock writing(write_gate());
  auto at = parent_of(path, true, make, failure, reach);
  if (!at) return std::unexpected(at.error());
  const int dir = at->dir.fd();
  sweep_leftovers(dir);
  struct stat st {};
  mode_t mode = 0644;
  if (::fstatat(dir, at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return failed<void>(from_errno(EISDIR), failure);
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  }
  const std::string temp = temp_name(at->name);
  File out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.fd() < 0) return failed<void>(from_errno(errno), failure);
  const auto undo = [&](int err) {
    ::unlinkat(dir, temp.c_str(), 0);
    return failed<void>(from_errno(err), failure);
  };
  if (const int err = fill(out.fd()); err != 0) return undo(err);
  if (::fsync(out.fd()) != 0) return undo(errno);
  if (::close(out.release()) != 0) return undo(errno);
  if (::renameat(dir, temp.c_str(), dir, at->name.c_str()) != 0) return undo(errno);
  // The new name lasts a crash of the machine too.
  if (File folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.fd() >= 0) ::fsync(folder.fd());
  return {};
}

Status write_file_reaching(const fs::path& path, std::string_view bytes, bool make, Failure* failure, Reach reach) {
  return replace_with(path, make, failure, reach,
                      [&](int fd) { return write_all(fd, bytes) ? 0 : (errno ? errno : EIO); });
}

}  // namespace

Status make_folders(const fs::path& path, Failure* failure) {
  return make_folders_reaching(path, failure, Reach::Rooted);
}

bool close_writes(std::chrono::steady_clock::time_point until) { return write_gate().try_lock_until(until); }

Status write_file(const fs::path& path, std::string_view bytes, bool make, Failure* failure) {
  return write_file_reaching(path, bytes, make, failure, Reach::Rooted);
}

Status copy_regular_file(const fs::path& from, const fs::path& to, Failure* failure) {
  auto source = open_read(from, failure);
  if (!source) return std::unexpected(source.error());
  // A read that fails part-way leaves the target as it was: the copy is
  // renamed over it only when whole.
  return replace_with(to, true, failure, Reach::Rooted, [&](int fd) {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(source->fd(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno ? errno : EIO;
      if (got == 0) return 0;
      if (!write_all(fd, std::string_view(buffer, static_cast<std::size_t>(got)))) return errno ? errno : EIO;
    }
  });
}

Status probe_writable(const fs::path& path, Failure* failure) {
  // Opened for writing without O_TRUNC and closed again: the file is not
  // changed. Not blocking, as for reading: a FIFO is refused, never waited on.
  auto f = open_placed(path, O_WRONLY | O_NONBLOCK | O_NOCTTY, failure);
  if (!f) return std::unexpected(f.error());
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) return failed<void>(from_errno(errno), failure);
  if (!S_ISREG(st.st_mode)) return failed<void>({Failure::Kind::NotFile, EINVAL}, failure);
  return {};
}

Status remove_file(const fs::path& path, Failure* failure) {
  auto at = parent_of(path, false, false, failure);
  if (!at) return std::unexpected(at.error());
  struct stat st {};
  if (::fstatat(at->dir.fd(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return failed<void>(from_errno(errno), failure);
  if (S_ISDIR(st.st_mode)) return failed<void>(from_errno(EISDIR), failure);
  if (::unlinkat(at->dir.fd(), at->name.c_str(), 0) != 0) return failed<void>(from_errno(errno), failure);
  return {};
}

Status remove_empty_folder(const fs::path& path, Failure* failure) {
  auto at = parent_of(path, false, false, failure);
  if (!at) return std::unexpected(at.error());
  struct stat st {};
  if (::fstatat(at->dir.fd(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return failed<void>(from_errno(errno), failure);
  if (!S_ISDIR(st.st_mode)) return failed<void>(from_errno(ENOTDIR), failure);
  if (::unlinkat(at->dir.fd(), at->name.c_str(), AT_REMOVEDIR) != 0) return failed<void>(from_errno(errno), failure);
  return {};
}

// ---- the player's own files ----

namespace own {

Result<File> open_read(const fs::path& path, Failure* failure, std::size_t cap) {
  return open_read_reaching(path, failure, cap, Reach::AsNamed);
}

Result<std::string> read_file(const fs::path& path, std::size_t cap, Failure* failure) {
  return read_file_reaching(path, cap, failure, Reach::AsNamed);
}

Status write_file(const fs::path& path, std::string_view bytes, bool make, Failure* failure) {
  return write_file_reaching(path, bytes, make, failure, Reach::AsNamed);
}

Status make_folders(const fs::path& path, Failure* failure) {
  return make_folders_reaching(path, failure, Reach::AsNamed);
}

Kind kind_of(const fs::path& path) { return kind_of_reaching(path, Reach::AsNamed); }

}  // namespace own

}  // namespace vexmora_core::door

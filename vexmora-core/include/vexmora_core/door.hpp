#pragma once
// The one way a project's files are reached. A path under a registered root
// (the project, a package, the player's own folder) is resolved by the kernel
// beneath that root, so a link, a `..` or a folder swapped for a link while
// the game runs cannot lead the open outside it, and there is no gap between
// a check and the open. Only regular files are read (a FIFO or a device is
// refused without waiting), and no more than the caller's cap. Writes go to a
// temporary file of a unique name beside the target, are flushed and renamed
// over it: a kill leaves the old file or the new one, and a hard link's other
// names keep the old bytes. Removals act on what was resolved, never on a
// path string after a check.
//
// Each root is a folder held open from its registration: a path under a root
// is resolved beneath that descriptor, never by the root's spelling again, and
// a root is known by its folder (its spellings and where it really is), not by
// how a path spells it. A path under no root (an absolute reference joined
// onto the project, the project reached through /proc/self/cwd) names no
// project file: the calls below refuse it as leading out of its folder, so a
// caller that forgot to refuse an absolute form is still held. The player's
// own files, which belong to no project (the manifest beside the executable,
// the data folder before it is a root, a shot the command line asked for, a
// tool's or a test's files), are reached through the calls of `own`, which
// open a path as named. Every read is capped (`kReadCap` unless the caller
// asks for less), and a write's leftover temporary files, of a writer that
// was killed, are removed when the door next writes in their folder or
// registers it as a root.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vexmora_core::door {

/// The most the door reads of one file unless its caller names a smaller
/// cap: the largest model, picture or document a project may hold.
inline constexpr std::size_t kReadCap = std::size_t{512} << 20;

/// Why an operation of the door failed.
struct Failure {
  enum class Kind : std::uint8_t {
    Outside,     ///< the path (a NUL byte, a `..`, a link) would lead out of its root
    Missing,     ///< no such file or folder
    Folder,      ///< a folder where a file was asked
    NotFile,     ///< a FIFO, a device, a socket: never read
    NotFolder,   ///< a file where a folder was asked
    TooLarge,    ///< larger than the caller's cap
    System,      ///< any other failure: `os_error` says which
  };
  Kind kind = Kind::System;
  int os_error = 0;
};

/// Registers `root` (made absolute and normalised) as a root of the door
/// while the scope lives, and opens it: the door holds that folder from here
/// on, and also knows it by where it really is. Roots may nest: a root inside
/// another is opened beneath the outer one, so a link in the outer root's
/// tree that stands for the inner root cannot lead it out either.
/// Registering the same folder twice, under one spelling or two, counts
/// twice; a spelling registered again after its folder was replaced names
/// the new folder from then on. A root missing when registered is opened
/// when first used.
class RootScope {
 public:
  RootScope() = default;
  explicit RootScope(const std::filesystem::path& root);
  ~RootScope();
  RootScope(RootScope&& other) noexcept : root_(std::move(other.root_)), held_(other.held_) {
    other.root_.clear();
    other.held_ = 0;
  }
  RootScope& operator=(RootScope&& other) noexcept;
  RootScope(const RootScope&) = delete;
  RootScope& operator=(const RootScope&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::uint64_t held_ = 0;  // which held folder
};

/// The registered root a path is resolved beneath (the outermost one that
/// holds it); nothing when it lies under none, and the calls below (all but
/// those of `own`) refuse it.
std::optional<std::filesystem::path> root_of(const std::filesystem::path& path);

/// An open file descriptor, closed when dropped.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  /// Gives the descriptor away: the caller closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

/// The message a failure carries: the system's own text for a system error,
/// "not a regular file", "the file is larger than <n>", "the path leads out of
/// its folder".
std::string failure_text(const Failure& why, std::size_t cap = 0);

/// Opens a regular file for reading (non-blocking, close-on-exec), after
/// `fstat` has shown it is one and no larger than `cap` (kind TooLarge); the
/// caller reads no more than `cap` of it.
Result<File> open_read(const std::filesystem::path& path, Failure* failure = nullptr, std::size_t cap = kReadCap);

/// The whole file, at most `cap` bytes: a larger file fails with kind
/// TooLarge, whether its size says so or it grows while read.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t cap = kReadCap, Failure* failure = nullptr);

/// Writes `bytes` as the whole new content of `path` (a temporary file of a
/// unique name in the same folder, flushed, then renamed over it). Missing
/// folders on the way are made when `make_folders` is set. A folder in the
/// target's place is refused with kind Folder.
Status write_file(const std::filesystem::path& path, std::string_view bytes, bool make_folders = true,
                  Failure* failure = nullptr);

/// For a process about to end: no write through the door starts from now on,
/// and the call waits for those in progress to be renamed into place, until
/// `until` at the most. Whatever was being saved is then whole, new or old (a
/// write cut off by the end leaves the old file and a temporary one, which
/// the next write in that folder removes). True when none was left
/// unfinished. A write asked for after it waits for good.
bool close_writes(std::chrono::steady_clock::time_point until);

/// Makes the folder and those above it that are missing, all beneath its root.
Status make_folders(const std::filesystem::path& path, Failure* failure = nullptr);

/// Removes the file (or the link itself) at `path`; a folder is refused.
Status remove_file(const std::filesystem::path& path, Failure* failure = nullptr);

/// Removes the folder at `path` when it is empty (a link in its place is left).
Status remove_empty_folder(const std::filesystem::path& path, Failure* failure = nullptr);

/// What a path is, resolved as the door resolves it (links that stay inside
/// their root followed).
enum class Kind : std::uint8_t { Missing, File, Folder, Other, Outside };
Kind kind_of(const std::filesystem::path& path);

/// What `path` is, resolved beneath `root` (held as a root for the call):
/// Outside when a `..` or a link on the way leads out of it.
Kind kind_beneath(const std::filesystem::path& root, const std::filesystem::path& path);

/// The size of the regular file at `path`.
Result<std::uint64_t> file_size(const std::filesystem::path& path, Failure* failure = nullptr);

/// One entry of a folder: its name, and what it is as the door resolves it
/// (a link out of the root is Outside, one that stays inside is what it
/// names).
struct Entry {
  std::string name;
  Kind kind = Kind::Other;
  bool link = false;  ///< the entry itself is a link
};

/// The entries of a folder (no "." or ".."), at most `limit` of them, in the
/// order the system lists them.
Result<std::vector<Entry>> list_folder(const std::filesystem::path& path, std::size_t limit = 100000,
                                       Failure* failure = nullptr);

/// A walk of a folder tree kept beneath `bound`: each folder is opened as the
/// door opens a file (beneath the registered root that holds it, and beneath
/// `bound` itself), so a folder swapped for a link while it is walked cannot
/// lead the listing out; a link is followed only while it stays inside
/// `bound`; each real folder is listed once (links that join folders into
/// loops are walked once); and the walk stops after `entry_limit` folders and
/// entries in all.
class TreeWalk {
 public:
  static constexpr std::size_t kDefaultEntryLimit = 100000;

  explicit TreeWalk(const std::filesystem::path& bound, std::size_t entry_limit = kDefaultEntryLimit);

  /// The entries of `folder`, the bound or a folder below it named by the
  /// names the walk listed, in the order the system lists them. Nothing when
  /// it leads out of the bound, is no folder, was listed before, or the limit
  /// is reached. An entry that is a link out of the bound is left out; one
  /// that stays inside is what it names.
  std::optional<std::vector<Entry>> enter(const std::filesystem::path& folder);
  /// The entry limit was reached: what follows is left out.
  bool stopped() const { return stopped_; }

 private:
  File bound_;
  std::string bound_path_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entered_;  // device and inode, sorted
  std::size_t entries_ = 0;
  std::size_t entry_limit_;
  bool stopped_ = false;
};

/// The last-write time of what `path` names, resolved as the door resolves
/// it; nothing when it cannot be reached.
std::optional<std::filesystem::file_time_type> modified_time(const std::filesystem::path& path);

/// What tells one version of a file from the next: its last-write time, its
/// size and which file it is on its device. Times alone miss a file replaced
/// within one tick of the file system's clock; a replacement by rename is
/// another file, and a rewrite in place mostly changes the size.
struct FileStamp {
  std::filesystem::file_time_type modified{};
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The stamp of what `path` names, resolved as the door resolves it; nothing
/// when it cannot be reached.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

/// Opens the regular file at `path` for writing without changing it, to learn
/// whether it may be written; a missing file fails with kind Missing.
Status probe_writable(const std::filesystem::path& path, Failure* failure = nullptr);

/// Copies the regular file `from` to `to` (written as `write_file` writes).
Status copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to, Failure* failure = nullptr);

/// The player's own files: paths that belong to no project, opened as named.
/// A path is walked from "/" (a relative one from the working folder) one
/// component at a time, and beneath the first held root the walk enters, so
/// a name that leads into a project by a link or its real path is held there
/// as a project file would be. Reads, writes and refusals are those of the
/// calls above.
namespace own {
Result<File> open_read(const std::filesystem::path& path, Failure* failure = nullptr, std::size_t cap = kReadCap);
Result<std::string> read_file(const std::filesystem::path& path, std::size_t cap = kReadCap, Failure* failure = nullptr);
Status write_file(const std::filesystem::path& path, std::string_view bytes, bool make_folders = true,
                  Failure* failure = nullptr);
Status make_folders(const std::filesystem::path& path, Failure* failure = nullptr);
Kind kind_of(const std::filesystem::path& path);
}  // namespace own

}  // namespace vexmora_core::door

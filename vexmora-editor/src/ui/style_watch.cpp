#include "ui/style_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace vexmora_editor::ui {

namespace {
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                         IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

bool style_file_name(std::string_view name) {
  return (name.size() >= 11 && name.ends_with(".tokens.ron")) || (name.size() >= 12 && name.ends_with(".uistyle.ron"));
}
}  // namespace

StyleFolderWatch::StyleFolderWatch(StyleFolderWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

StyleFolderWatch& StyleFolderWatch::operator=(StyleFolderWatch&& other) noexcept {
  if (this != &other) {
    stop();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

StyleFolderWatch::~StyleFolderWatch() { stop(); }

void StyleFolderWatch::stop() {
  if (fd_ < 0) return;
  // Closing a descriptor that holds watches waits for the kernel to retire
  // every one of them, 4 to 16 ms with a project's folders watched: a stall
  // of the frame that watches again, and of the end of the game. A thread of
  // its own closes it; nothing reads the descriptor after this.
  const int fd = std::exchange(fd_, -1);
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

bool StyleFolderWatch::watch(std::span<const std::filesystem::path> folders) {
  // A fresh descriptor each time: dropping the old watches one by one would
  // cost as much as the walk that found the folders.
  stop();
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  for (const auto& folder : folders) {
    if (::inotify_add_watch(fd, folder.c_str(), kWatchedEvents | IN_ONLYDIR) < 0 && errno != ENOENT) {
      ::close(fd);
      return false;
    }
  }
  fd_ = fd;
  return true;
}

bool StyleFolderWatch::changed() { return changed(style_file_name); }

bool StyleFolderWatch::changed(bool (*counts)(std::string_view name)) {
  if (fd_ < 0) return true;
  bool relevant = false;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) relevant = true;  // the watch broke: walk to be sure
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const std::string_view name =
          event.len > 0 ? std::string_view(buffer + at + sizeof(inotify_event)) : std::string_view{};
      if ((event.mask & (IN_Q_OVERFLOW | IN_ISDIR | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0 ||
          counts(name))
        relevant = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  return relevant;
}

}  // namespace vexmora_editor::ui

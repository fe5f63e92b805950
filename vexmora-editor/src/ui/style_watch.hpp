#pragma once
// Knowing, without walking the project, whether its style sheets or token
// files may have changed: the kernel reports every change in the folders the
// style scan reads (inotify), so an unchanged project costs one read that
// finds nothing. Where the folders can't all be watched, the watch says so
// and the caller walks as before.
#include <filesystem>
#include <span>
#include <string_view>

namespace vexmora_editor::ui {

class StyleFolderWatch {
 public:
  StyleFolderWatch() = default;
  StyleFolderWatch(const StyleFolderWatch&) = delete;
  StyleFolderWatch& operator=(const StyleFolderWatch&) = delete;
  StyleFolderWatch(StyleFolderWatch&& other) noexcept;
  StyleFolderWatch& operator=(StyleFolderWatch&& other) noexcept;
  ~StyleFolderWatch();

  /// Watches exactly `folders` from now on. False, and nothing watched, when
  /// the system refuses one of them (out of watches, say).
  bool watch(std::span<const std::filesystem::path> folders);
  /// Stops watching.
  void stop();
  bool active() const { return fd_ >= 0; }
  /// Whether anything happened since the last call that could change the
  /// list of style files or their times: an event on a ".uistyle.ron" or
  /// ".tokens.ron" name, a folder made, removed or moved, a watched folder
  /// gone, or events lost. Always true while not watching.
  bool changed();
  /// The same for other files: an event on a name `counts` accepts, a
  /// folder made, removed or moved, a watched folder gone, or events lost.
  bool changed(bool (*counts)(std::string_view name));

 private:
  int fd_ = -1;
};

}  // namespace vexmora_editor::ui

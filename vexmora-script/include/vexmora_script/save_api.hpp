#pragma once
// The `save` table's store: one slot's entries in memory, read from the
// slot's RON file at first use and written back when flushed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <vexmora_core/result.hpp>

#include "vexmora_script/save_ron.hpp"

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;
struct GameFiles;
struct DataFolders;

/// A slot holds at most this many keys and this many bytes of encoded values.
inline constexpr std::size_t kSaveMaxKeys = 10000;
inline constexpr std::uint64_t kSaveMaxBytes = 4194304;

struct SaveStore {
  std::string slot = "main";
  SaveMap values;
  /// The encoded sizes of every value (keys are not counted).
  std::uint64_t bytes = 0;
  /// The slot file was read (or the slot deleted) since the last switch.
  bool loaded = false;
  /// The entries hold changes the file does not.
  bool dirty = false;
  /// The slot file exists but did not read as a slot: the write that
  /// replaces it first keeps it as `<slot>.ron.broken`, so a hand edit gone
  /// wrong costs the player nothing.
  bool keep_broken_file = false;
  /// Why the slot file was set aside, for the Console; empty when it was not
  /// or the warning was given.
  std::string load_warning;
};

/// 1 to 64 ASCII letters, digits, '-' or '_'.
bool valid_slot_name(std::string_view name);

/// `<data_dir>/save/<slot>.ron`.
std::filesystem::path save_slot_path(const std::filesystem::path& data_dir, std::string_view slot);

/// Reads the active slot's file into the store unless it is loaded. Any
/// failure (missing, unreadable, not UTF-8, not a slot text) gives the empty
/// slot, silently; the store counts as loaded either way.
void load_save_slot(SaveStore& store, const std::filesystem::path& data_dir);

/// Writes the slot when it is loaded and dirty: the text goes to
/// `<slot>.ron.tmp` and is renamed over the slot file, so the file is always
/// either the old save or the new one; a file that did not read is copied
/// to `<slot>.ron.broken` first. Clears dirty on success; the error is
/// "save: create {folder}: {why}", "save: serialize: {why}" or
/// "save: write {file}: {why}".
/// With `game_files` (and the `folders` it counts), the slot's new text is
/// first weighed against what the game may keep; past it the slot file is
/// left as it was, the store stays dirty and the error is
/// "save: the slot {slot} was not written: {why}".
vexmora_core::Status save_write_ron(SaveStore& store, const std::filesystem::path& data_dir,
                                    GameFiles* game_files = nullptr, const DataFolders* folders = nullptr);

/// Writes the host's store if it has unwritten changes; a failure is one
/// error line on the console. Called every 300th fixed tick and before the
/// game quits.
void flush_save_store(ScriptHost& host);

/// Installs the global `save` table: set, get, delete, deleteSlot, slot,
/// flush. A failure leaves the name out, silently.
void install_save_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script

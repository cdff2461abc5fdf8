// Steps 3 and 4 of start-up: which folder holds settings.json, host.key and host.log, with
// the one-time move of the folder of the product's former name.
//
// The folder is "Pellux Remote" under the parent (APPDATA; on Linux without APPDATA the
// XDG configuration folder, os/user_paths.h). A "Velocane" folder beside it is the same
// data under the old name: when only that one exists it is renamed to the new name, so
// settings, paired devices, key and log carry over. If the rename fails the old folder is
// used for this run (the next start tries again). Then the folder and its parents are
// created; a failure there is ignored, and the file operations fail on their own later.
//
// Thread-safety: runs once on the start-up thread, before any other thread uses the folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace pellux::host::startup {

inline constexpr std::string_view kDataFolderName = "Pellux Remote";
inline constexpr std::string_view kLegacyDataFolderName = "Velocane";

// The file-system calls of the two steps, so tests can make one of them fail.
struct FolderOps {
  std::function<bool(const std::filesystem::path&)> exists;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
  std::function<std::error_code(const std::filesystem::path&)> create_directories;
};

// std::filesystem's calls; a failing existence check counts as "does not exist".
FolderOps system_folder_ops();

// <parent>/"Pellux Remote", the folder a start uses unless the legacy rule applies.
std::filesystem::path new_data_folder(const std::filesystem::path& parent);

// Steps 3 and 4; returns the data folder to use for this run.
std::filesystem::path prepare_data_folder(const std::filesystem::path& parent,
                                          const FolderOps& ops = system_folder_ops());

}  // namespace pellux::host::startup

#include "main/data_folder.h"

#include "os/user_paths.h"

namespace pellux::host::startup {

FolderOps system_folder_ops() {
  return FolderOps{
      [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
      },
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        return ec;
      },
      [](const std::filesystem::path& p) {
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        return ec;
      },
  };
}

std::filesystem::path new_data_folder(const std::filesystem::path& parent) {
  return parent / os::path_from_utf8(kDataFolderName);
}

std::filesystem::path prepare_data_folder(const std::filesystem::path& parent, const FolderOps& ops) {
  const std::filesystem::path fresh = new_data_folder(parent);
  const std::filesystem::path legacy = parent / os::path_from_utf8(kLegacyDataFolderName);
  std::filesystem::path folder = fresh;
  if (!ops.exists(fresh) && ops.exists(legacy) && ops.rename(legacy, fresh)) {
    folder = legacy;
  }
  (void)ops.create_directories(folder);
  return folder;
}

}  // namespace pellux::host::startup

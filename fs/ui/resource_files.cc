// Resource file locations.
#include "fs/ui/resource_files.h"

#include <sys/stat.h>

#include <mutex>

#include "client/base/logging.h"
#include "fs/common/user_dirs.h"

namespace ombrel::fs {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& BundleOverride() {
  static std::string directory;
  return directory;
}

std::string BundleDirectory() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return BundleOverride().empty() ? std::string(PLENKO_RESOURCES_DIR) : BundleOverride();
}

// A name that stays inside the folder it is joined to.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string GetBundleResourceFilePath(const std::string& name) {
  if (!IsPlainFileName(name)) return "";
  const std::string path = BundleDirectory() + "/" + name;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  return path;
}

std::string GetConfigResourceFilePath(const std::string& name) {
  if (!IsPlainFileName(name)) return "";
  std::string config_dir;
  const plenko::ds::Status status = GetConfigDirectory(&config_dir);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Tried to get Config Directories Resources in GetResourceFilePath but failed with: "
                      << "Status::" << plenko::ds::Status_Name(status);
    return "";
  }
  return config_dir + "/Resources/" + name;
}

void SetBundleResourcesDirectoryForTesting(const std::string& directory) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  BundleOverride() = directory;
}

}  // namespace ombrel::fs

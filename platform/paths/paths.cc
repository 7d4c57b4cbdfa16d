#include "platform/paths/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace ombrel::platform {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

// Overrides by kind; a present key with an empty optional means "undeterminable".
std::map<StandardDirectory, std::optional<std::string>>& Overrides() {
  static auto* overrides = new std::map<StandardDirectory, std::optional<std::string>>();
  return *overrides;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of an environment variable when it holds an absolute path.
std::optional<std::string> AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return WithoutTrailingSlashes(value);
}

std::optional<std::string> HomeDirectory() {
  if (auto home = AbsoluteEnv("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry;
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return WithoutTrailingSlashes(result->pw_dir);
}

std::optional<std::string> BelowHome(const char* name) {
  auto home = HomeDirectory();
  if (!home) return std::nullopt;
  return *home == "/" ? std::string("/") + name : *home + "/" + name;
}

std::optional<std::string> XdgOrBelowHome(const char* variable, const char* fallback) {
  if (auto value = AbsoluteEnv(variable)) return value;
  return BelowHome(fallback);
}

}  // namespace

std::optional<std::string> GetStandardDirectory(StandardDirectory kind) {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    auto it = Overrides().find(kind);
    if (it != Overrides().end()) return it->second;
  }
  switch (kind) {
    case StandardDirectory::kHome:
      return HomeDirectory();
    case StandardDirectory::kDocuments:
      return BelowHome("Documents");
    case StandardDirectory::kPictures:
      return BelowHome("Pictures");
    case StandardDirectory::kDesktop:
      return BelowHome("Desktop");
    case StandardDirectory::kDownloads:
      return BelowHome("Downloads");
    case StandardDirectory::kMovies:
      return BelowHome("Videos");
    case StandardDirectory::kMusic:
      return BelowHome("Music");
    case StandardDirectory::kApplicationSupport:
      return XdgOrBelowHome("XDG_DATA_HOME", ".local/share");
    case StandardDirectory::kCaches:
      return XdgOrBelowHome("XDG_CACHE_HOME", ".cache");
    case StandardDirectory::kRuntime:
      return AbsoluteEnv("XDG_RUNTIME_DIR");
    case StandardDirectory::kMachineApplicationSupport:
      return std::string("/etc");
  }
  return std::nullopt;
}

void SetStandardDirectoryOverrideForTesting(StandardDirectory kind, std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Overrides()[kind] = std::move(path);
}

void ClearStandardDirectoryOverridesForTesting() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Overrides().clear();
}

}  // namespace ombrel::platform

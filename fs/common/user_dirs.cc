#include "fs/common/user_dirs.h"

#include <optional>

#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/base/errno_status.h"
#include "platform/paths/paths.h"

namespace ombrel::fs {
namespace {

std::optional<platform::StandardDirectory> ToStandardDirectory(int kind) {
  switch (kind) {
    case kDocuments:
      return platform::StandardDirectory::kDocuments;
    case kPictures:
      return platform::StandardDirectory::kPictures;
    case kDesktop:
      return platform::StandardDirectory::kDesktop;
    case kDownloads:
      return platform::StandardDirectory::kDownloads;
    case kMovies:
      return platform::StandardDirectory::kMovies;
    case kMusic:
      return platform::StandardDirectory::kMusic;
    case kHome:
      return platform::StandardDirectory::kHome;
    case kApplicationSupport:
      return platform::StandardDirectory::kApplicationSupport;
    default:
      return std::nullopt;
  }
}

}  // namespace

plenko::ds::Status GetUserDirectory(int kind, std::string* out) {
  out->clear();
  if (auto standard = ToStandardDirectory(kind)) {
    *out = platform::GetStandardDirectory(*standard).value_or("");
  }
  return out->empty() ? plenko::ds::UNAVAILABLE_RESOURCE : plenko::ds::SUCCESS;
}

plenko::ds::Status GetZarnokConfigDirectory(std::string* out) {
  std::string support;
  const plenko::ds::Status status = GetUserDirectory(kApplicationSupport, &support);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "User's pref dir unknown; can't create Zarnok config directory: "
                      << StatusString(status);
    return status;
  }
  *out = filesystem::JoinPath(support, "Zarnok");
  return plenko::ds::SUCCESS;
}

plenko::ds::Status GetConfigDirectory(std::string* out) {
  std::string zarnok;
  const plenko::ds::Status status = GetZarnokConfigDirectory(&zarnok);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "User's Zarnok config dir unknown; can't create config directory: "
                      << StatusString(status);
    return status;
  }
  *out = filesystem::JoinPath(zarnok, "PlenkoFS");
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel::fs

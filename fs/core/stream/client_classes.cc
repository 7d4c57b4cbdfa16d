// Process classes by name, and the media-file test.

#include "fs/core/stream/client_classes.h"

#include <string>

#include "absl/strings/match.h"
#include "google/protobuf/repeated_ptr_field.h"

namespace ombrel::fs {
namespace {

ClientProcessClasses MakeDefaultClasses() {
  ClientProcessClasses classes;
  // As the kernel reports them: cut to 15 bytes.
  for (const char* name : {"tracker-miner-f", "localsearch-3", "baloo_file", "baloo_file_extr"}) {
    classes.add_indexer(name);
  }
  for (const char* name : {"gdk-pixbuf-thum", "evince-thumbnai", "totem-video-thu",
                           "ffmpegthumbnail", "tumblerd", "kioworker"}) {
    classes.add_thumbnailer(name);
  }
  return classes;
}

bool MatchesAny(const google::protobuf::RepeatedPtrField<std::string>& names,
                const ClientId& client) {
  for (const std::string& name : names) {
    if (client.ProcessNameEquals(name)) return true;
  }
  return false;
}

constexpr std::string_view kMediaExtensions[] = {
    "tif", "tiff", "gif", "jpeg", "jpg", "jpe", "png",  "bmp", "svg",  "wmf",
    "ico", "webp", "pdf", "mov",  "qt",  "avi", "mpg",  "mpeg", "mp4", "m4v",
    "3gp", "3gpp", "3g2", "3gp2", "wm",  "wmv", "wmp",  "wma", "asf",  "rm"};

}  // namespace

const ClientProcessClasses& GetClientProcessClasses(const Options& options) {
  if (options.has_client_process_classes()) return options.client_process_classes();
  static const ClientProcessClasses* const kDefaults = new ClientProcessClasses(MakeDefaultClasses());
  return *kDefaults;
}

bool IsSpotlightProcess(const ClientProcessClasses& classes, const ClientId& client) {
  return MatchesAny(classes.indexer(), client);
}

bool IsIconServicesProcess(const ClientProcessClasses& classes, const ClientId& client) {
  return MatchesAny(classes.icon_services(), client);
}

bool IsThumbnailingProcess(const ClientProcessClasses& classes, const ClientId& client) {
  return IsSpotlightProcess(classes, client) || IsIconServicesProcess(classes, client) ||
         MatchesAny(classes.thumbnailer(), client);
}

bool HasMediaExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Dots only at the start (or nothing but dots): a hidden name, not an extension.
  if (name.find_first_not_of('.') > dot) return false;
  std::string_view extension = name.substr(dot + 1);
  for (std::string_view media : kMediaExtensions) {
    if (absl::EqualsIgnoreCase(absl::string_view(extension.data(), extension.size()),
                               absl::string_view(media.data(), media.size()))) {
      return true;
    }
  }
  return false;
}

}  // namespace ombrel::fs

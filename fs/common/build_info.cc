#include "fs/common/build_info.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "platform/paths/paths.h"

namespace ombrel::fs {

#ifdef PLENKO_DEVELOPER_BUILD
bool IsDeveloperBuild() { return true; }
#else
bool IsDeveloperBuild() { return false; }
#endif

bool IsQaVersion(std::string_view version) {
  std::vector<absl::string_view> pieces = absl::StrSplit(absl::string_view(version.data(), version.size()), '.');
  return pieces.size() < 2 || pieces[1] != "0";
}

bool IsQaBuild() {
  static const bool qa = IsQaVersion(kPlenkoFSVersion);
  return qa;
}

bool IsCanaryChannel() {
  const auto machine = platform::GetStandardDirectory(platform::StandardDirectory::kMachineApplicationSupport);
  if (!machine) return false;
  std::ifstream file(*machine + "/Zarnok/PlenkoFS/cv", std::ios::binary);
  if (!file) return false;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int value = 0;
  return absl::SimpleAtoi(text, &value) && value == 1;
}

}  // namespace ombrel::fs

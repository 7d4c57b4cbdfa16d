// Caller identities.

#include "fs/core/stream/client_id.h"

#include <unistd.h>

namespace ombrel::fs {
namespace {

constexpr size_t kLongestUncutProcessName = 15;
constexpr size_t kComparedPrefixOfCutName = 16;

}  // namespace

bool ClientId::ProcessNameEquals(std::string_view name) const {
  if (process_name.size() <= kLongestUncutProcessName) return process_name == name;
  return std::string_view(process_name).substr(0, kComparedPrefixOfCutName) ==
         name.substr(0, kComparedPrefixOfCutName);
}

ClientId InternalClientId() { return ClientId{0, getuid(), ""}; }

}  // namespace ombrel::fs

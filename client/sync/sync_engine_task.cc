#include "client/sync/sync_engine_task.h"

#include "absl/hash/hash.h"

namespace ombrel {
namespace sync {

SyncEngineTask::TypeId::TypeId(std::string name)
    : name_(std::move(name)), hash_(absl::Hash<std::string_view>{}(name_)) {}

}  // namespace sync
}  // namespace ombrel

#include "client/sync/sync_engine_task_types.h"

#include <vector>

namespace ombrel {
namespace sync {

const SyncEngineTaskTypes& TaskTypes() {
  static const SyncEngineTaskTypes* const types = new SyncEngineTaskTypes();
  return *types;
}

BlockingTable MakeSyncEngineBlockingTable() {
  const SyncEngineTaskTypes& t = TaskTypes();
  // The types that change the local store's items wholesale; most rows start with them.
  const std::vector<SyncEngineTask::TypeId> a = {t.init, t.commit, t.merge, t.reset_cache_merge};
  auto with_a = [&a](std::vector<SyncEngineTask::TypeId> more) {
    std::vector<SyncEngineTask::TypeId> row = a;
    row.insert(row.end(), more.begin(), more.end());
    return row;
  };
  return {
      {t.init, {}},
      {t.post_init, {t.init}},
      {t.startup_fetch, {t.init, t.startup_fetch, t.poll_fetch}},
      {t.commit, with_a({t.pessimistic, t.write_content, t.close, t.open})},
      {t.merge, with_a({t.post_init, t.open, t.close, t.read_content, t.write_content,
                        t.pessimistic, t.push})},
      {t.reset_cache_merge, with_a({t.poll_fetch, t.pessimistic})},
      {t.pessimistic, with_a({t.push, t.pessimistic})},
      {t.push, with_a({t.pessimistic})},
      {t.poll_fetch, {t.init, t.startup_fetch, t.merge, t.reset_cache_merge, t.poll_fetch}},
      {t.open, with_a({t.close, t.open})},
      {t.fetch_thumbnail, with_a({t.fetch_thumbnail})},
      {t.close, {t.read_content, t.write_content, t.fetch_content, t.merge, t.commit, t.open,
                 t.close}},
      {t.read_content, with_a({t.open, t.read_content, t.write_content, t.fetch_content,
                               t.close})},
      {t.write_content, {t.commit, t.read_content, t.write_content, t.open, t.close,
                         t.fetch_content, t.merge}},
      {t.fetch_content, with_a({t.read_content, t.write_content, t.open, t.close,
                                t.fetch_content})},
      {t.subscription, with_a({t.post_init})},
  };
}

}  // namespace sync
}  // namespace ombrel

// The store reset: empties the local copy of the cloud corpus while keeping what must survive it
// (shared-store roots, chosen items, the operation queue, the stable-id mapping, the counters).

#include <functional>
#include <string>
#include <vector>

#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_select_statement_builder.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_store_schema.h"
#include "client/common/sqlite_util.h"

namespace ombrel::internal {

using plenko::ds::Item;
using plenko::ds::Status;

namespace {

}  // namespace

void SqliteStoreImpl::Reset(ResetOptions options, StatusCallback callback) {
  Trace trace = StartTrace(tracer_, "Reset", {}, OMBREL_FROM_HERE);
  // Counted first: a query that started before even a failed reset may have seen rows it removed.
  ++reset_counter_;
  if (db_ == nullptr) return callback(NoDatabase());
  sql::Database* db = db_.get();
  const std::string folder_queried = GetLocalPropertyKeyName(LocalPropertyKey::FOLDER_QUERIED);
  std::vector<Item> kept;

  // Each step answers its status; the first one that fails ends the reset. What ran before stays:
  // the caller's transaction, if any, decides.
  const std::vector<std::function<Status()>> steps = {
      [&] { return SetCacheTypeInternal(FENCE_ONLY, shared_data_.get(), db); },
      [&] {
        return options_.reset_zeroes_largest_change_id() ? SetLargestChangeIdInternal(0, db)
                                                         : plenko::ds::SUCCESS;
      },
      [&] { return SetTeamPlenkosCacheStateSync(kRootsNotCached); },
      [&] { return SetMachineRootsCacheState(kMachineRootsNotCached); },
      [&] { return SetArbitrarySyncFoldersCacheState(kRootsNotCached); },
      [&] { return db->ExecuteQuery("DROP TABLE IF EXISTS teamplenko_query", "reset"); },
      [&] { return db->ExecuteQuery("DROP TABLE IF EXISTS queries", "reset"); },
      [&] { return db->ExecuteQuery("DROP TABLE IF EXISTS folder_features", "reset"); },
      // Read before anything is deleted.
      [&] {
        kept = LoadItemsByStableIds(options.stable_ids_to_keep);
        return plenko::ds::SUCCESS;
      },
      [&] {
        return db->ExecuteQuery(
            "DELETE FROM items WHERE team_plenko_stable_id is null OR team_plenko_stable_id != "
            "stable_id",
            "reset items");
      },
      [&] { return db->ExecuteQuery(kCreateQueriesTable, "reset"); },
      [&] { return db->ExecuteQuery(kCreateTeamPlenkoQueryTable, "reset"); },
      [&] { return db->ExecuteQuery(kCreateFolderFeaturesTable, "reset"); },
      [&] { return ResetAllTeamPlenkos(); },
      [&] {
        const PersistItemOptions all{true, true, true, true};
        Status status = plenko::ds::SUCCESS;
        for (Item& item : kept) {
          ClearLocalOnlyProperty(folder_queried, &item);
          status = PersistLocalItem(item, all);
          if (!Succeeded(status)) return status;
        }
        return status;
      },
      [&] {
        if (!IsFs()) return plenko::ds::SUCCESS;
        sql::UpdateStatement update = db->CreateUpdateStatement(
            "DELETE FROM item_properties WHERE key = ?", "reset folder queried");
        if (update.status() != plenko::ds::SUCCESS ||
            !update.BindTextParam(folder_queried, 1, "key") ||
            !update.Execute("reset folder queried")) {
          return update.status();
        }
        return plenko::ds::SUCCESS;
      },
      [&] {
        if (!options.delete_all_items) return plenko::ds::SUCCESS;
        if (options.stable_ids_to_keep.empty()) {
          return db->ExecuteQuery("DELETE from items", "reset all items");
        }
        // Kept items would go with the rest: the combination deletes nothing more.
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, !options.delete_all_items, 73363659u);
        return plenko::ds::SUCCESS;
      },
      [&] { return CreateIndexesInternal(schema_group_, tracer_, db); },
  };
  Status status = plenko::ds::SUCCESS;
  for (const auto& step : steps) {
    status = step();
    if (!Succeeded(status)) break;
  }
  callback(status);
}

}  // namespace ombrel::internal

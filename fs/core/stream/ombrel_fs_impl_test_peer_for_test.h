// Tests of the file system's operations reach, through this peer, the members that start-up fills,
// so that each operation runs against fakes before start-up exists. One peer for all of them:
// extend it here rather than declaring another.
#ifndef FS_CORE_STREAM_OMBREL_FS_IMPL_TEST_PEER_FOR_TEST_H_
#define FS_CORE_STREAM_OMBREL_FS_IMPL_TEST_PEER_FOR_TEST_H_

#include <memory>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "fs/core/stream/ombrel_fs_impl.h"

namespace ombrel::fs {

// Reaches the members that start-up would fill, so that the updater runs against fakes.
class OmbrelFSImplTestPeer {
 public:
  explicit OmbrelFSImplTestPeer(OmbrelFSImpl* fs) : fs_(fs) {}

  EntryCache& entry_cache() { return fs_->entry_cache_; }
  OpenEntryTable& open_entries() { return fs_->open_entry_table_; }
  absl::flat_hash_map<std::string, std::string>* Xattrs(EntryId id) {
    return fs_->xattr_cache_.Find(id);
  }
  absl::flat_hash_map<StableId, StableId>& not_owned_tree_roots() {
    return fs_->not_owned_tree_roots_;
  }
  void set_ombrel(std::shared_ptr<Ombrel> ombrel) { fs_->ombrel_ = std::move(ombrel); }
  void set_delegate(OmbrelFSDelegate* delegate) { fs_->delegate_ = delegate; }
  void set_root_stable_id(StableId id) { fs_->root_stable_id_ = id; }
  void Install(std::unique_ptr<QueryManager> query_manager,
               std::unique_ptr<ChangeReplayer> change_replayer,
               std::unique_ptr<VirtualFolders> virtual_folders,
               std::unique_ptr<TrashFolder> trash_folder,
               std::unique_ptr<XattrProgress> xattr_progress) {
    fs_->query_manager_ = std::move(query_manager);
    fs_->change_replayer_ = std::move(change_replayer);
    fs_->virtual_folders_ = std::move(virtual_folders);
    fs_->trash_folder_ = std::move(trash_folder);
    fs_->xattr_progress_ = std::move(xattr_progress);
  }
  void set_component_factories(OmbrelFSComponentFactories factories) {
    fs_->component_factories_ = std::move(factories);
  }
  StableId root_stable_id() const { return fs_->root_stable_id_; }
  const std::shared_ptr<Ombrel>& ombrel() const { return fs_->ombrel_; }
  const std::shared_ptr<ContentCache>& content_cache() const { return fs_->content_cache_; }
  bool library_initialized() const { return fs_->library_initialized_; }
  // What Close records: a handle was closed at `when`.
  void RecordClose(SteadyTimePoint when) {
    fs_->last_close_time_ = when;
    fs_->closed_since_start_ = true;
  }
  void OnContentCacheDidInitialDiskScan() { fs_->OnContentCacheDidInitialDiskScan(); }
  void OnSqliteFullErrorStatus() { fs_->OnSqliteFullErrorStatus(); }
  void OnSqliteCorruptErrorStatus() { fs_->OnSqliteCorruptErrorStatus(); }
  void set_options(const Options& options) { fs_->options_ = options; }
  void AddHandler(OmbrelFSHandler* handler) { fs_->handlers_.push_back(handler); }
  void AddListener(OmbrelFSListener* listener) { fs_->listeners_.push_back(listener); }
  const absl::flat_hash_map<int64_t, std::string>& link_file_contents() {
    return fs_->link_file_contents_;
  }
  int64_t next_id() const { return fs_->id_counter_; }
  void OnChangeNotificationReceived(const plenko::ds::ListChangesResponse& response) {
    fs_->OnChangeNotificationReceived(response);
  }
  Options& options() { return fs_->options_; }
  QueryManager* query_manager() { return fs_->query_manager_.get(); }
  VirtualFolders* virtual_folders() { return fs_->virtual_folders_.get(); }
  ChangeReplayer* change_replayer() { return fs_->change_replayer_.get(); }
  void set_metrics_recorder(MetricsRecorder* recorder) { fs_->metrics_recorder_ = recorder; }
  void set_shared_config(SharedConfig* config) { fs_->shared_config_ = config; }
  void MaybeNotifyPermissionDenied(const ClientId& client, plenko::ds::Status status,
                                   const std::string& text) {
    fs_->MaybeNotifyPermissionDenied(client, status, text);
  }

 private:
  OmbrelFSImpl* fs_;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_OMBREL_FS_IMPL_TEST_PEER_FOR_TEST_H_

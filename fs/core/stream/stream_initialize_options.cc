#include "fs/core/stream/stream_initialize_options.h"

#include <algorithm>
#include <string>

#include "absl/algorithm/container.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "fs/core/default_item_fields.h"

namespace ombrel::fs {
namespace {

using options::InitializeOptions;

constexpr int64_t kContentCacheCapacityKBytes = (int64_t{1} << 52) - 1;
constexpr int64_t kDefaultUploadIdleDelayMs = 5000;

void SetFixedValues(InitializeOptions* o) {
  o->set_send_change_notifications_for_queries(false);
  o->set_skip_sync_on_startup(true);
  o->set_allow_pessimistic_task(false);
  o->mutable_local_store_options()->set_async_disk_io(true);
  o->mutable_local_store_options()->set_async_transaction_commits(true);
  o->mutable_local_store_options()->set_async_local_store(true);
  o->set_schema_group(options::FS);
  o->set_file_name_uniqueness(true);
  o->mutable_backfill_options()->set_allow_backfill(false);
  o->set_compute_do_not_upload_automatically(true);
  if (!o->has_max_changelog_changes_per_fetch()) o->set_max_changelog_changes_per_fetch(50000);
  o->set_enable_periodic_account_settings_fetch(false);
  o->set_changelog_too_deep_threshold(200000);
  o->set_changelog_too_deep_for_team_plenko(100000);
  o->set_collapse_recursive_deletes(true);
  o->set_account_update_delay_msec(-1);
  options::ContentCacheOptions* content = o->mutable_content_cache_options();
  content->set_capacity_kbytes(kContentCacheCapacityKBytes);
  content->set_primary_folder_count(67);
  content->set_secondary_folder_count(151);
  options::ContentCacheOptions* thumbnails = o->mutable_thumbnail_cache_options();
  thumbnails->set_capacity_kbytes(102400);
  thumbnails->set_primary_folder_count(7);
  thumbnails->set_secondary_folder_count(23);
  o->mutable_thumbnail_token_bucket_options()->set_max_qps(100);
  o->set_notify_shared_plenko_cache_resets(true);
  o->set_enable_resumable_uploads(true);
  o->set_num_team_plenkos_to_backfill(2147483647);
  o->set_reschedule_poll_for_changes_when_online(true);
  o->set_logging_subsystem("QWVN");
}

void SetValuesFromStartupOptions(const Options& options, const AccountFeatureConfig& account,
                                 InitializeOptions* o) {
  if (options.enable_field_event_recording()) o->set_field_event_recording(true);
  o->set_enable_file_dance(options.enable_file_dances());
  if (account.lost_and_found()) o->set_lost_and_found_path(options.lost_and_found_path());
  options::ContentCacheOptions* content = o->mutable_content_cache_options();
  content->set_root_directory(options.content_cache_path());
  if (options.has_content_cache_range_db_base_path()) {
    content->set_range_db_base_path(options.content_cache_range_db_base_path());
  }
  content->set_flag_evictable_files(options.flag_evictable_files());
  o->mutable_thumbnail_cache_options()->set_root_directory(options.thumbnail_cache_path());
  int64_t account_update_sec = account.account_update_sec();
  if (options.plenko_create_options().has_account_update_period_sec()) {
    account_update_sec =
        std::min(account_update_sec, options.plenko_create_options().account_update_period_sec());
  }
  o->set_account_update_sec(account_update_sec);
}

// The change-log poll rate: one poll per whole throttle second. A throttle below one second is
// taken as one second, so the rate stays finite.
void SetPollRate(const AccountFeatureConfig& account, InitializeOptions* o) {
  if (o->has_poll_for_changes_token_bucket_options()) return;
  int64_t seconds = account.changelog_download_throttle_time_ms() / 1000;
  if (seconds < 1) {
    OMBREL_LOG(ERROR) << "changelog_download_throttle_time_ms "
                      << account.changelog_download_throttle_time_ms()
                      << " is below one second; polling at most once a second.";
    seconds = 1;
  }
  const float qps = 1.0f / static_cast<float>(seconds);
  o->mutable_poll_for_changes_token_bucket_options()->set_min_qps(qps);
  o->mutable_poll_for_changes_token_bucket_options()->set_max_qps(qps);
}

void SetBackoffs(const AccountFeatureConfig& account, InitializeOptions* o) {
  if (!o->has_fetch_task_exponential_backoff_options()) {
    options::ExponentialBackoffOptions* fetch = o->mutable_fetch_task_exponential_backoff_options();
    fetch->set_start_ms(account.fetch_task_backoff_start_ms());
    fetch->set_limit_ms(account.fetch_task_backoff_limit_ms());
    fetch->set_multiplier(account.fetch_task_backoff_multiplier());
  }
  options::ExponentialBackoffOptions* backoff = o->mutable_exponential_backoff_options();
  backoff->set_start_ms(account.backoff_start_ms());
  backoff->set_limit_ms(account.backoff_limit_ms());
  backoff->set_multiplier(account.backoff_multiplier());
}

void SetValuesFromAccountFeatures(const AccountFeatureConfig& account,
                                  const GlobalPreferences& prefs, InitializeOptions* o) {
  o->set_use_shared_plenkos_api(account.use_shared_plenkos_api());
  if (account.has_max_operation_batch_size()) {
    o->set_max_operation_batch_size(account.max_operation_batch_size());
  }
  if (account.has_max_query_page_size()) o->set_max_query_page_size(account.max_query_page_size());
  if (account.has_resumable_upload_minimum_size_bytes()) {
    o->set_resumable_upload_minimum_size_bytes(account.resumable_upload_minimum_size_bytes());
  }
  if (account.has_max_changelog_result_size()) {
    o->set_max_changelog_result_size(account.max_changelog_result_size());
  }
  if (account.temporary_items_virtual_folder()) o->set_enable_do_not_upload_folders(true);
  if (!o->has_fetch_task_throttle_time_ms()) {
    o->set_fetch_task_throttle_time_ms(account.fetch_task_throttle_time_ms());
  }
  o->set_reset_file_content_on_revert_flow(account.reset_file_content_on_revert_flow());
  options::ContentCacheOptions* content = o->mutable_content_cache_options();
  content->set_min_duration_msec_between_evictions(account.min_duration_msec_between_evictions());
  content->set_min_free_space_for_writes_kbytes(prefs.has_min_local_free_space_for_writes()
                                                    ? prefs.min_local_free_space_for_writes()
                                                    : account.min_local_free_space_for_writes());
  content->set_min_delay_before_initial_scan_ms(account.initial_content_cache_scan_delay_msec());
  SetPollRate(account, o);
  SetBackoffs(account, o);
  o->set_content_download_http_416_workaround(account.content_download_http_416_workaround());
  o->set_stale_fetch_threshold_msec(account.stale_fetch_threshold_msec());
  o->set_min_bytes_saved_to_split_request(account.min_bytes_saved_to_split_request());
  o->set_detect_stable_id_reuse(account.detect_stable_id_reuse());
  o->mutable_local_store_options()->set_sqlite_normal_transaction_sync(
      account.sqlite_normal_transaction_sync());
  o->mutable_local_store_options()->set_sqlite_autocheckpoint_page_count(
      account.sqlite_autocheckpoint_page_count());
  if (account.force_cloud_recreate_order()) o->set_force_cloud_recreate_order(true);
  o->set_reset_zeroes_largest_change_id(account.reset_zeroes_largest_change_id());
  o->set_repair_stable_id_reuse(account.repair_stable_id_reuse());
  o->set_max_parallel_resumable_uploads(account.max_parallel_resumable_uploads());
  if (account.has_empty_file_with_open_handle_upload_delay_ms()) {
    o->set_empty_file_with_open_handle_upload_delay_ms(
        account.empty_file_with_open_handle_upload_delay_ms());
  }
  o->set_handle_unauthorized_resumable_uploads(account.handle_unauthorized_resumable_uploads());
  o->set_enable_subfolder_sharing(account.ombrel_subfolder_sharing_propagation());
}

void SetUploadDelays(const Options& options, const AccountFeatureConfig& account,
                     InitializeOptions* o) {
  if (account.has_push_delay_ms()) o->set_upload_idle_delay_msec(account.push_delay_ms());
  if (options.has_push_delay_ms()) o->set_upload_idle_delay_msec(options.push_delay_ms());
  if (!o->has_upload_idle_delay_msec()) o->set_upload_idle_delay_msec(kDefaultUploadIdleDelayMs);
  if (!o->has_create_trash_collapse_threshold_msec()) {
    o->set_create_trash_collapse_threshold_msec(o->upload_idle_delay_msec());
  }
}

void SetDownloadParallelism(const AccountFeatureConfig& account, const GlobalPreferences& prefs,
                            InitializeOptions* o) {
  if (prefs.has_bandwidth_rx_kbps()) {
    // A download bandwidth limit: parallel downloads of one file would only compete for it.
    o->set_fetch_content_bytes_before_cancel_multiplier(1);
    o->set_max_parallel_downloads_per_file(1);
    return;
  }
  o->set_fetch_content_bytes_before_cancel_multiplier(
      static_cast<float>(account.fetch_content_bytes_before_cancel_percent_multiplier()) / 100.0f);
  o->set_max_parallel_downloads_per_file(account.max_parallel_downloads_per_file());
}

// The push size is shared among the parallel push tasks. A count below 1 divides nothing: the
// library keeps its own count and the undivided size.
void SetPushSize(const AccountFeatureConfig& account, InitializeOptions* o) {
  const int32_t instances = account.max_parallel_push_task_instances();
  if (instances < 1) {
    OMBREL_LOG(ERROR) << "max_parallel_push_task_instances " << instances
                      << " is not a count of push tasks; keeping "
                      << o->max_parallel_push_task_instances() << ".";
    return;
  }
  o->set_max_parallel_push_task_instances(instances);
  o->set_max_kbytes_per_push_task_instance(o->max_kbytes_per_push_task_instance() / instances);
}

void SetShortcutOptions(const AccountFeatureConfig& account, InitializeOptions* o) {
  if (!account.shortcut_support()) return;
  o->set_return_shortcut_target_items(true);
  if (!account.allow_subscription_task()) return;
  o->set_allow_subscription_task(true);
  o->set_resubscribe_retry_interval_msec(account.resubscribe_retry_interval_msec());
  if (!o->has_subscription_task_throttle_time_ms()) {
    o->set_subscription_task_throttle_time_ms(account.subscription_task_throttle_time_ms());
  }
  if (!o->has_subscription_task_max_operations()) {
    o->set_subscription_task_max_operations(account.subscription_task_max_operations());
  }
}

void SetValuesFromGlobalFeatures(const GlobalFeatureConfig& global, InitializeOptions* o) {
  o->set_trim_parents_during_cloud_merge(global.trim_parents_during_cloud_merge());
  o->set_trim_parents_during_commit(global.trim_parents_during_commit());
  o->set_pin_editor_files(global.relayo_dss());
  o->set_activity_store(global.folder_revisions_virtual_folder());
}

plenko::ds::CapabilityCheckResponse::Status ShortcutVerdict(
    const plenko::ds::CapabilityCheckRequest& request) {
  using Response = plenko::ds::CapabilityCheckResponse;
  if (!request.has_item()) return Response::INVALID_ARGUMENT;
  const plenko::ds::Item& item = request.item();
  const bool denied = (request.has_my_plenko_root_id() && item.id() == request.my_plenko_root_id()) ||
                      absl::c_linear_search(item.folder_features(), "machineRoot") ||
                      item.mime_type() == kShortcutMimeType || item.trashed() ||
                      IsTeamPlenkoRoot(item);
  return denied ? Response::PERMISSION_DENIED : Response::SUCCESS;
}

}  // namespace

void FillStreamInitializeOptions(Options* options) {
  const AccountFeatureConfig& account = options->feature_config().account();
  const GlobalFeatureConfig& global = options->global_feature_config();
  const GlobalPreferences& prefs = options->effective_preferences().global();
  InitializeOptions* o = options->mutable_ombrel_options();
  SetFixedValues(o);
  SetValuesFromStartupOptions(*options, account, o);
  SetValuesFromAccountFeatures(account, prefs, o);
  SetUploadDelays(*options, account, o);
  AddDefaultItemFields(o, options->feature_config());
  SetDownloadParallelism(account, prefs, o);
  SetPushSize(account, o);
  SetShortcutOptions(account, o);
  SetValuesFromGlobalFeatures(global, o);
}

plenko::ds::CapabilityCheckResponse CheckAddShortcutCapability(
    const plenko::ds::CapabilityCheckRequest& request) {
  plenko::ds::CapabilityCheckResponse response;
  response.set_status(ShortcutVerdict(request));
  return response;
}

}  // namespace ombrel::fs

#include "fs/core/stream/stream_initialize_options.h"

#include <string>
#include <vector>

#include "client/common/text_proto_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using options::InitializeOptions;

// The library options filled from start-up options given as text.
InitializeOptions Fill(const std::string& text) {
  Options options = ParseTextProto<Options>(text);
  FillStreamInitializeOptions(&options);
  return options.ombrel_options();
}

TEST(FillStreamInitializeOptionsTest, StreamChoicesOverrideWhatTheOptionsHeld) {
  const InitializeOptions o = Fill(R"(
      content_cache_path: "/c" thumbnail_cache_path: "/t"
      ombrel_options { schema_group: IOS changelog_too_deep_threshold: 7
                       max_changelog_changes_per_fetch: 123 })");
  EXPECT_EQ(o.schema_group(), options::FS);
  EXPECT_EQ(o.changelog_too_deep_threshold(), 200000);
  EXPECT_EQ(o.max_changelog_changes_per_fetch(), 123);
  EXPECT_EQ(o.content_cache_options().capacity_kbytes(), (int64_t{1} << 52) - 1);
  EXPECT_EQ(o.content_cache_options().root_directory(), "/c");
  EXPECT_EQ(o.thumbnail_cache_options().root_directory(), "/t");
  EXPECT_EQ(o.thumbnail_cache_options().capacity_kbytes(), 102400);
  EXPECT_TRUE(o.skip_sync_on_startup());
  EXPECT_TRUE(o.local_store_options().async_local_store());
  EXPECT_EQ(o.logging_subsystem(), "QWVN");
}

TEST(FillStreamInitializeOptionsTest, EmptyOptionsSetTheChangeLogDepthAndFetchSize) {
  const InitializeOptions o = Fill("");
  EXPECT_EQ(o.max_changelog_changes_per_fetch(), 50000);
  EXPECT_EQ(o.changelog_too_deep_for_team_plenko(), 100000);
}

// One poll per whole throttle second; a throttle under a second would divide by zero.
TEST(FillStreamInitializeOptionsTest, PollRateFollowsWholeThrottleSeconds) {
  struct Case {
    std::string text;
    float qps;
  };
  const std::vector<Case> cases = {
      {"", 0.2f},
      {"feature_config { account { changelog_download_throttle_time_ms: 2500 } }", 0.5f},
      {"feature_config { account { changelog_download_throttle_time_ms: 999 } }", 1.0f},
      {"feature_config { account { changelog_download_throttle_time_ms: -5 } }", 1.0f},
      {"ombrel_options { poll_for_changes_token_bucket_options { min_qps: 3 max_qps: 3 } }", 3.0f},
  };
  for (const Case& c : cases) {
    const InitializeOptions o = Fill(c.text);
    EXPECT_FLOAT_EQ(o.poll_for_changes_token_bucket_options().min_qps(), c.qps) << c.text;
    EXPECT_FLOAT_EQ(o.poll_for_changes_token_bucket_options().max_qps(), c.qps) << c.text;
  }
}

TEST(FillStreamInitializeOptionsTest, UploadDelayComesFromStartUpOptionThenAccountThenDefault) {
  struct Case {
    std::string text;
    int64_t idle_delay;
    int64_t collapse;
  };
  const std::vector<Case> cases = {
      {"", 5000, 5000},
      {"feature_config { account { push_delay_ms: 700 } }", 700, 700},
      {"push_delay_ms: 900 feature_config { account { push_delay_ms: 700 } }", 900, 900},
      {"ombrel_options { create_trash_collapse_threshold_msec: 11 }", 5000, 11},
  };
  for (const Case& c : cases) {
    const InitializeOptions o = Fill(c.text);
    EXPECT_EQ(o.upload_idle_delay_msec(), c.idle_delay) << c.text;
    EXPECT_EQ(o.create_trash_collapse_threshold_msec(), c.collapse) << c.text;
  }
}

// The push size is split among parallel push tasks; a count below one splits nothing.
TEST(FillStreamInitializeOptionsTest, PushSizeIsSharedAmongPositiveTaskCountsOnly) {
  struct Case {
    int32_t instances;
    int32_t expected_instances;
    int64_t expected_kbytes;
  };
  for (const Case& c : std::vector<Case>{{4, 4, 51200}, {1, 1, 204800}, {0, 1, 204800},
                                         {-3, 1, 204800}}) {
    const InitializeOptions o =
        Fill("feature_config { account { max_parallel_push_task_instances: " +
             std::to_string(c.instances) + " } }");
    EXPECT_EQ(o.max_parallel_push_task_instances(), c.expected_instances) << c.instances;
    EXPECT_EQ(o.max_kbytes_per_push_task_instance(), c.expected_kbytes) << c.instances;
  }
}

TEST(FillStreamInitializeOptionsTest, DownloadLimitForcesOneDownloadPerFile) {
  const std::string account =
      "feature_config { account { max_parallel_downloads_per_file: 6 "
      "fetch_content_bytes_before_cancel_percent_multiplier: 250 } } ";
  const InitializeOptions unlimited = Fill(account);
  EXPECT_EQ(unlimited.max_parallel_downloads_per_file(), 6);
  EXPECT_FLOAT_EQ(unlimited.fetch_content_bytes_before_cancel_multiplier(), 2.5f);
  const InitializeOptions limited =
      Fill(account + "effective_preferences { global { bandwidth_rx_kbps: 0 } }");
  EXPECT_EQ(limited.max_parallel_downloads_per_file(), 1);
  EXPECT_FLOAT_EQ(limited.fetch_content_bytes_before_cancel_multiplier(), 1.0f);
}

TEST(FillStreamInitializeOptionsTest, PreferencesAndCreateOptionsWinOverAccountFeatures) {
  const InitializeOptions o = Fill(R"(
      feature_config { account { min_local_free_space_for_writes: 100 account_update_sec: 600 } }
      effective_preferences { global { min_local_free_space_for_writes: 42 } }
      plenko_create_options { account_update_period_sec: 60 })");
  EXPECT_EQ(o.content_cache_options().min_free_space_for_writes_kbytes(), 42);
  EXPECT_EQ(o.account_update_sec(), 60);
  const InitializeOptions from_account =
      Fill("feature_config { account { min_local_free_space_for_writes: 100 } }");
  EXPECT_EQ(from_account.content_cache_options().min_free_space_for_writes_kbytes(), 100);
}

TEST(FillStreamInitializeOptionsTest, LostAndFoundPathOnlyWithTheAccountFeature) {
  EXPECT_EQ(Fill(R"(lost_and_found_path: "/laf")").lost_and_found_path(), "/laf");
  EXPECT_FALSE(Fill(R"(lost_and_found_path: "/laf"
                       feature_config { account { lost_and_found: false } })")
                   .has_lost_and_found_path());
}

TEST(FillStreamInitializeOptionsTest, ShortcutSupportAsksForTargetsAndSubscriptions) {
  const InitializeOptions plain = Fill("");
  const InitializeOptions shortcuts =
      Fill("feature_config { account { shortcut_support: true "
           "subscription_task_max_operations: 9 } }");
  EXPECT_FALSE(plain.return_shortcut_target_items());
  EXPECT_FALSE(plain.allow_subscription_task());
  EXPECT_TRUE(shortcuts.return_shortcut_target_items());
  EXPECT_TRUE(shortcuts.allow_subscription_task());
  EXPECT_EQ(shortcuts.subscription_task_max_operations(), 9);
  EXPECT_EQ(shortcuts.default_field_size(), plain.default_field_size() + 4);
}

TEST(FillStreamInitializeOptionsTest, GlobalFeaturesReachTheLibrary) {
  const InitializeOptions o = Fill(
      "global_feature_config { relayo_dss: true folder_revisions_virtual_folder: true "
      "trim_parents_during_commit: true }");
  EXPECT_TRUE(o.pin_editor_files());
  EXPECT_TRUE(o.activity_store());
  EXPECT_TRUE(o.trim_parents_during_commit());
  EXPECT_FALSE(o.trim_parents_during_cloud_merge());
}

TEST(CheckAddShortcutCapabilityTest, RefusesItemsThatCannotBeShortcutTargets) {
  using Response = plenko::ds::CapabilityCheckResponse;
  struct Case {
    std::string request;
    Response::Status status;
  };
  const std::vector<Case> cases = {
      {"", Response::INVALID_ARGUMENT},
      {R"(item { id: "f" mime_type: "application/vnd.zarnok-apps.folder" } my_plenko_root_id: "r")",
       Response::SUCCESS},
      {R"(item { id: "r" } my_plenko_root_id: "r")", Response::PERMISSION_DENIED},
      {R"(item { id: "m" folder_features: "machineRoot" })", Response::PERMISSION_DENIED},
      {R"(item { id: "s" mime_type: "application/vnd.zarnok-apps.shortcut" })",
       Response::PERMISSION_DENIED},
      {R"(item { id: "t" trashed: true })", Response::PERMISSION_DENIED},
      {R"(item { id: "d" stable_id: 5 team_plenko_stable_id: 5 })", Response::PERMISSION_DENIED},
      {R"(item { id: "d" stable_id: 6 team_plenko_stable_id: 5 team_plenko_id: "d" })",
       Response::SUCCESS},
      {R"(item { id: "d" team_plenko_id: "d" })", Response::PERMISSION_DENIED},
      {R"(item { id: "x" team_plenko_id: "d" })", Response::SUCCESS},
  };
  for (const Case& c : cases) {
    const auto request = ParseTextProto<plenko::ds::CapabilityCheckRequest>(c.request);
    EXPECT_EQ(CheckAddShortcutCapability(request).status(), c.status) << c.request;
  }
}

}  // namespace
}  // namespace ombrel::fs

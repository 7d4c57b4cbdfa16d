#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "client/proto/options.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel::options {
namespace {

using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::ExpectReservedNumbers;
using plenko::ds::schema_testing::FromHex;
using plenko::ds::schema_testing::Hex;

// The start-up options arrive serialized on the command line: numbers, types and declared
// defaults are an interface of the program.
TEST(OptionsTest, SchemaContract) {
  ExpectFields(
      InitializeOptions::descriptor(),
      {
          {1, "skip_sync_on_startup", "bool", "optional", "false"},
          {2, "default_field", "plenko.ds.Field", "repeated"},
          {3, "log_level", "ombrel.options.LogLevel", "optional", "LOG_INFO"},
          {5, "exponential_backoff_options", "ombrel.options.ExponentialBackoffOptions",
           "optional"},
          {6, "fetch_task_exponential_backoff_options", "ombrel.options.ExponentialBackoffOptions",
           "optional"},
          {10, "event_tracing", "bool", "optional", "false"},
          {11, "field_event_recording", "bool", "optional", "false"},
          {12, "content_cache_options", "ombrel.options.ContentCacheOptions", "optional"},
          {13, "thumbnail_cache_options", "ombrel.options.ContentCacheOptions", "optional"},
          {15, "schema_group", "ombrel.options.SchemaGroup", "optional", "IOS"},
          {16, "plenko_api_options", "ombrel.PlenkoApiOptions", "optional"},
          {19, "backfill_options", "ombrel.options.BackfillOptions", "optional"},
          {23, "changelog_too_deep_threshold", "int64", "optional", "2000"},
          {27, "file_name_uniqueness", "bool", "optional", "false"},
          {28, "enable_zarnok_lumbra", "bool", "optional", "true"},
          {29, "corpus_filter", "plenko.ds.ItemQueryRequest", "optional"},
          {30, "enable_file_dance", "bool", "optional", "false"},
          {31, "upload_idle_delay_msec", "int64", "optional", "0"},
          {33, "enable_resumable_uploads", "bool", "optional", "false"},
          {36, "changelog_too_deep_for_team_plenko", "int64", "optional", "1000"},
          {37, "num_team_plenkos_to_backfill", "uint32", "optional", "0"},
          {40, "read_token_bucket_options", "ombrel.options.TokenBucketOptions", "optional"},
          {41, "write_token_bucket_options", "ombrel.options.TokenBucketOptions", "optional"},
          {42, "thumbnail_token_bucket_options", "ombrel.options.TokenBucketOptions", "optional"},
          {43, "create_trash_collapse_threshold_msec", "int64", "optional", "0"},
          {44, "force_nonblocking_resync", "bool", "optional", "false"},
          {45, "max_concurrent_downloads", "int32", "optional", "10"},
          {46, "max_thumbnail_concurrent_downloads", "int32", "optional", "30"},
          {47, "schedule_push_task_interval_msec", "int64", "optional"},
          {48, "recursive_delete_idle_threshold_msec", "int64", "optional"},
          {49, "collapse_recursive_deletes", "bool", "optional", "false"},
          {50, "resumable_upload_minimum_size_bytes", "int64", "optional", "104857600"},
          {51, "send_change_notifications_for_queries", "bool", "optional", "false"},
          {52, "unsafe_network", "bool", "optional", "false"},
          {53, "max_operation_batch_size", "int32", "optional", "64"},
          {54, "max_changelog_result_size", "int32", "optional", "1000"},
          {55, "reschedule_poll_for_changes_when_online", "bool", "optional", "false"},
          {56, "poll_for_changes_token_bucket_options", "ombrel.options.TokenBucketOptions",
           "optional"},
          {57, "trusted_root_certs_file", "string", "optional"},
          {58, "lost_and_found_path", "string", "optional"},
          {59, "fetch_task_throttle_time_ms", "int64", "optional", "0"},
          {60, "language_code", "string", "optional"},
          {61, "max_kbytes_per_push_task_instance", "int64", "optional", "204800"},
          {63, "max_changelog_changes_per_fetch", "int64", "optional"},
          {64, "proxy_config", "string", "optional"},
          {65, "max_query_page_size", "int64", "optional", "1000"},
          {67, "enable_do_not_upload_folders", "bool", "optional", "false"},
          {68, "disable_crl_check", "bool", "optional", "false"},
          {69, "account_update_delay_msec", "int64", "optional", "0"},
          {70, "update_app_list", "bool", "optional", "false"},
          {71, "app_list_update_delay_msec", "int64", "optional", "0"},
          {72, "account_setting_namespace", "string", "repeated"},
          {74, "testing_options", "ombrel.options.TestingOptions", "optional"},
          {75, "allow_pessimistic_task", "bool", "optional", "true"},
          {76, "include_permissions_for_view", "string", "optional"},
          {77, "set_all_properties", "bool", "optional", "false"},
          {78, "proxy_exceptions", "string", "optional"},
          {79, "content_download_http_416_workaround", "bool", "optional", "false"},
          {80, "feature_label", "string", "optional"},
          {81, "max_parallel_downloads_per_file", "int64", "optional", "1"},
          {82, "fetch_content_bytes_before_cancel_multiplier", "float", "optional", "1"},
          {83, "stale_fetch_threshold_msec", "int64", "optional", "2500"},
          {84, "max_parallel_push_task_instances", "int32", "optional", "1"},
          {87, "default_team_plenko_field", "plenko.ds.Field", "repeated"},
          {91, "capability_propagation_page_size", "int64", "optional", "1000"},
          {92, "pessimistic_copy", "bool", "optional", "false"},
          {93, "compute_do_not_upload_automatically", "bool", "optional", "false"},
          {94, "fetch_account_settings_during_initialization", "bool", "optional", "false"},
          {95, "min_bytes_saved_to_split_request", "int64", "optional", "9223372036854775807"},
          {96, "detect_stable_id_reuse", "bool", "optional", "false"},
          {97, "initialization_cloud_queries_max_retry_count", "int32", "optional", "1"},
          {98, "resync_when_default_fields_change", "bool", "optional", "false"},
          {101, "enable_periodic_account_settings_fetch", "bool", "optional", "true"},
          {102, "use_shared_plenkos_api", "bool", "optional", "false"},
          {103, "return_shortcut_target_items", "bool", "optional", "false"},
          {106, "force_cloud_recreate_order", "bool", "optional", "false"},
          {107, "allow_subscription_task", "bool", "optional", "false"},
          {108, "resubscribe_retry_interval_msec", "int64", "optional", "3600000"},
          {109, "reset_zeroes_largest_change_id", "bool", "optional", "true"},
          {110, "notify_shared_plenko_cache_resets", "bool", "optional", "false"},
          {111, "reset_file_content_on_revert_flow", "bool", "optional", "false"},
          {112, "enable_subfolder_sharing", "bool", "optional", "false"},
          {115, "repair_stable_id_reuse", "bool", "optional", "false"},
          {116, "no_recoverable_last_viewed_errors", "bool", "optional", "false"},
          {117, "search_store", "bool", "optional", "false"},
          {118, "local_store_options", "ombrel.options.LocalStoreOptions", "optional"},
          {119, "account_update_sec", "int64", "optional", "9223372036854775807"},
          {120, "search_endpoint", "ombrel.options.Endpoint", "optional"},
          {121, "max_parallel_resumable_uploads", "int32", "optional", "65535"},
          {123, "trim_parents_during_cloud_merge", "bool", "optional", "false"},
          {124, "trim_parents_during_commit", "bool", "optional", "false"},
          {125, "custom_quorin_api_url", "string", "optional"},
          {126, "enable_delay_upload_local_property", "bool", "optional", "false"},
          {127, "external_content_cache", "bool", "optional", "false"},
          {128, "resync_when_backend_changes_existing_fields", "bool", "optional", "false"},
          {129, "fetch_shared_plenko_roots_on_init", "bool", "optional", "true"},
          {130, "empty_file_with_open_handle_upload_delay_ms", "int64", "optional"},
          {131, "logging_subsystem", "string", "optional"},
          {132, "pin_editor_files", "bool", "optional", "false"},
          {133, "handle_unauthorized_resumable_uploads", "bool", "optional", "false"},
          {134, "subscription_task_throttle_time_ms", "int64", "optional", "0"},
          {135, "subscription_task_max_operations", "int64", "optional", "0"},
          {136, "treat_quota_exceeded_as_fatal", "bool", "optional", "false"},
          {137, "disable_sending_resource_keys", "bool", "optional", "false"},
          {138, "activity_store", "bool", "optional", "false"},
      });
  ExpectFields(TokenBucketOptions::descriptor(),
               {
                   {1, "min_qps", "float", "optional", "0.1"},
                   {2, "max_qps", "float", "optional", "30"},
                   {3, "min_capacity_reached_count", "int32", "optional", "10"},
                   {4, "increase_frequency_threshold_ms", "int32", "optional", "60000"},
                   {5, "decrease_frequency_threshold_ms", "int32", "optional", "5000"},
               });
  ExpectFields(ContentCacheOptions::descriptor(),
               {
                   {1, "root_directory", "string", "optional"},
                   {2, "capacity_kbytes", "int64", "optional", "1048576"},
                   {3, "min_duration_msec_between_evictions", "int64", "optional", "1000"},
                   {4, "primary_folder_count", "int32", "optional", "11"},
                   {5, "secondary_folder_count", "int32", "optional", "17"},
                   {6, "range_db_base_path", "string", "optional"},
                   {7, "get_free_space_interval_msec", "int64", "optional", "500"},
                   {8, "min_free_space_for_writes_kbytes", "int64", "optional", "512000"},
                   {9, "min_delay_before_initial_scan_ms", "int64", "optional", "120000"},
                   {10, "max_written_kbytes_allowed_before_forcing_initial_scan", "int64",
                    "optional", "51200"},
                   {11, "flag_evictable_files", "bool", "optional", "false"},
               });
  ExpectFields(BackfillOptions::descriptor(),
               {
                   {1, "backfill_queries", "plenko.ds.ItemQueryRequest", "repeated"},
                   {5, "max_initial_cached_items", "int32", "optional", "10000"},
                   {7, "allow_backfill", "bool", "optional", "true"},
                   {8, "allow_linked_backfill", "bool", "optional", "true"},
                   {9, "skip_shared_plenkos_with_missing_stats", "bool", "optional", "false"},
               });
  ExpectFields(ExponentialBackoffOptions::descriptor(),
               {
                   {1, "start_ms", "int32", "optional", "200"},
                   {2, "limit_ms", "int32", "optional", "3600000"},
                   {3, "multiplier", "int32", "optional", "2"},
               });
  ExpectFields(TestingOptions::descriptor(),
               {
                   {1, "force_data_deletion_on_startup", "bool", "optional", "false"},
                   {2, "skip_parent_stable_id_validation", "bool", "optional", "false"},
                   {3, "skip_db_corruption_recovery", "bool", "optional", "false"},
                   {4, "skip_ombrel_assert", "bool", "optional", "false"},
                   {5, "ignore_quick_integrity_check_on_corruption", "bool", "optional", "false"},
               });
  ExpectFields(LocalStoreOptions::descriptor(),
               {
                   {1, "create_local_store_directory", "bool", "optional", "false"},
                   {2, "async_local_store", "bool", "optional", "false"},
                   {3, "async_disk_io", "bool", "optional", "false"},
                   {4, "async_transaction_commits", "bool", "optional", "false"},
                   {5, "enable_write_ahead_log", "bool", "optional", "true"},
                   {6, "use_exclusive_transactions", "bool", "optional"},
                   {7, "db_path", "string", "optional"},
                   {8, "enable_sql_logging", "bool", "optional", "false"},
                   {9, "delete_data_on_schema_downgrade", "bool", "optional", "false"},
                   {10, "delete_data_on_db_open_error", "bool", "optional", "false"},
                   {11, "delete_db_on_corruption", "bool", "optional", "false"},
                   {12, "sqlite_normal_transaction_sync", "bool", "optional", "false"},
                   {13, "sqlite_autocheckpoint_page_count", "int32", "optional", "1000"},
               });
  ExpectReservedNumbers(InitializeOptions::descriptor(), {4, 8, 9, 17, 22, 34, 73, 85, 86, 88, 89,
                                                          90, 99, 100, 104, 105, 113, 114, 122});
  ExpectReservedNumbers(BackfillOptions::descriptor(), {2, 3, 4, 6});
  ExpectEnumValues(LogLevel_descriptor(), {{"LOG_FINE", 1}, {"LOG_INFO", 2}, {"LOG_ERROR", 3}});
  ExpectEnumValues(SchemaGroup_descriptor(),
                   {{"UNKNOWN_SCHEMA_GROUP", 0}, {"NONE", 1}, {"IOS", 2}, {"FS", 4}});
  ExpectEnumValues(Endpoint_descriptor(),
                   {{"DEFAULT", 0}, {"PROD", 1}, {"DAILY", 2}, {"STAGING", 3}, {"CUSTOM", 4}});
  EXPECT_EQ(InitializeOptions::descriptor()->file()->package(), "ombrel.options");
}

TEST(OptionsTest, UnsetFieldsReadTheirDefaults) {
  const InitializeOptions options;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(options.min_bytes_saved_to_split_request(), kMax);
  EXPECT_EQ(options.account_update_sec(), kMax);
  EXPECT_EQ(options.max_parallel_resumable_uploads(), 65535);
  EXPECT_EQ(options.resumable_upload_minimum_size_bytes(), 104857600);
  EXPECT_EQ(options.schema_group(), IOS);
  EXPECT_EQ(options.log_level(), LOG_INFO);
  EXPECT_FALSE(options.has_log_level());
  EXPECT_EQ(options.search_endpoint(), DEFAULT);
  // Absent records read as records with all their defaults.
  EXPECT_EQ(options.content_cache_options().capacity_kbytes(), 1048576);
  EXPECT_FLOAT_EQ(options.read_token_bucket_options().min_qps(), 0.1f);
  EXPECT_EQ(options.exponential_backoff_options().limit_ms(), 3600000);
  EXPECT_TRUE(options.backfill_options().allow_backfill());
  EXPECT_FALSE(options.local_store_options().has_use_exclusive_transactions());
  EXPECT_TRUE(options.plenko_api_options().use_legacy_domain_permission_behavior());
}

TEST(OptionsTest, EmptyInputParsesToAllDefaultsWithNothingPresent) {
  TokenBucketOptions bucket;
  ContentCacheOptions cache;
  LocalStoreOptions store;
  InitializeOptions options;
  for (google::protobuf::Message* m :
       std::initializer_list<google::protobuf::Message*>{&bucket, &cache, &store, &options}) {
    ASSERT_TRUE(m->ParsePartialFromString(""));
    std::vector<const google::protobuf::FieldDescriptor*> present;
    m->GetReflection()->ListFields(*m, &present);
    EXPECT_TRUE(present.empty()) << m->GetTypeName();
  }
  EXPECT_EQ(cache.primary_folder_count(), 11);
  EXPECT_EQ(cache.secondary_folder_count(), 17);
}

TEST(OptionsTest, GoldenBytesOfPresentFields) {
  TokenBucketOptions bucket;
  bucket.set_min_qps(0.1f);  // present although equal to the default: a fixed 32-bit float
  EXPECT_EQ(Hex(bucket.SerializePartialAsString()), "0D CD CC CC 3D");

  LocalStoreOptions store;
  store.set_use_exclusive_transactions(false);
  EXPECT_EQ(Hex(store.SerializePartialAsString()), "30 00");

  InitializeOptions options;
  options.add_account_setting_namespace("A");
  options.add_account_setting_namespace("");
  options.set_account_update_delay_msec(-1);
  EXPECT_EQ(Hex(options.SerializePartialAsString()),
            "A8 04 FF FF FF FF FF FF FF FF FF 01 C2 04 01 41 C2 04 00");
}

TEST(OptionsTest, EnumNumbersOutsideTheEnumAreKeptAsUnknownFields) {
  struct Case {
    std::string hex;
    bool (InitializeOptions::*has)() const;
  };
  const Case cases[] = {
      {"78 03", &InitializeOptions::has_schema_group},        // 3 is no SchemaGroup
      {"18 04", &InitializeOptions::has_log_level},           // LogLevel runs 1 to 3
      {"C0 07 05", &InitializeOptions::has_search_endpoint},  // Endpoint runs 0 to 4
  };
  for (const Case& c : cases) {
    InitializeOptions options;
    ASSERT_TRUE(options.ParsePartialFromString(FromHex(c.hex)));
    EXPECT_FALSE((options.*c.has)()) << c.hex;
    EXPECT_EQ(Hex(options.SerializePartialAsString()), c.hex);
  }
  // An earlier value survives an invalid one on the wire.
  InitializeOptions options;
  ASSERT_TRUE(options.ParsePartialFromString(FromHex("78 04 78 03")));
  EXPECT_EQ(options.schema_group(), FS);
}

TEST(OptionsTest, DefaultFieldsAcceptPackedInputAndAreWrittenUnpacked) {
  ASSERT_FALSE(plenko::ds::Field_IsValid(15));
  InitializeOptions options;
  // Packed block 1, 15, 2 then a single unpacked 3.
  ASSERT_TRUE(options.ParsePartialFromString(FromHex("12 03 01 0F 02 10 03")));
  ASSERT_EQ(options.default_field_size(), 3);
  EXPECT_EQ(options.default_field(0), 1);
  EXPECT_EQ(options.default_field(1), 2);
  EXPECT_EQ(options.default_field(2), 3);
  EXPECT_EQ(Hex(options.SerializePartialAsString()), "10 01 10 02 10 03 10 0F");
}

TEST(OptionsTest, MergeTakesOnlyPresentFieldsAndMergesRecords) {
  InitializeOptions base;
  base.set_schema_group(FS);
  base.mutable_content_cache_options()->set_root_directory("/cache");
  base.add_account_setting_namespace("A");

  InitializeOptions over;
  over.set_allow_pessimistic_task(false);
  over.mutable_content_cache_options()->set_capacity_kbytes(10);
  over.add_account_setting_namespace("B");

  base.MergeFrom(over);
  EXPECT_EQ(base.schema_group(), FS);
  EXPECT_TRUE(base.has_allow_pessimistic_task());
  EXPECT_FALSE(base.allow_pessimistic_task());
  EXPECT_EQ(base.content_cache_options().root_directory(), "/cache");
  EXPECT_EQ(base.content_cache_options().capacity_kbytes(), 10);
  ASSERT_EQ(base.account_setting_namespace_size(), 2);
  EXPECT_EQ(base.account_setting_namespace(1), "B");
}

TEST(OptionsTest, IncompleteQueriesMakeTheOptionsUninitialized) {
  InitializeOptions options;
  plenko::ds::DateSpec* date = options.mutable_corpus_filter()->add_modified_date();
  EXPECT_FALSE(options.IsInitialized());
  date->set_operator_(plenko::ds::DateSpec::GREATER_THAN);
  date->set_date_millis(1);
  EXPECT_TRUE(options.IsInitialized());

  BackfillOptions backfill;
  backfill.add_backfill_queries()->set_limit(5);
  backfill.add_backfill_queries()->add_modified_date();
  EXPECT_TRUE(backfill.backfill_queries(0).IsInitialized());
  EXPECT_FALSE(backfill.IsInitialized());
  *options.mutable_backfill_options() = backfill;
  EXPECT_FALSE(options.IsInitialized());
}

TEST(OptionsTest, ClearReturnsRecordsToTheirDefaults) {
  BackfillOptions backfill;
  backfill.set_allow_backfill(false);
  for (int i = 0; i < 3; ++i) backfill.add_backfill_queries();
  backfill.Clear();
  EXPECT_TRUE(backfill.allow_backfill());
  EXPECT_FALSE(backfill.has_allow_backfill());
  EXPECT_EQ(backfill.backfill_queries_size(), 0);
}

TEST(OptionsTest, LogLevelNamesResolveForTheCommandLine) {
  LogLevel level;
  ASSERT_TRUE(LogLevel_Parse("LOG_FINE", &level));
  EXPECT_EQ(level, LOG_FINE);
  EXPECT_FALSE(LogLevel_Parse("FINE", &level));
  EXPECT_EQ(LogLevel_Name(static_cast<LogLevel>(0)), "");
}

}  // namespace
}  // namespace ombrel::options

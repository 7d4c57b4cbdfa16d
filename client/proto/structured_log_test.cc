#include "client/proto/structured_log.pb.h"

#include <gtest/gtest.h>

#include <string>

#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::Hex;

using Entry = StructuredLogEntry;

// Records are stored in the per-account structured log files: the numbers are a file format.
TEST(StructuredLogTest, SchemaContract) {
  ExpectFields(
      Entry::descriptor(),
      {
          {1, "type", "ombrel.StructuredLogEntry.EntryType", "optional"},
          {2, "timestamp_usec", "int64", "optional"},
          {3, "status_code", "int64", "optional"},
          {4, "pid", "int64", "optional"},
          {5, "title", "bytes", "optional"},
          {6, "parent_entry_id", "int64", "optional"},
          {7, "entry_id", "int64", "optional"},
          {8, "confirmed", "bool", "optional"},
          {9, "new_parent_entry_id", "int64", "optional"},
          {10, "old_parent_entry_id", "int64", "optional"},
          {11, "rename_flags", "int32", "optional"},
          {12, "handle", "int64", "optional"},
          {13, "offset", "int64", "optional"},
          {14, "length", "int64", "optional"},
          {15, "actual_length", "int64", "optional"},
          {16, "file_attributes", "uint32", "optional"},
          {17, "share_mode", "uint32", "optional"},
          {18, "create_disposition", "uint32", "optional"},
          {19, "create_options", "uint32", "optional"},
          {20, "mutate_item_request", "ombrel.MutateItemRequest", "optional"},
          {21, "assertion_file_name", "bytes", "optional"},
          {22, "assertion_line_number", "int64", "optional"},
          {23, "stable_id", "int64", "optional"},
          {24, "parent_stable_id", "int64", "repeated"},
          {25, "content_cache_id", "int64", "optional"},
          {26, "item_id", "string", "optional"},
          {27, "operation", "ombrel.Operation", "optional"},
          {28, "other_stable_id", "int64", "optional"},
          {29, "user_email", "bytes", "optional"},
          {30, "version", "string", "optional"},
          {31, "start_timestamp_usec", "int64", "optional"},
          {32, "other_entry_id", "int64", "optional"},
          {33, "size", "int64", "optional"},
          {34, "item", "plenko.ds.Item", "optional"},
          {35, "location", "string", "optional"},
          {36, "mtime", "int64", "optional"},
          {37, "parent_item_id", "string", "optional"},
          {38, "timezone_info", "string", "optional"},
          {39, "process_name", "string", "optional"},
          {40, "has_multiple_parents", "bool", "optional"},
          {41, "request_id", "int64", "optional"},
          {42, "url", "string", "optional"},
          {43, "hash", "uint64", "optional"},
          {44, "http_code", "int32", "optional"},
          {45, "total_open_files", "int32", "optional"},
          {46, "duration_ms", "int64", "optional"},
          {47, "item_change", "plenko.ds.ItemChange", "optional"},
          {48, "push_task_skip_operation_reason", "ombrel.StructuredLogEntry.PushTaskSkipOperationReason", "optional"},
          {49, "push_task_break_loop_reason", "ombrel.StructuredLogEntry.PushTaskBreakLoopReason", "optional"},
          {50, "local_stable_id", "int64", "optional"},
          {51, "new_parent_local_stable_id", "int64", "optional"},
          {52, "old_parent_local_stable_id", "int64", "optional"},
          {53, "old_title", "bytes", "optional"},
          {54, "doc_type", "int32", "optional"},
          {55, "mirror_direction", "ombrel.StructuredLogEntry.MirrorEventDirection", "optional"},
          {56, "mirror_operation", "ombrel.StructuredLogEntry.MirrorEventOperation", "optional"},
          {57, "root_id", "int64", "optional"},
          {58, "status", "plenko.ds.Status", "optional"},
          {59, "nt_status", "int32", "optional"},
          {60, "changelog_request", "ombrel.StructuredLogEntry.ChangeLogRequest", "repeated"},
          {61, "dirty_paths", "bytes", "repeated"},
          {62, "cloud_merge", "ombrel.StructuredLogEntry.CloudMerge", "optional"},
          {63, "md5_checksum", "bytes", "optional"},
          {64, "item_version", "int64", "optional"},
          {65, "removed", "bool", "optional"},
          {66, "stable_id_cloud_id_mapping", "ombrel.StructuredLogEntry.StableIdCloudIdMapping", "repeated"},
          {67, "fs_handler_type", "ombrel.StructuredLogEntry.FSHandlerType", "optional"},
          {68, "read_only", "bool", "optional"},
          {69, "assertion_id", "int32", "optional"},
          {70, "cache_reset_type", "ombrel.StructuredLogEntry.CacheResetType", "optional"},
          {71, "cache_eviction_type", "ombrel.StructuredLogEntry.CacheEvictionType", "optional"},
          {72, "dir_entry_id", "int64", "repeated"},
      });
  for (const char* name : {"parent_stable_id", "dir_entry_id"}) {
    EXPECT_FALSE(Entry::descriptor()->FindFieldByName(name)->is_packed()) << name;
  }
  ExpectFields(Entry::ChangeLogRequest::descriptor(),
               {
                   {1, "team_plenko_id", "string", "optional"},
                   {2, "start_change_id", "int64", "optional"},
                   {3, "max_changes", "int32", "optional"},
                   {4, "response_status", "plenko.ds.Status", "optional", "SUCCESS"},
                   {5, "max_received_change_id", "int64", "optional"},
                   {6, "received_changes", "int32", "optional"},
                   {7, "min_received_change_id", "int64", "optional"},
                   {8, "largest_change_id", "int64", "optional"},
               });
  ExpectFields(Entry::CloudMerge::descriptor(),
               {
                   {1, "largest_change_id", "ombrel.StructuredLogEntry.CloudMerge.ChangeId",
                    "repeated"},
                   {2, "processed_operation_id", "int64", "repeated"},
                   {3, "processed_upload_id", "int64", "repeated"},
                   {4, "cloud_changes", "int32", "optional"},
                   {5, "items_persisted", "int32", "optional", "0"},
                   {6, "items_deleted", "int32", "optional", "0"},
                   {7, "merge_flows_scheduled", "int32", "optional", "0"},
               });
  ExpectFields(Entry::CloudMerge::ChangeId::descriptor(),
               {
                   {1, "previous_local_change_id", "int64", "optional"},
                   {2, "change_id", "int64", "optional"},
                   {3, "team_plenko_id", "string", "optional"},
               });
  ExpectFields(Entry::StableIdCloudIdMapping::descriptor(),
               {
                   {1, "stable_id", "int64", "optional"},
                   {2, "cloud_id", "string", "optional"},
               });
  ExpectFields(PrintableStructuredLogEntry::descriptor(),
               {
                   {1, "time", "string", "optional"},
                   {2, "type", "string", "optional"},
                   {3, "status", "string", "optional"},
                   {4, "latency_ms", "double", "optional"},
                   {5, "entry", "ombrel.StructuredLogEntry", "optional"},
                   {6, "user_id", "string", "optional"},
               });
}

TEST(StructuredLogTest, EnumerationContract) {
  ExpectEnumValues(Entry::PushTaskSkipOperationReason_descriptor(),
                   {{"UNKNOWN_SKIP_OPERATION_REASON", 0},
                    {"FOUND_SHARED_ITEM_TRASH_OPERATION", 1},
                    {"FOUND_ITEM_TRASH_OPERATION", 2},
                    {"FOUND_NON_QUEUED_OPERATION", 3},
                    {"FOUND_OPERATION_WITH_PREDECESSORS", 4},
                    {"FOUND_TOO_RECENT_OPERATION", 5},
                    {"FOUND_HIDDEN_TP_OPERATION", 6},
                    {"FOUND_MAX_PARALLEL_RESUMABLE_UPLOAD_OPERATION", 7},
                    {"FOUND_DELAYED_OPERATION", 8}});
  ExpectEnumValues(Entry::PushTaskBreakLoopReason_descriptor(),
                   {{"UNKNOWN_BREAK_OPERATION_REASON", 0},
                    {"REACHED_MAX_BATCH_SIZE", 1},
                    {"REACHED_MAX_PAYLOAD_SIZE", 2},
                    {"FOUND_OPERATION_WITH_RECURSIVE_PROPAGATION", 3}});
  ExpectEnumValues(Entry::MirrorEventDirection_descriptor(),
                   {{"UNKNOWN_DIRECTION", 0}, {"UPLOAD", 1}, {"DOWNLOAD", 2}});
  ExpectEnumValues(Entry::MirrorEventOperation_descriptor(), {{"UNKNOWN_OPERATION", 0},
                                                              {"CREATE", 1},
                                                              {"MODIFY", 2},
                                                              {"MOVE", 3},
                                                              {"RENAME", 4},
                                                              {"DELETE", 5},
                                                              {"RETRY", 6}});
  ExpectEnumValues(Entry::FSHandlerType_descriptor(), {{"UNSPECIFIED", 0},
                                                       {"SHORTCUT", 1},
                                                       {"FOLDER_THUMBNAIL", 2},
                                                       {"TRASH_FOLDER", 3},
                                                       {"VIRTUAL_FOLDER", 4},
                                                       {"CHANGE_REPLAYER", 5},
                                                       {"READ_ONLY_FS_HANDLER", 6},
                                                       {"FINDER_CREATE_FILE", 7}});
  ExpectEnumValues(Entry::CacheResetType_descriptor(), {{"CACHE_RESET_TYPE_UNSPECIFIED", 0},
                                                        {"METADATA", 1},
                                                        {"CONTENT", 2},
                                                        {"PREFETCHED_IDS", 3}});
  ExpectEnumValues(Entry::CacheEvictionType_descriptor(),
                   {{"EVICTION_TYPE_UNSPECIFIED", 0}, {"EVICTABLE_FILES", 1}, {"PINNED", 2}});
  ExpectEnumValues(
      Entry::EntryType_descriptor(),
      {{"UNKNOWN", 0},
       {"SYNC_ENGINE_INIT", 1},
       {"OMBREL_FS_CREATE", 2},
       {"OMBREL_FS_REMOVE", 3},
       {"OMBREL_FS_RENAME", 4},
       {"OMBREL_FS_OPEN", 5},
       {"OMBREL_FS_WRITE", 6},
       {"OMBREL_FS_READ", 7},
       {"OMBREL_FS_FLUSH", 8},
       {"OMBREL_FS_CLOSE", 9},
       {"DOKAN_CREATE_FILE", 10},
       {"CLOUD_METADATA_MUTATE", 11},
       {"ASSERTION", 12},
       {"CONTENT_UPLOAD", 13},
       {"OPERATION_VALIDATION_ERROR", 14},
       {"SWAP", 15},
       {"SESSION_INFO", 16},
       {"OMBREL_FS_GET_METADATA", 18},
       {"OMBREL_FS_TRUNCATE", 19},
       {"UPDATE_ENTRY_CACHE", 20},
       {"PERSIST_ITEM", 21},
       {"OMBREL_FS_LOOKUP", 22},
       {"INVALID_ENTRY", 23},
       {"UPDATE_ITEM_LOCAL_PROPERTIES", 24},
       {"DISCOVER_PROCESS", 25},
       {"DISCOVER_PARENT", 26},
       {"DISCOVER_URL", 27},
       {"BEGIN_HTTP_REQUEST", 28},
       {"END_HTTP_REQUEST", 29},
       {"CONTENT_CACHE_DELETE", 30},
       {"RUN_MERGE_FLOW", 31},
       {"CLOUD_CHANGE_MERGE_FLOW", 32},
       {"MIRROR_LOCAL_CREATE", 33},
       {"MIRROR_LOCAL_COPY", 34},
       {"MIRROR_LOCAL_MODIFY", 35},
       {"MIRROR_LOCAL_MOVE", 36},
       {"MIRROR_LOCAL_DELETE", 37},
       {"MIRROR_EVENT_GENERATED", 38},
       {"MIRROR_EVENT_COMPLETED", 39},
       {"FETCH_CHANGELOG", 40},
       {"TREE_SCAN_STARTED", 41},
       {"TREE_SCAN_COMPLETED", 42},
       {"CLOUD_MERGE", 43},
       {"MIRROR_PROCESSED_CLOUD_ITEM", 44},
       {"STABLE_ID_CLOUD_ID_MAPPINGS", 45},
       {"PUSH_TASK_OPERATION_SELECTION", 46},
       {"MIRROR_LOCAL_ACL_CHANGE", 47},
       {"ASSERTION_WITH_ID", 48},
       {"MIRROR_LOCAL_MODTIME_CHANGE", 49},
       {"CACHE_RESET", 50},
       {"OMBREL_FS_LOOKUP_ALL", 51},
       {"OMBREL_FS_CANCEL_UPLOAD_BEGIN", 52},
       {"OMBREL_FS_CANCEL_UPLOAD_OMBREL_RESULT", 53},
       {"OMBREL_FS_LOCAL_TRASH_CANCEL_UPLOAD", 54},
       {"OMBREL_FS_RESUMED_FAILED_CANCEL_UPLOAD", 55},
       {"SUBSCRIPTION_TASK_ADD_ITEM_TO_OPERATION_QUEUE", 65}});
}

TEST(StructuredLogTest, UndefinedEntryTypesStayUnknownAndTheTypeUnset) {
  for (const int number : {17, 56, 64, 66}) {
    SCOPED_TRACE(number);
    Entry entry;
    ASSERT_TRUE(entry.ParseFromString(Bytes({0x08, number, 0x10, 0x01})));
    EXPECT_FALSE(entry.has_type());
    EXPECT_EQ(entry.timestamp_usec(), 1);
    EXPECT_EQ(entry.GetReflection()->GetUnknownFields(entry).field_count(), 1);
  }
  Entry swap;
  ASSERT_TRUE(swap.ParseFromString(Bytes({0x08, 0x0F})));
  EXPECT_EQ(swap.type(), Entry::SWAP);
  EXPECT_FALSE(swap.has_status());
  EXPECT_EQ(swap.status(), plenko::ds::SUCCESS);
}

TEST(StructuredLogTest, RecordWireFormWithUnpackedRepeatedIntegersAndNestedRequest) {
  Entry entry;
  entry.set_type(Entry::CLOUD_METADATA_MUTATE);
  entry.set_timestamp_usec(1588336496789000);
  entry.mutable_mutate_item_request()->set_type(MutateItemRequest::DELETE_ITEM);
  entry.add_parent_stable_id(7);
  entry.add_parent_stable_id(8);
  entry.set_hash(~uint64_t{0});
  entry.set_status(plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(Hex(entry.SerializePartialAsString()),
            "08 0B 10 88 8C B3 C5 D6 92 E9 02 A2 01 02 08 03 C0 01 07 C0 01 08 "
            "D8 02 FF FF FF FF FF FF FF FF FF 01 D0 03 17");

  // The nested request makes the record uninitialised when it lacks its type.
  entry.mutable_mutate_item_request()->clear_type();
  EXPECT_FALSE(entry.IsInitialized());
}

}  // namespace
}  // namespace ombrel

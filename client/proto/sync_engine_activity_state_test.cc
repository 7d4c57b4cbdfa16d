#include "client/proto/sync_engine_activity_state.pb.h"

#include <gtest/gtest.h>

#include <string>

#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::ExpectReservedNumbers;
using plenko::ds::schema_testing::Hex;
using plenko::ds::schema_testing::LogCapture;

TEST(SyncEngineActivityStateTest, SchemaContract) {
  ExpectFields(SyncEngineActivityState::descriptor(),
               {
                   {1, "active_downloads", "int32", "optional"},
                   {2, "active_uploads", "int32", "optional"},
                   {3, "doing_backfill", "bool", "optional"},
                   {4, "operation_queue_size", "int64", "optional", "-1"},
                   {5, "all_downloads", "int32", "optional"},
                   {6, "operation_queue_unique_size", "int64", "optional", "-1"},
                   {7, "change_ids_up_to_date", "bool", "optional"},
                   {8, "largest_local_change_id", "int64", "optional", "-1"},
                   {9, "fetching_changes", "bool", "optional"},
               });
  ExpectEnumValues(OperationModificationEvent::OperationType_descriptor(),
                   {{"METADATA_CREATE_OR_COPY", 1},
                    {"CONTENT_UPDATE", 2},
                    {"METADATA_DELETE", 3},
                    {"METADATA_UPDATE", 4}});
  ExpectEnumValues(OperationModificationEvent::ModificationType_descriptor(),
                   {{"MOVE_TO_ROOT", 1},
                    {"REVERT", 2},
                    {"RECREATE_UNDER_PARENT", 3},
                    {"COPY_TO_LOST_AND_FOUND", 4}});
  ExpectFields(
      OperationModificationEvent::descriptor(),
      {
          {1, "failed_status", "plenko.ds.Status", "optional"},
          {2, "item_title", "string", "optional"},
          {3, "operation_type", "ombrel.OperationModificationEvent.OperationType", "optional"},
          {4, "modification_type", "ombrel.OperationModificationEvent.ModificationType",
           "optional"},
          {5, "lost_and_found_file_name", "string", "optional"},
          {6, "item_id_for_move_revert", "string", "optional"},
          {7, "renamed_title", "string", "optional"},
          {8, "was_trashed", "bool", "optional"},
          {9, "failed_extended_status", "plenko.ds.ExtendedStatus", "optional"},
          {10, "user_requested", "bool", "optional", "true"},
      });
  ExpectEnumValues(ItemEvent::State_descriptor(), {{"CONTENT_UPLOAD_QUEUED", 1},
                                                   {"CONTENT_UPLOAD_BEGIN", 2},
                                                   {"CONTENT_UPLOAD_PROGRESS", 3},
                                                   {"CONTENT_UPLOAD_END", 4},
                                                   {"UPLOAD_COMPLETED_WITH_STATUS", 5},
                                                   {"DOWNLOAD_QUEUED", 6},
                                                   {"DOWNLOAD_BEGIN", 7},
                                                   {"DOWNLOAD_PROGRESS", 8},
                                                   {"DOWNLOAD_PAUSED", 9},
                                                   {"DOWNLOAD_END", 10},
                                                   {"CLOUD_TRASH_OR_DELETE", 11},
                                                   {"THUMBNAIL_FETCHED", 12},
                                                   {"TRASH_BEGIN", 13},
                                                   {"TRASH_END", 14},
                                                   {"TRASH_SUCCESS", 15},
                                                   {"UNTRASH_BEGIN", 16},
                                                   {"UNTRASH_END", 17},
                                                   {"UNTRASH_SUCCESS", 18},
                                                   {"RENAME_BEGIN", 19},
                                                   {"RENAME_END", 20},
                                                   {"RENAME_SUCCESS", 21},
                                                   {"CONTENT_UPLOAD_SUCCESS", 22},
                                                   {"CANCEL_UPLOAD_BEGIN", 23},
                                                   {"CANCEL_UPLOAD_END", 24},
                                                   {"CANCEL_UPLOAD_AND_TRASH_END", 25},
                                                   {"EVICT_CACHED_CONTENT", 26},
                                                   {"UPDATE_BEGIN", 27},
                                                   {"UPDATE_END", 28},
                                                   {"MOVE_BEGIN", 29},
                                                   {"MOVE_END", 30},
                                                   {"MOVE_SUCCESS", 31},
                                                   {"CREATE_SHORTCUT_BEGIN", 32},
                                                   {"CREATE_SHORTCUT_END", 33},
                                                   {"CREATE_SHORTCUT_SUCCESS", 34}});
  ExpectFields(ItemEvent::descriptor(),
               {
                   {1, "state", "ombrel.ItemEvent.State", "required"},
                   {2, "stable_id", "int64", "optional"},
                   {3, "status", "plenko.ds.Status", "optional"},
                   {4, "download_reason", "ombrel.FetchContentMode", "optional"},
                   {5, "bytes_transferred", "int64", "optional"},
                   {6, "bytes_to_transfer", "int64", "optional"},
                   {7, "title", "string", "optional"},
                   {8, "old_title", "string", "optional"},
                   {9, "group_id", "int64", "optional"},
                   {10, "content_cache_id", "int64", "optional"},
                   {11, "thumbnail_cache_id", "int64", "optional"},
                   {13, "initial_upload", "bool", "optional"},
               });
  ExpectReservedNumbers(ItemEvent::descriptor(), {12});
  ExpectFields(SyncEngineActivityNotification::descriptor(),
               {
                   {1, "state", "ombrel.SyncEngineActivityState", "optional"},
                   {2, "event", "ombrel.ItemEvent", "optional"},
                   {3, "operation_modification", "ombrel.OperationModificationEvent", "repeated"},
               });
  ExpectFields(RegisterActivityObserverRequest::descriptor(), {});
  ExpectFields(RegisterActivityObserverResponse::descriptor(),
               {
                   {1, "status", "plenko.ds.Status", "optional"},
                   {2, "handle", "int64", "optional"},
               });
}

TEST(SyncEngineActivityStateTest, FreshStateReadsNotYetKnownValues) {
  const SyncEngineActivityState state;
  EXPECT_EQ(state.operation_queue_size(), -1);
  EXPECT_EQ(state.operation_queue_unique_size(), -1);
  EXPECT_EQ(state.largest_local_change_id(), -1);
  EXPECT_EQ(state.active_downloads() + state.active_uploads() + state.all_downloads(), 0);
  EXPECT_FALSE(state.doing_backfill() || state.change_ids_up_to_date() || state.fetching_changes());
  EXPECT_EQ(state.SerializePartialAsString(), "");

  const OperationModificationEvent report;
  EXPECT_TRUE(report.user_requested());
  EXPECT_EQ(report.failed_status(), plenko::ds::SUCCESS);
}

TEST(SyncEngineActivityStateTest, EventStateIsRequiredAlsoInsideANotification) {
  LogCapture quiet;
  // state 35 is not declared: it becomes an unknown field and the required state is missing.
  ItemEvent event;
  EXPECT_FALSE(event.ParseFromString(Bytes({0x08, 0x23, 0x10, 0x07})));
  ASSERT_TRUE(event.ParsePartialFromString(Bytes({0x08, 0x23, 0x10, 0x07})));
  EXPECT_FALSE(event.has_state());
  EXPECT_EQ(event.stable_id(), 7);

  // download_reason 5 is not declared either, but the event still parses.
  ASSERT_TRUE(event.ParseFromString(Bytes({0x08, 0x06, 0x20, 0x05})));
  EXPECT_EQ(event.state(), ItemEvent::DOWNLOAD_QUEUED);
  EXPECT_FALSE(event.has_download_reason());

  // A notification holding an event without state does not parse.
  SyncEngineActivityNotification notification;
  EXPECT_FALSE(notification.ParseFromString(Bytes({0x12, 0x02, 0x10, 0x07})));
  ASSERT_TRUE(notification.ParseFromString(Bytes({0x12, 0x04, 0x08, 0x01, 0x10, 0x07})));
  EXPECT_EQ(notification.event().state(), ItemEvent::CONTENT_UPLOAD_QUEUED);
}

TEST(SyncEngineActivityStateTest, ItemEventWireForm) {
  ItemEvent event;
  event.set_state(ItemEvent::RENAME_BEGIN);
  event.set_stable_id(300);
  event.set_title("b");
  event.set_old_title("a");
  event.set_initial_upload(true);
  EXPECT_EQ(Hex(event.SerializePartialAsString()),
            "08 13 10 AC 02 3A 01 62 42 01 61 68 01");
}

}  // namespace
}  // namespace ombrel

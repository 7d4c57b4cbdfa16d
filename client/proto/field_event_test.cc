#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/proto/field_event.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

// The names are span names in trace records: every one is an output format.
TEST(FieldEventTest, NamesAndNumbersAreTheTraceFormat) {
  plenko::ds::schema_testing::ExpectEnumValues(FieldEvent_descriptor(),
                                           {{"UNKNOWN_FIELD_EVENT", 0},
                                            {"TIRSA_FILES_GET", 2},
                                            {"TIRSA_FILES_UPDATE", 3},
                                            {"TIRSA_FILES_INSERT", 4},
                                            {"TIRSA_FILES_COPY", 5},
                                            {"TIRSA_FILES_REMOVE", 6},
                                            {"TIRSA_FILES_DELETE", 7},
                                            {"TIRSA_FILES_GENERATEID", 8},
                                            {"TIRSA_FILES_LIST", 9},
                                            {"TIRSA_CHANGES_GET_LARGEST_ID", 10},
                                            {"TIRSA_CHANGES_LIST", 11},
                                            {"TIRSA_REVISIONS_GET", 12},
                                            {"TIRSA_REVISIONS_UPDATE", 13},
                                            {"TIRSA_REVISIONS_LIST", 14},
                                            {"TIRSA_GET_ROOT_ID", 15},
                                            {"TIRSA_BATCH_REQUEST", 16},
                                            {"TIRSA_FILES_GENERATEIDS", 17},
                                            {"TOTAL_SYNC_TIME", 18},
                                            {"TIRSA_SETTINGS_LIST", 19},
                                            {"TIRSA_TEAM_PLENKOS_LIST", 20},
                                            {"TIRSA_TEAM_PLENKO_GET", 21},
                                            {"INITIALIZE_COMPLETE", 22},
                                            {"CONTENT_READ_CACHE_HIT", 23},
                                            {"CONTENT_READ_CACHE_MISS", 24},
                                            {"DATABASE_CORRUPTION", 25},
                                            {"TIRSA_OUT_OF_ORDER_BATCH_RESPONSES", 26},
                                            {"BACKFILL_DOWNLOAD_TIME", 27},
                                            {"CONTENT_CACHE_DATABASE_CORRUPTION", 28},
                                            {"DATABASE_CORRUPTION_RECOVERY_DROP_INDEXES", 29},
                                            {"SQLITE_IO_ERROR", 30},
                                            {"METADATA_DATABASE_CORRUPTION", 31},
                                            {"PREFETCHED_EXISTING_CLOUD_ID", 32},
                                            {"CHANGE_LOG_FETCH_TIME", 33},
                                            {"LIST_CHANGES_REQUEST", 34},
                                            {"LIST_CHANGES_REQUEST_TEAM_PLENKO", 35},
                                            {"TIRSA_WORKSPACES_LIST", 36},
                                            {"TIRSA_WORKSPACES_UPDATE", 37},
                                            {"TIRSA_WORKSPACES_INSERT", 38},
                                            {"TIRSA_WORKSPACES_DELETE", 39},
                                            {"TIRSA_WORKSPACES_GET", 40},
                                            {"PROXY_FOR_URL_RESOLUTION", 41},
                                            {"TIRSA_APPROVALS_LIST", 42},
                                            {"TIRSA_APPROVALS_GET", 43},
                                            {"TIRSA_APPROVAL_EVENTS_LIST", 44},
                                            {"TIRSA_APPROVALS_INSERT", 45},
                                            {"TIRSA_APPROVALS_CANCEL", 46},
                                            {"TIRSA_APPROVALS_COMMENT", 47},
                                            {"TIRSA_APPROVALS_APPROVE", 48},
                                            {"TIRSA_APPROVALS_DECLINE", 49},
                                            {"TIRSA_APPROVALS_RECORD_DECISION", 50},
                                            {"TIRSA_APPROVALS_SET_DUE_TIME", 51},
                                            {"TIRSA_APPROVALS_CHANGE_REVIEWERS", 52}});
}

TEST(FieldEventTest, NumberWithoutValueHasTheEmptyName) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, ""}, {2, "TIRSA_FILES_GET"}, {52, "TIRSA_APPROVALS_CHANGE_REVIEWERS"}, {53, ""}};
  for (const auto& [number, name] : cases) {
    EXPECT_EQ(FieldEvent_Name(static_cast<FieldEvent>(number)), name) << number;
  }
  EXPECT_FALSE(FieldEvent_IsValid(1));
}

}  // namespace
}  // namespace ombrel

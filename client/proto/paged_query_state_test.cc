#include "client/proto/paged_query_state.pb.h"

#include <gtest/gtest.h>

#include <string>

#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::Hex;

// The records travel inside continuation tokens held by callers, so a token written by one version
// must read back in the next: the numbers are a wire format.
TEST(PagedQueryStateTest, SchemaContract) {
  ExpectFields(OmbrelQueryState::descriptor(),
               {
                   {1, "query", "plenko.ds.ItemQueryRequest", "optional"},
                   {2, "query_options", "plenko.ds.QueryOptions", "optional"},
                   {3, "item_id_cache", "string", "repeated"},
                   {4, "current_store", "plenko.ds.StoreType", "optional", "NONE"},
                   {5, "store_to_use", "plenko.ds.StoreType", "optional", "LOCAL_STORE"},
                   {6, "most_recent_token", "bytes", "optional"},
                   {7, "data_store_query_complete", "bool", "optional", "false"},
                   {8, "response_status", "plenko.ds.Status", "optional", "QUERY_PAGE_ERROR"},
                   {9, "starting_reset_counter", "int64", "optional", "0"},
               });
  ExpectFields(CloudQueryState::descriptor(),
               {
                   {1, "query", "plenko.ds.ItemQueryRequest", "optional"},
                   {2, "max_page_size", "int32", "optional", "0"},
                   {3, "page_size", "int32", "optional", "0"},
                   {4, "is_done", "bool", "optional", "false"},
                   {5, "next_page_token", "string", "optional"},
               });
  ExpectFields(SqliteQueryState::descriptor(),
               {
                   {1, "query", "plenko.ds.ItemQueryRequest", "optional"},
                   {2, "page_size", "int64", "optional", "0"},
                   {3, "item_count", "int64", "optional", "0"},
                   {4, "status", "plenko.ds.Status", "optional"},
                   {5, "use_id_sort", "bool", "optional", "false"},
                   {6, "offset_item", "plenko.ds.Item", "optional"},
                   {7, "query_limit", "int32", "optional", "0"},
                   {8, "query_completed", "bool", "optional", "false"},
               });
}

TEST(PagedQueryStateTest, DefaultsAndEmptyWireForm) {
  const OmbrelQueryState handler;
  EXPECT_EQ(handler.current_store(), plenko::ds::NONE);
  EXPECT_EQ(handler.store_to_use(), plenko::ds::LOCAL_STORE);
  EXPECT_EQ(handler.response_status(), plenko::ds::QUERY_PAGE_ERROR);
  EXPECT_EQ(handler.SerializePartialAsString(), "");

  const SqliteQueryState local;
  EXPECT_EQ(local.status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(local.has_status());
}

TEST(PagedQueryStateTest, SqliteStateWireFormWithOffsetItem) {
  SqliteQueryState state;
  state.set_page_size(20);
  state.set_item_count(40);
  state.set_status(plenko::ds::SUCCESS);
  state.set_use_id_sort(true);
  state.mutable_offset_item()->set_id("x");
  EXPECT_EQ(Hex(state.SerializePartialAsString()), "10 14 18 28 20 01 28 01 32 03 0A 01 78");

  // An offset item without its required id leaves the record uninitialised.
  state.mutable_offset_item()->clear_id();
  EXPECT_FALSE(state.IsInitialized());
}

TEST(PagedQueryStateTest, UndeclaredStoreAndStatusNumbersStayUnknown) {
  // current_store 3, response_status 0, store_to_use 2.
  OmbrelQueryState state;
  ASSERT_TRUE(state.ParseFromString(Bytes({0x20, 0x03, 0x40, 0x00, 0x28, 0x02})));
  EXPECT_FALSE(state.has_current_store());
  EXPECT_FALSE(state.has_response_status());
  EXPECT_EQ(state.store_to_use(), plenko::ds::CLOUD_STORE);
  EXPECT_EQ(state.response_status(), plenko::ds::QUERY_PAGE_ERROR);
}

}  // namespace
}  // namespace ombrel

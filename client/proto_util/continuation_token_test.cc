#include "client/proto_util/continuation_token.h"

#include <gtest/gtest.h>

#include <string>

#include "client/proto_util/web_safe_base64.h"

namespace ombrel {
namespace {

SqliteQueryState FullPageState() {
  SqliteQueryState state;
  state.mutable_query()->set_limit(50);
  state.set_page_size(20);
  state.set_item_count(40);
  state.set_status(plenko::ds::SUCCESS);
  state.set_use_id_sort(true);
  state.mutable_offset_item()->set_id("item-40");
  state.mutable_offset_item()->set_title("");
  state.set_query_limit(100);
  return state;
}

OmbrelQueryState HandlerState() {
  OmbrelQueryState state;
  state.mutable_query()->set_limit(50);
  state.mutable_query_options()->set_page_size(25);
  state.add_item_id_cache("a");
  state.add_item_id_cache("b");
  state.set_current_store(plenko::ds::LOCAL_STORE);
  state.set_most_recent_token(EncodeContinuationToken(FullPageState()));
  state.set_response_status(plenko::ds::SUCCESS);
  state.set_starting_reset_counter(3);
  return state;
}

CloudQueryState CloudState() {
  CloudQueryState state;
  state.mutable_query()->set_limit(50);
  state.set_max_page_size(1000);
  state.set_page_size(500);
  state.set_next_page_token("service~token/+=");
  return state;
}

template <typename Record>
void ExpectRoundTrip(const Record& original) {
  const std::string token = EncodeContinuationToken(original);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(token.find_first_of("=+/"), std::string::npos) << token;

  Record read;
  ASSERT_EQ(DecodeContinuationToken(token, &read), plenko::ds::SUCCESS);
  EXPECT_EQ(read.SerializePartialAsString(), original.SerializePartialAsString());

  // The same token padded to a multiple of four characters reads the same.
  std::string padded = token;
  while (padded.size() % 4 != 0) padded.push_back('=');
  Record read_padded;
  ASSERT_EQ(DecodeContinuationToken(padded, &read_padded), plenko::ds::SUCCESS);
  EXPECT_EQ(read_padded.SerializePartialAsString(), original.SerializePartialAsString());
}

TEST(ContinuationTokenTest, EachRecordRoundTrips) {
  {
    SCOPED_TRACE("handler");
    ExpectRoundTrip(HandlerState());
  }
  {
    SCOPED_TRACE("cloud");
    ExpectRoundTrip(CloudState());
  }
  {
    SCOPED_TRACE("sqlite");
    ExpectRoundTrip(FullPageState());
  }
}

TEST(ContinuationTokenTest, TokenIsTheUnpaddedBase64OfTheRecord) {
  SqliteQueryState state;
  state.set_page_size(20);
  // 10 14 in web-safe base64.
  EXPECT_EQ(EncodeContinuationToken(state), "EBQ");

  // A handler record with only defaults writes no bytes, so its token is empty.
  EXPECT_EQ(EncodeContinuationToken(OmbrelQueryState()), "");
}

TEST(ContinuationTokenTest, RefusesTokensThatAreNotARecordAndClearsTheOutput) {
  const std::string valid = EncodeContinuationToken(FullPageState());
  const std::string not_a_message = WebSafeBase64Encode("\xFF\xFF\xFF");
  // offset_item without its required id.
  SqliteQueryState missing_item_id = FullPageState();
  missing_item_id.mutable_offset_item()->clear_id();
  const std::string uninitialised = EncodeContinuationToken(missing_item_id);

  struct Case {
    const char* name;
    std::string token;
  };
  const Case cases[] = {
      {"one character", "E"},
      {"outside the alphabet", valid.substr(0, 4) + "!" + valid.substr(5)},
      {"standard alphabet", "EB+Q"},
      {"whitespace inside", valid.substr(0, 4) + " " + valid.substr(4)},
      {"trailing line break", valid + "\n"},
      {"non-canonical last character", "EBR"},
      {"bytes that do not parse", not_a_message},
      {"truncated record", valid.substr(0, valid.size() - 8)},
      {"required field of the offset item unset", uninitialised},
      {"too long", std::string(kMaxContinuationTokenLength + 4, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteQueryState state = FullPageState();
    EXPECT_EQ(DecodeContinuationToken(c.token, &state), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(state.SerializePartialAsString(), "");
  }
  EXPECT_STREQ(kInvalidContinuationTokenMessage, "Invalid continuation token.");
}

// A page size below 1 cannot come from the library; paging with it would never advance.
TEST(ContinuationTokenTest, RefusesRecordsWhosePageSizeIsBelowOne) {
  for (const int64_t page_size : {int64_t{0}, int64_t{-1}, int64_t{-1000}}) {
    SCOPED_TRACE(page_size);
    SqliteQueryState local = FullPageState();
    local.set_page_size(page_size);
    SqliteQueryState read_local;
    EXPECT_EQ(DecodeContinuationToken(EncodeContinuationToken(local), &read_local),
              plenko::ds::INVALID_ARGUMENT);

    CloudQueryState cloud = CloudState();
    cloud.set_page_size(static_cast<int32_t>(page_size));
    CloudQueryState read_cloud;
    EXPECT_EQ(DecodeContinuationToken(EncodeContinuationToken(cloud), &read_cloud),
              plenko::ds::INVALID_ARGUMENT);

    OmbrelQueryState handler = HandlerState();
    handler.mutable_query_options()->set_page_size(static_cast<int32_t>(page_size));
    OmbrelQueryState read_handler;
    EXPECT_EQ(DecodeContinuationToken(EncodeContinuationToken(handler), &read_handler),
              plenko::ds::INVALID_ARGUMENT);
  }

  // The stores' records declare no page size of their own: an unset one is 0 and refused.
  SqliteQueryState no_page_size = FullPageState();
  no_page_size.clear_page_size();
  SqliteQueryState read;
  EXPECT_EQ(DecodeContinuationToken(EncodeContinuationToken(no_page_size), &read),
            plenko::ds::INVALID_ARGUMENT);

  // The handler's options read their default page size when unset.
  OmbrelQueryState default_options = HandlerState();
  default_options.mutable_query_options()->clear_page_size();
  OmbrelQueryState read_handler;
  EXPECT_EQ(DecodeContinuationToken(EncodeContinuationToken(default_options), &read_handler),
            plenko::ds::SUCCESS);
  EXPECT_EQ(read_handler.query_options().page_size(), 1000);
}

TEST(ContinuationTokenTest, AFinishedListingStillDecodesForItsStoreToAnswer) {
  CloudQueryState done = CloudState();
  done.set_is_done(true);
  done.clear_next_page_token();
  CloudQueryState read;
  ASSERT_EQ(DecodeContinuationToken(EncodeContinuationToken(done), &read), plenko::ds::SUCCESS);
  EXPECT_TRUE(read.is_done());
}

TEST(ContinuationTokenTest, EncodingIsStableForEqualRecords) {
  EXPECT_EQ(EncodeContinuationToken(HandlerState()), EncodeContinuationToken(HandlerState()));
  // A record read back from its token writes the same token.
  OmbrelQueryState read;
  ASSERT_EQ(DecodeContinuationToken(EncodeContinuationToken(HandlerState()), &read),
            plenko::ds::SUCCESS);
  EXPECT_EQ(EncodeContinuationToken(read), EncodeContinuationToken(HandlerState()));
}

}  // namespace
}  // namespace ombrel

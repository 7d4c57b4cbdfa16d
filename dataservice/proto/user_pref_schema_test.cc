// Contract and wire tests of the user-preference schema. The metadata store keeps UserPrefList
// serialized ("account_settings"), so its bytes are a stored format.

#include <string>

#include <gtest/gtest.h>

#include "dataservice/proto/schema_contract_testing.h"
#include "dataservice/proto/user_pref.pb.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::ExpectContracts;
using schema_testing::FromHex;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(UserPrefSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*UserPref::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/dataservice_request_descriptor.proto
import dataservice/proto/status.proto
messages: UserPref UserPrefList ListUserPrefsRequest ListUserPrefsResponse UpdateUserPrefRequest DeleteUserPrefRequest MutateUserPrefResponse
enums:
)");
  ExpectContracts({
      {UserPref::descriptor(),
       R"(enum Namespace: EXPLORER=1 GENERAL=3 PLENKO_BE=4 PLENKO=2 MERROWIN=5 SLACK=6 PLENKO_BE_EX=7 FEATURE_SWITCH=8 PLENKO_SHARING=9 BROVAK=10
1 key optional plenko.ds.UserPref.Key
2 value optional string
)"},
      {UserPref_Key::descriptor(),
       R"(1 namespace optional plenko.ds.UserPref.Namespace
2 keyname optional string
)"},
      {UserPrefList::descriptor(),
       R"(1 pref repeated plenko.ds.UserPref
2 synced_namespace repeated plenko.ds.UserPref.Namespace
)"},
      {ListUserPrefsRequest::descriptor(),
       R"(1 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
2 skip_localstore optional bool =false
)"},
      {ListUserPrefsResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 error_message optional string
3 pref repeated plenko.ds.UserPref
4 user_preferences optional plenko.ds.UserPrefList
)"},
      {UpdateUserPrefRequest::descriptor(),
       R"(1 pref optional plenko.ds.UserPref
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {DeleteUserPrefRequest::descriptor(),
       R"(1 key optional plenko.ds.UserPref.Key
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {MutateUserPrefResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 error_message optional string
3 pref optional plenko.ds.UserPref
4 key optional plenko.ds.UserPref.Key
)"},
  });
}

TEST(UserPrefSchemaTest, NamespaceHasNoZeroAndValidNumbersAreOneToTen) {
  UserPref_Key key;
  EXPECT_EQ(key.namespace_(), UserPref::EXPLORER);
  EXPECT_FALSE(key.has_namespace_());
  key.set_namespace_(UserPref::BROVAK);
  key.Clear();
  EXPECT_EQ(key.namespace_(), UserPref::EXPLORER);
  for (int n = -1; n <= 12; ++n) EXPECT_EQ(UserPref_Namespace_IsValid(n), n >= 1 && n <= 10) << n;

  ASSERT_TRUE(ParseHex("08 0B 12 01 6B", &key));
  EXPECT_FALSE(key.has_namespace_());
  EXPECT_EQ(WireHex(key), "12 01 6B 08 0B");
}

TEST(UserPrefSchemaTest, StoredListBytes) {
  UserPrefList list;
  EXPECT_EQ(WireHex(list), "");
  list.add_synced_namespace(UserPref::EXPLORER);
  list.add_synced_namespace(UserPref::BROVAK);
  EXPECT_EQ(WireHex(list), "10 01 10 0A");

  UserPrefList packed;
  ASSERT_TRUE(ParseHex("12 02 01 0A", &packed));
  EXPECT_EQ(WireHex(packed), "10 01 10 0A");

  // An undeclared namespace inside a packed run is kept aside, the others keep their order.
  UserPrefList mixed;
  ASSERT_TRUE(ParseHex("12 02 0B 01", &mixed));
  ASSERT_EQ(mixed.synced_namespace_size(), 1);
  EXPECT_EQ(mixed.synced_namespace(0), UserPref::EXPLORER);
  EXPECT_EQ(WireHex(mixed), "10 01 10 0B");

  // A feature switch as the cloud stores fill it: key before value.
  UserPref* pref = list.add_pref();
  pref->mutable_key()->set_namespace_(UserPref::PLENKO_BE);
  pref->mutable_key()->set_keyname("canUseFsPresence");
  pref->set_value("true");
  EXPECT_EQ(WireHex(*pref),
            "0A 14 08 04 12 10 63 61 6E 55 73 65 46 73 50 72 65 73 65 6E 63 65"
            " 12 04 74 72 75 65");
  UserPrefList reread;
  ASSERT_TRUE(reread.ParseFromString(list.SerializePartialAsString()));
  EXPECT_EQ(reread.pref(0).key().keyname(), "canUseFsPresence");
  EXPECT_EQ(WireHex(reread), WireHex(list));
}

TEST(UserPrefSchemaTest, RequestAndResponses) {
  ListUserPrefsRequest request;
  EXPECT_FALSE(request.skip_localstore());
  EXPECT_FALSE(request.has_skip_localstore());
  request.set_skip_localstore(false);
  EXPECT_EQ(WireHex(request), "10 00");

  ListUserPrefsResponse response;
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_FALSE(response.IsInitialized());
  EXPECT_FALSE(ListUserPrefsResponse().ParseFromString(FromHex("12 01 65")));
  response.set_status(SUCCESS);
  EXPECT_EQ(WireHex(response), "08 01");

  MutateUserPrefResponse mutate;
  EXPECT_FALSE(mutate.ParseFromString(FromHex("08 00")));
  ASSERT_TRUE(ParseHex("08 00", &mutate));
  EXPECT_FALSE(mutate.has_status());
  EXPECT_EQ(WireHex(mutate), "08 00");
}

}  // namespace
}  // namespace plenko::ds

// Contract and wire tests of the account schema. The local store keeps Account serialized, so its
// bytes are a stored format; the golden bytes below must never change.

#include <string>

#include <gtest/gtest.h>

#include "apps/jspb/jspb.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/schema_contract_testing.h"
#include "frameworks/client/data/data_annotation.pb.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::ExpectContracts;
using schema_testing::ExpectRoundTrips;
using schema_testing::Hex;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(AccountSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*UserAccountRequest::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/dataservice_request_descriptor.proto
import dataservice/proto/permission.proto
import dataservice/proto/status.proto
import dataservice/proto/user_pref.proto
import frameworks/client/data/data_annotation.proto
import google/protobuf/timestamp.proto
import apps/jspb/jspb.proto
messages: UserAccountRequest UserAccountResponse Account UserMetadata
enums:
)");
  ExpectContracts({
      {UserAccountRequest::descriptor(),
       R"(1 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
2 skip_localstore optional bool =false
3 cached_only optional bool =false
4 fields optional string
)"},
      {UserAccountResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 account optional plenko.ds.Account
3 error_message optional string
4 largest_change_id optional int64
)"},
      {Account::descriptor(),
       R"(1 user optional plenko.ds.Permission
2 DEPRECATED_pref repeated plenko.ds.UserPref deprecated
3 metadata optional plenko.ds.UserMetadata
4 last_updated_sec optional int64
)"},
      {UserMetadata::descriptor(),
       R"(enum QuotaType: LIMITED=1 UNLIMITED=2 POOLED=3
1 quota optional plenko.ds.UserMetadata.Quota
2 root_folder_id optional string
3 domain_sharing_policy optional string
4 import_format repeated plenko.ds.UserMetadata.ImportFormat
5 export_format repeated plenko.ds.UserMetadata.ExportFormat
6 max_upload_size repeated plenko.ds.UserMetadata.MaxUploadSize
7 additional_role_info repeated plenko.ds.UserMetadata.AdditionalRoleInfo
8 orvelsuite_subscription_info optional plenko.ds.UserMetadata.OrvelSuiteSubscriptionInfo
9 team_dashboard_capabilities optional plenko.ds.UserMetadata.TeamDashboardCapabilities
)"},
      {UserMetadata_ServiceUsage::descriptor(),
       R"(enum ServiceKey: UNKNOWN=0 PLENKO=1 POSTREL=2 LUMBRA=3 FAMILY=4 POOLED_STORAGE=5
1 service_id optional int64
2 bytes_used optional int64
3 service_key optional plenko.ds.UserMetadata.ServiceUsage.ServiceKey
)"},
      {UserMetadata_Quota::descriptor(),
       R"(enum UsageState: UNKNOWN=0 NORMAL=1 ABOVE_NORMAL=2 WELL_ABOVE_NORMAL=3 ALMOST_FULL=4 NEARLY_FULL=5 FULL=6
1 quota_bytes_total optional int64 deprecated
2 quota_bytes_used optional int64 deprecated
3 quota_bytes_used_aggregate optional int64 deprecated
4 quota_bytes_used_in_trash optional int64 deprecated
5 service_usage repeated plenko.ds.UserMetadata.ServiceUsage
6 quota_type optional plenko.ds.UserMetadata.QuotaType
7 bytes_limit optional int64
8 bytes_remaining optional int64
9 bytes_used_by_user optional int64
10 bytes_used_by_all_services optional int64
11 bytes_used_in_plenko_trash_by_user optional int64
12 grace_period_info optional plenko.ds.UserMetadata.Quota.GracePeriodInfo
13 usage_state optional plenko.ds.UserMetadata.Quota.UsageState
)"},
      {UserMetadata_Quota_GracePeriodInfo::descriptor(),
       R"(1 end_timestamp optional google.protobuf.Timestamp
2 additional_quota_bytes optional int64
)"},
      {UserMetadata_ImportFormat::descriptor(),
       R"(1 source optional string
2 target repeated string
)"},
      {UserMetadata_ExportFormat::descriptor(),
       R"(1 source optional string
2 target repeated string
)"},
      {UserMetadata_MaxUploadSize::descriptor(),
       R"(1 type optional string
2 size optional int64
)"},
      {UserMetadata_AdditionalRoleInfoSet::descriptor(),
       R"(1 primary_role optional string
2 additional_role repeated string
)"},
      {UserMetadata_AdditionalRoleInfo::descriptor(),
       R"(1 type optional string
2 additional_role_info_set repeated plenko.ds.UserMetadata.AdditionalRoleInfoSet
)"},
      {UserMetadata_OrvelSuiteSubscriptionInfo::descriptor(),
       R"(enum Status: UNKNOWN=0 IS_IN_TRIAL=1 HAS_PAID_CONTRACT=2 NO_SUBSCRIPTION=3 TRIAL_EXPIRED=4
1 status optional plenko.ds.UserMetadata.OrvelSuiteSubscriptionInfo.Status
2 trial_millis_remaining optional int64
3 trial_end_time_millis optional int64
)"},
      {UserMetadata_TeamDashboardCapabilities::descriptor(),
       R"(1 can_administer_team optional bool
2 can_manage_invites optional bool
)"},
  });
}

// Only the three account-wide option holders carry the two message options.
TEST(AccountSchemaTest, GenerateXidAndInjectableOnlyOnTheirMessages) {
  const google::protobuf::Descriptor* annotated[] = {UserMetadata_Quota::descriptor(),
                                                     UserMetadata_OrvelSuiteSubscriptionInfo::descriptor(),
                                                     UserMetadata_TeamDashboardCapabilities::descriptor()};
  for (const auto* d : annotated) {
    SCOPED_TRACE(d->full_name());
    EXPECT_TRUE(d->options().GetExtension(jspb::generate_xid));
    EXPECT_TRUE(d->options().GetExtension(frameworks::client::data::injectable));
  }
  const google::protobuf::Descriptor* plain[] = {Account::descriptor(), UserMetadata::descriptor(),
                                                 UserAccountRequest::descriptor()};
  for (const auto* d : plain) {
    SCOPED_TRACE(d->full_name());
    EXPECT_FALSE(d->options().HasExtension(jspb::generate_xid));
    EXPECT_FALSE(d->options().HasExtension(frameworks::client::data::injectable));
  }
}

TEST(AccountSchemaTest, DefaultsOfEnumerationsWithoutZeroAndAfterClear) {
  UserAccountResponse response;
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_FALSE(response.has_status());
  EXPECT_FALSE(response.IsInitialized());
  response.set_status(PERMISSION_DENIED);
  response.Clear();
  EXPECT_EQ(response.status(), SUCCESS);

  UserMetadata_Quota quota;
  quota.set_quota_type(UserMetadata::UNLIMITED);
  quota.set_usage_state(UserMetadata_Quota::FULL);
  quota.set_bytes_limit(5);
  quota.Clear();
  EXPECT_EQ(quota.quota_type(), UserMetadata::LIMITED);
  EXPECT_EQ(quota.usage_state(), UserMetadata_Quota::UNKNOWN);
  EXPECT_EQ(quota.bytes_limit(), 0);
  EXPECT_FALSE(quota.has_grace_period_info());
  EXPECT_EQ(WireHex(quota), "");
}

// The account as the local store writes it, deprecated preference and quota fields included.
constexpr char kStoredAccount[] =
    "12 0A 0A 05 08 08 12 01 6B 12 01 76"                    // DEPRECATED_pref
    " 1A 0D 0A 08 08 E8 07 18 F4 03 30 02 12 01 72"          // metadata: quota, root_folder_id
    " 20 01";                                                // last_updated_sec

// The quota byte counts and the preference list are deprecated yet stored and read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(AccountSchemaTest, StoredAccountBytes) {
  Account account;
  UserPref* pref = account.add_deprecated_pref();
  pref->mutable_key()->set_namespace_(UserPref::FEATURE_SWITCH);
  pref->mutable_key()->set_keyname("k");
  pref->set_value("v");
  UserMetadata_Quota* quota = account.mutable_metadata()->mutable_quota();
  quota->set_quota_bytes_total(1000);
  quota->set_quota_bytes_used_aggregate(500);
  quota->set_quota_type(UserMetadata::UNLIMITED);
  account.mutable_metadata()->set_root_folder_id("r");
  account.set_last_updated_sec(1);
  EXPECT_EQ(WireHex(account), kStoredAccount);

  Account parsed;
  ASSERT_TRUE(ParseHex(kStoredAccount, &parsed));
  EXPECT_EQ(parsed.deprecated_pref(0).key().namespace_(), UserPref::FEATURE_SWITCH);
  EXPECT_EQ(parsed.metadata().quota().quota_bytes_total(), 1000);
  EXPECT_EQ(WireHex(parsed), kStoredAccount);
}
#pragma GCC diagnostic pop

TEST(AccountSchemaTest, ResponseWithoutStatusIsUninitializedButPartiallyParsable) {
  // error_message "e", largest_change_id 7, no status.
  const std::string bytes = schema_testing::FromHex("1A 01 65 20 07");
  UserAccountResponse whole;
  EXPECT_FALSE(whole.ParseFromString(bytes));
  UserAccountResponse partial;
  ASSERT_TRUE(partial.ParsePartialFromString(bytes));
  EXPECT_FALSE(partial.IsInitialized());
  EXPECT_EQ(partial.error_message(), "e");
  EXPECT_EQ(partial.largest_change_id(), 7);

  // An account without anything set never makes the response uninitialized.
  partial.set_status(SUCCESS);
  partial.mutable_account();
  EXPECT_TRUE(partial.IsInitialized());
  EXPECT_EQ(WireHex(partial), "08 01 12 00 1A 01 65 20 07");
}

// Numbers outside an enumeration's declared set stay unknown under the field's number, leave the
// field unset, and are written back after the known fields.
TEST(AccountSchemaTest, UndeclaredEnumerationNumbersStayUnknown) {
  UserAccountResponse response;
  UserMetadata_Quota quota_zero;
  UserMetadata_Quota quota_four;
  UserMetadata_Quota usage;
  UserMetadata_ServiceUsage usage_key;
  UserMetadata_OrvelSuiteSubscriptionInfo subscription;
  ExpectRoundTrips({
      {"status 0", &response, "08 00 1A 01 65", "1A 01 65 08 00"},
      {"quota_type 0", &quota_zero, "30 00 38 05", "38 05 30 00"},
      {"quota_type 4", &quota_four, "30 04", "30 04"},
      {"usage_state 7", &usage, "68 07", "68 07"},
      {"service_key 6", &usage_key, "18 06", "18 06"},
      {"subscription status 5", &subscription, "08 05", "08 05"},
  });
  EXPECT_FALSE(response.has_status());
  EXPECT_FALSE(response.IsInitialized());
  EXPECT_FALSE(quota_zero.has_quota_type());
  EXPECT_EQ(quota_zero.quota_type(), UserMetadata::LIMITED);
  EXPECT_FALSE(usage.has_usage_state());
  EXPECT_FALSE(usage_key.has_service_key());
  EXPECT_FALSE(subscription.has_status());
}

TEST(AccountSchemaTest, EnumerationValidityChecks) {
  EXPECT_FALSE(UserMetadata_QuotaType_IsValid(0));
  EXPECT_TRUE(UserMetadata_QuotaType_IsValid(3));
  EXPECT_FALSE(UserMetadata_QuotaType_IsValid(4));
  EXPECT_TRUE(UserMetadata_ServiceUsage_ServiceKey_IsValid(5));
  EXPECT_FALSE(UserMetadata_ServiceUsage_ServiceKey_IsValid(6));
  EXPECT_TRUE(UserMetadata_Quota_UsageState_IsValid(6));
  EXPECT_FALSE(UserMetadata_Quota_UsageState_IsValid(7));
  EXPECT_TRUE(UserMetadata_OrvelSuiteSubscriptionInfo_Status_IsValid(4));
  EXPECT_FALSE(UserMetadata_OrvelSuiteSubscriptionInfo_Status_IsValid(-1));
}

}  // namespace
}  // namespace plenko::ds

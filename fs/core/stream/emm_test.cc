// The device-management messages in the JSON form the service speaks: lowerCamelCase keys,
// unknown keys skipped, enumerations as numbers when printed and as names or numbers when parsed.

#include <string>

#include "fs/core/stream/emm.pb.h"
#include "fs/json/json_format.h"
#include "gtest/gtest.h"

namespace ombrel::fs::emm {
namespace {

class EmmJsonTest : public ::testing::Test {
 protected:
  JsonFormat format_{JsonFormat::kCamelCaseNames | JsonFormat::kIgnoreUnknownFields};
};

TEST_F(EmmJsonTest, DeviceManagementOptionSetIsTheServiceOne) {
  EXPECT_EQ(format_.options(), uint64_t{0x202000});
}

TEST_F(EmmJsonTest, RequestPrintsUnderRequestKeyInFieldOrderWithExplicitDefaults) {
  CreateOrUpdateDeviceRequestWrapper wrapper;
  CreateOrUpdateDeviceRequest& request = *wrapper.mutable_request();
  request.set_device_type(MAC);
  MobileDeviceInfo& info = *request.mutable_device_details()->mutable_user_device_info();
  info.set_service_id(MobileDeviceInfo::DESKTOP_MAC);
  info.set_device_id("");
  info.set_created_date(0);
  info.set_serial_number("C02X \"1\"");
  PlenkoDeskSpecificInfo& desk =
      *request.mutable_device_details()->mutable_plenko_desk_specific_info();
  desk.set_plenkofs_version("43.0.8.0");
  desk.set_auto_update_enabled(false);
  desk.set_cache_size_in_kbytes(int64_t{1} << 53);
  std::string out;
  ASSERT_TRUE(format_.PrintToString(wrapper, &out));
  EXPECT_EQ(out,
            R"({"request":{"deviceType":3,"deviceDetails":{"userDeviceInfo":{"serviceId":5,)"
            R"("deviceId":"","createdDate":0,"serialNumber":"C02X \"1\""},)"
            R"("plenkoDeskSpecificInfo":{"plenkofsVersion":"43.0.8.0","autoUpdateEnabled":false,)"
            R"("cacheSizeInKbytes":9007199254740992}}}})");

  desk.set_cache_size_in_kbytes((int64_t{1} << 53) + 1);
  out.clear();
  EXPECT_FALSE(format_.PrintToString(wrapper, &out));
}

TEST_F(EmmJsonTest, ComplianceAnswersReadAlikeWithSchemaOrCamelCaseKeys) {
  const char* const answers[] = {
      R"({"response":{"isDeviceAdheringToPolicies":false,"dmStatusCode":19,"lastSyncTime":"42",)"
      R"("extra":{"nested":[1]}}})",
      R"({"response":{"is_device_adhering_to_policies":false,)"
      R"("dm_status_code":"DEVICE_MANAGEMENT_NOT_COMPANY_OWNED","last_sync_time":42},"x":1})",
  };
  for (const char* text : answers) {
    GetDeviceComplianceStateResponseWrapper wrapper;
    ASSERT_TRUE(format_.ParseFromString(text, &wrapper)) << text;
    EXPECT_TRUE(wrapper.response().has_is_device_adhering_to_policies());
    EXPECT_EQ(wrapper.response().dm_status_code(),
              GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_NOT_COMPANY_OWNED);
    EXPECT_EQ(wrapper.response().last_sync_time(), 42);
  }
}

TEST_F(EmmJsonTest, UndeclaredOrQuotedNumericStatusCodesFailTheWholeAnswer) {
  for (const char* code : {"17", "18", "\"19\"", "\"DEVICE_MANAGEMENT_FROZEN\""}) {
    GetDeviceComplianceStateResponseWrapper wrapper;
    std::string text = std::string(R"({"response":{"dmStatusCode":)") + code + "}}";
    EXPECT_FALSE(format_.ParseFromString(text, &wrapper)) << text;
  }
}

TEST_F(EmmJsonTest, AnswersWithoutTheirWrapperKeyOrOptionalPartsStillParse) {
  GetDeviceComplianceStateResponseWrapper compliance;
  ASSERT_TRUE(format_.ParseFromString(R"({"isDeviceAdheringToPolicies":true})", &compliance));
  EXPECT_FALSE(compliance.has_response());
  EXPECT_FALSE(compliance.response().is_device_adhering_to_policies());
  EXPECT_EQ(compliance.response().dm_status_code(), GetDeviceComplianceStateResponse::UNKNOWN);

  ListDevicesResponseWrapper empty_list;
  ASSERT_TRUE(format_.ParseFromString(R"({"response":{"estimatedCount":"0"}})", &empty_list));
  EXPECT_EQ(empty_list.response().device_size(), 0);

  ListDevicesResponseWrapper list;
  ASSERT_TRUE(format_.ParseFromString(
      R"({"response":{"device":[{"userDeviceInfo":{"serviceId":"DESKTOP_MAC",)"
      R"("deviceResourceId":"r1"}},{"userDeviceInfo":{"deviceId":"d","serialNumber":"S"}}]}})",
      &list));
  ASSERT_EQ(list.response().device_size(), 2);
  EXPECT_FALSE(list.response().device(0).user_device_info().has_device_id());
  EXPECT_FALSE(list.IsInitialized()) << "required fields are not tested while parsing";
  EXPECT_EQ(list.response().device(0).user_device_info().device_resource_id(), "r1");
  EXPECT_EQ(list.response().device(1).user_device_info().serial_number(), "S");
}

}  // namespace
}  // namespace ombrel::fs::emm

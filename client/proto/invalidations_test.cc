#include <gtest/gtest.h>

#include <string>

#include "client/proto/invalidations.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::Hex;

// ZpmCredentials is stored whole in the account settings file.
TEST(InvalidationsTest, SchemaContract) {
  ExpectFields(ZpmCredentials::descriptor(), {
                                                 {1, "client_id", "string", "optional"},
                                                 {2, "security_token", "string", "optional"},
                                                 {3, "version_info", "string", "optional"},
                                             });
  ExpectFields(ZpmToken::descriptor(), {
                                           {1, "value", "string", "optional"},
                                           {2, "creation_time_ms", "int64", "optional"},
                                       });
  ExpectEnumValues(
      ZpmImplementationType_descriptor(),
      {{"UNKNOWN_ZPM_IMPLEMENTATION_TYPE", 0}, {"EBM_STREAM", 1}, {"EBM_CONNECTION", 2}});
}

TEST(InvalidationsTest, TokenWithOnlyValueWritesFieldOneAlone) {
  ZpmToken token;
  token.set_value("t");
  EXPECT_EQ(token.creation_time_ms(), 0);
  EXPECT_EQ(Hex(token.SerializePartialAsString()), "0A 01 74");
}

TEST(InvalidationsTest, StoredCredentialsReadBackWholeWithUnknownFields) {
  ZpmCredentials stored;
  stored.set_client_id("device-1");
  stored.set_security_token(Bytes({0x00, 0xFF, 0x41}));  // opaque bytes, no UTF-8 test
  stored.set_version_info("v9");
  // A field written by a later version of the settings file survives a read and rewrite.
  stored.mutable_unknown_fields()->AddVarint(7, 42);

  ZpmCredentials read;
  ASSERT_TRUE(read.ParsePartialFromString(stored.SerializePartialAsString()));
  EXPECT_EQ(read.client_id(), "device-1");
  EXPECT_EQ(read.security_token(), Bytes({0x00, 0xFF, 0x41}));
  EXPECT_EQ(read.version_info(), "v9");
  EXPECT_EQ(Hex(read.SerializePartialAsString()), Hex(stored.SerializePartialAsString()));
}

}  // namespace
}  // namespace ombrel

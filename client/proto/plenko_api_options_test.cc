#include <gtest/gtest.h>

#include <string>

#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::ExpectReservedNumbers;
using plenko::ds::schema_testing::Hex;

std::string Serialize(const PlenkoApiOptions& options) {
  return options.SerializePartialAsString();
}

TEST(PlenkoApiOptionsTest, SchemaContract) {
  ExpectFields(
      PlenkoApiOptions::descriptor(),
      {
          {2, "qa_server", "string", "optional", "https://qa.plenkoapis.com"},
          {3, "cacerts_path", "string", "optional"},
          {4, "user_agent", "string", "optional"},
          {5, "client_id", "string", "optional"},
          {6, "client_secret", "string", "optional"},
          {7, "redirect_uri", "string", "optional", "urn:ietf:wg:oauth:2.0:oob"},
          {8, "token_uri", "string", "optional", "https://accounts.plenko.com/o/oauth2/token"},
          {9, "auth_uri", "string", "optional", "https://accounts.plenko.com/o/oauth2/cl"},
          {10, "scopes", "string", "repeated"},
          {11, "proxy_config", "string", "optional"},
          {12, "OBSOLETE_proxy_port", "int32", "optional"},
          {13, "refresh_token", "string", "optional"},
          {15, "email", "string", "optional"},
          {18, "oauth_timeout_ms", "int64", "optional", "60000"},
          {19, "cloud_store_timeout_ms", "int64", "optional", "60000"},
          {23, "backend_instance", "ombrel.BackendInstance", "optional", "PROD"},
          {24, "num_prefetched_cloud_ids", "int32", "optional", "1000"},
          {26, "combra_trace_email", "string", "optional"},
          {27, "combra_trace_token", "string", "optional"},
          {28, "unsafe_network", "bool", "optional", "false"},
          {29, "combra_trace_regex", "string", "optional"},
          {31, "language_code", "string", "optional"},
          {32, "browser_auth_uri", "string", "optional",
           "https://accounts.plenko.com/o/oauth2/auth"},
          {33, "disable_crl_check", "bool", "optional", "false"},
          {34, "proxy_exceptions", "string", "optional"},
          {35, "inet_family", "ombrel.InetFamily", "optional", "ANY"},
          {36, "vispel_trace_regex", "string", "optional"},
          {37, "metadata_server_auth_uri", "string", "optional"},
          {38, "use_legacy_domain_permission_behavior", "bool", "optional", "true"},
          {39, "enforce_single_parent", "bool", "optional", "false"},
          {40, "custom_plenko_api_host", "string", "optional"},
          {41, "custom_plenko_api_root_path", "string", "optional"},
          {42, "user_id", "string", "optional"},
          {44, "functional_tests_dir_path", "string", "optional"},
      });
  ExpectReservedNumbers(PlenkoApiOptions::descriptor(), {1, 14, 16, 17, 20, 21, 22, 25, 30, 43});
  ExpectEnumValues(BackendInstance_descriptor(), {{"PROD", 0},
                                                  {"CORP", 1},
                                                  {"SCARY", 2},
                                                  {"SANDBOX_PROD", 3},
                                                  {"SANDBOX_CORP", 4},
                                                  {"SANDBOX_SCARY", 5},
                                                  {"QA", 6},
                                                  {"LOCAL", 7},
                                                  {"CUSTOM", 8}});
  ExpectEnumValues(InetFamily_descriptor(),
                   {{"NOT_SET", 0}, {"IPV4_ONLY", 1}, {"IPV6_ONLY", 2}, {"ANY", 3}});
}

TEST(PlenkoApiOptionsTest, DefaultAddressesAreHttpsWithTheirPaths) {
  const PlenkoApiOptions options;
  EXPECT_EQ(options.qa_server().rfind("https://", 0), 0u);
  for (const std::string* url :
       {&options.token_uri(), &options.auth_uri(), &options.browser_auth_uri()}) {
    EXPECT_EQ(url->rfind("https://", 0), 0u) << *url;
  }
  EXPECT_TRUE(options.token_uri().ends_with("/o/oauth2/token"));
  EXPECT_TRUE(options.auth_uri().ends_with("/o/oauth2/cl"));
  EXPECT_TRUE(options.browser_auth_uri().ends_with("/o/oauth2/auth"));
}

TEST(PlenkoApiOptionsTest, NewRecordReadsDefaultsAndWritesNothing) {
  const PlenkoApiOptions options;
  EXPECT_EQ(Serialize(options), "");
  EXPECT_EQ(options.backend_instance(), PROD);
  EXPECT_EQ(options.inet_family(), ANY);
  EXPECT_EQ(options.num_prefetched_cloud_ids(), 1000);
  EXPECT_EQ(options.oauth_timeout_ms(), 60000);
  EXPECT_EQ(options.cloud_store_timeout_ms(), 60000);
  EXPECT_TRUE(options.use_legacy_domain_permission_behavior());
  EXPECT_FALSE(options.has_use_legacy_domain_permission_behavior());
  EXPECT_EQ(options.redirect_uri(), "urn:ietf:wg:oauth:2.0:oob");
}

TEST(PlenkoApiOptionsTest, FieldSetToItsDefaultIsPresentAndWritten) {
  PlenkoApiOptions options;
  options.set_use_legacy_domain_permission_behavior(true);
  EXPECT_TRUE(options.has_use_legacy_domain_permission_behavior());
  EXPECT_EQ(Hex(Serialize(options)), "B0 02 01");
}

TEST(PlenkoApiOptionsTest, UnknownEnumNumberStaysUnsetAndIsWrittenBack) {
  struct Case {
    std::string wire;
    bool (PlenkoApiOptions::*has)() const;
  };
  const Case cases[] = {
      {Bytes({0xB8, 0x01, 0x09}), &PlenkoApiOptions::has_backend_instance},  // field 23 = 9
      {Bytes({0x98, 0x02, 0x04}), &PlenkoApiOptions::has_inet_family},       // field 35 = 4
  };
  for (const Case& c : cases) {
    PlenkoApiOptions options;
    ASSERT_TRUE(options.ParsePartialFromString(c.wire)) << Hex(c.wire);
    EXPECT_FALSE((options.*c.has)()) << Hex(c.wire);
    EXPECT_EQ(options.backend_instance(), PROD);
    EXPECT_EQ(options.inet_family(), ANY);
    EXPECT_EQ(Hex(Serialize(options)), Hex(c.wire));
  }
}

TEST(PlenkoApiOptionsTest, ClearingRestoresNonEmptyStringDefaults) {
  PlenkoApiOptions options;
  options.set_token_uri("https://elsewhere.example/token");
  options.clear_token_uri();
  EXPECT_EQ(options.token_uri(), PlenkoApiOptions().token_uri());
  EXPECT_FALSE(options.has_token_uri());

  options.set_token_uri("https://elsewhere.example/token");
  options.add_scopes("a");
  options.Clear();
  EXPECT_EQ(options.token_uri(), PlenkoApiOptions().token_uri());
  EXPECT_EQ(options.scopes_size(), 0);
  EXPECT_EQ(Serialize(options), "");
}

TEST(PlenkoApiOptionsTest, MergeAppendsScopesAndCopiesPresentFields) {
  PlenkoApiOptions source;
  source.add_scopes("A");
  source.add_scopes("B");
  source.set_unsafe_network(false);
  PlenkoApiOptions target;
  target.add_scopes("C");
  target.set_unsafe_network(true);
  target.set_email("kept@example.com");

  target.MergeFrom(source);

  ASSERT_EQ(target.scopes_size(), 3);
  EXPECT_EQ(target.scopes(0), "C");
  EXPECT_EQ(target.scopes(1), "A");
  EXPECT_EQ(target.scopes(2), "B");
  EXPECT_TRUE(target.has_unsafe_network());
  EXPECT_FALSE(target.unsafe_network());
  EXPECT_EQ(target.email(), "kept@example.com");
}

TEST(PlenkoApiOptionsTest, ReservedNumbersAndRawBytesRoundTripUnchanged) {
  // Field 14 (reserved) as a string, then field 15 (email) holding bytes that are not UTF-8.
  const std::string wire = Bytes({0x72, 0x01, 0x78, 0x7A, 0x02, 0xFF, 0xFE});
  PlenkoApiOptions options;
  ASSERT_TRUE(options.ParsePartialFromString(wire));
  EXPECT_EQ(options.email(), Bytes({0xFF, 0xFE}));
  EXPECT_EQ(options.GetReflection()->GetUnknownFields(options).field_count(), 1);
  // Known fields first, then the kept reserved field.
  EXPECT_EQ(Hex(Serialize(options)), "7A 02 FF FE 72 01 78");
}

TEST(PlenkoApiOptionsTest, NegativeInt32TakesTenBytes) {
  PlenkoApiOptions options;
  options.set_num_prefetched_cloud_ids(-1);
  EXPECT_EQ(Hex(Serialize(options)), "C0 01 FF FF FF FF FF FF FF FF FF 01");
  PlenkoApiOptions parsed;
  ASSERT_TRUE(parsed.ParsePartialFromString(Serialize(options)));
  EXPECT_EQ(parsed.num_prefetched_cloud_ids(), -1);
}

TEST(PlenkoApiOptionsTest, EnumNamesResolveForTheCommandLine) {
  BackendInstance instance;
  ASSERT_TRUE(BackendInstance_Parse("SANDBOX_SCARY", &instance));
  EXPECT_EQ(instance, SANDBOX_SCARY);
  EXPECT_FALSE(BackendInstance_Parse("STAGING", &instance));
  InetFamily family;
  ASSERT_TRUE(InetFamily_Parse("IPV6_ONLY", &family));
  EXPECT_EQ(family, IPV6_ONLY);
  EXPECT_TRUE(InetFamily_IsValid(3));
  EXPECT_FALSE(InetFamily_IsValid(4));
  EXPECT_TRUE(BackendInstance_IsValid(8));
  EXPECT_FALSE(BackendInstance_IsValid(9));
}

}  // namespace
}  // namespace ombrel

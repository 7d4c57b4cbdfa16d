#include "client/plenko_api/plenko_util_no_combra/permissions.h"

#include <iterator>
#include <string>

#include "client/plenko_api/plenko_util_no_combra/json_test_util_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::Item;
using plenko::ds::Permission;

struct PermissionCase {
  const char* json;
  const char* expected;  // Text form of the filled message.
};

template <typename M, typename Read>
void ExpectPermissionReads(const PermissionCase* begin, const PermissionCase* end, Read read) {
  for (const PermissionCase* c = begin; c != end; ++c) {
    EXPECT_EQ(ReadJson<M>(c->json, read).ShortDebugString(), Canonical<M>(c->expected)) << c->json;
  }
}

TEST(PermissionsTest, ParseUser) {
  const PermissionCase kCases[] = {
      {R"({"displayName":"Ann"})", "type: USER name: 'Ann'"},
      {R"({"id":"7","displayName":"Ann","picture":{"url":"https://p/1"},"domain":"d.example",
          "customerId":"C1","organizationDisplayName":"Org","audienceId":"A1",
          "emailAddress":"ann@d.example","emailAddressFromAccount":"a@x","kind":"user",
          "type":"group","role":"writer","me":true})",
       "type: USER id: '7' name: 'Ann' photo_url: 'https://p/1' domain: 'd.example' "
       "customer_id: 'C1' organization_display_name: 'Org' audience_id: 'A1' "
       "email: 'ann@d.example' email_from_account: 'a@x'"},
      {R"({"picture":"https://p/1"})", "type: USER"},
      {R"({"picture":{"url":7}})", "type: USER"},
      {R"({"id":7,"displayName":null})", "type: USER"},
      {"{}", "type: USER"},
      {"null", "type: USER"},
      {"[1]", "type: USER"},
  };
  ExpectPermissionReads<Permission>(std::begin(kCases), std::end(kCases), &ParseUser);
}

TEST(PermissionsTest, DisplayNameIsCutOnACharacterBoundary) {
  const std::string name = std::string(3999, 'n') + "\xC3\xA9" + "tail";
  const Permission person = ReadJson<Permission>(R"({"displayName":")" + name + "\"}", &ParseUser);
  EXPECT_EQ(person.name(), std::string(3999, 'n'));
}

TEST(PermissionsTest, FilePermissionsSummary) {
  const PermissionCase kCases[] = {
      {R"({"entryCount":3})", "permission_summary { entry_count: 3 }"},
      {"{}", "permission_summary { entry_count: 0 }"},
      {R"({"entryCount":"3"})", "permission_summary { entry_count: 0 }"},
      {"null", "permission_summary { entry_count: 0 }"},
      {R"({"entryCount":2,"memberCount":9})", "permission_summary { entry_count: 2 }"},
      {R"({"visibility":[{"type":"domain","domain":"d.example","domainDisplayName":"D Inc",
          "withLink":true,"audienceId":"A","customerId":"C"}]})",
       "permission_summary { entry_count: 0 visibility { type: VELTO_DOMAIN name: 'd.example' "
       "organization_display_name: 'D Inc' unlisted: true audience_id: 'A' customer_id: 'C' } }"},
      {R"({"visibility":{"type":"anyone"}})", "permission_summary { entry_count: 0 }"},
      {R"({"visibility":[1,{"type":"anyone"},{"type":"Domain"}]})",
       "permission_summary { entry_count: 0 visibility {} visibility { type: ANYONE } "
       "visibility {} }"},
      {R"({"selectPermissions":[{"type":"user","userId":"u1","name":"Bo","photoLink":"https://p",
          "role":"writer","emailAddress":"bo@x","audienceId":"A","customerId":"C","id":"x"},
          {"role":"fileOrganizer","type":"group"},{"role":"Writer"}]})",
       "permission_summary { entry_count: 0 top_permission { type: USER id: 'u1' name: 'Bo' "
       "photo_url: 'https://p' role: WRITER email: 'bo@x' audience_id: 'A' customer_id: 'C' } "
       "top_permission { type: GROUP } top_permission {} }"},
  };
  ExpectPermissionReads<Item>(std::begin(kCases), std::end(kCases), &ParsePermissionsSummary);
}

TEST(PermissionsTest, SharedStorePermissionsSummary) {
  const PermissionCase kCases[] = {
      {R"({"memberCount":4,"userEntryCount":3,"groupEntryCount":1,"entryCount":9})",
       "permission_summary { member_count: 4 user_entry_count: 3 group_entry_count: 1 }"},
      {"{}", "permission_summary {}"},
      {R"({"memberCount":"4","userEntryCount":1.5})", "permission_summary {}"},
  };
  ExpectPermissionReads<Item>(std::begin(kCases), std::end(kCases),
                              &ParseSharedStorePermissionsSummary);
}

TEST(PermissionsTest, ArraysAppendToEntriesAlreadyThere) {
  json::Parser parser;
  parser.Parse(R"([{"type":"group"}])");
  plenko::ds::PermissionSummary summary;
  summary.add_visibility()->set_name("kept");
  ParseVisibility(&parser, &summary);
  EXPECT_EQ(summary.ShortDebugString(),
            Canonical<plenko::ds::PermissionSummary>(
                "visibility { name: 'kept' } visibility { type: GROUP }"));
}

TEST(PermissionsTest, RestrictionsAndOverride) {
  const PermissionCase kRestrictions[] = {
      {R"({"copyRequiresWriterPermission":true,"disallowPlenkoDesk":false,"domainUsersOnly":true})",
       "restrictions { copy_requires_writer_permission: true disallow_plenko_desk: false "
       "domain_users_only: true }"},
      {R"({"plenkoMembersOnly":true})", "restrictions { team_members_only: true }"},
      {R"({"teamMembersOnly":true})", "restrictions { team_members_only: true }"},
      {R"({"plenkoMembersOnly":true,"teamMembersOnly":false})",
       "restrictions { team_members_only: false }"},
      {R"("domainUsersOnly")", "restrictions {}"},
      {R"({"domainUsersOnly":"true"})", "restrictions {}"},
  };
  ExpectPermissionReads<Item>(std::begin(kRestrictions), std::end(kRestrictions),
                              &ParseRestrictions);
  const PermissionCase kOverride[] = {
      {R"({"domainUsersOnly":"overriddenToTrue"})",
       "restrictions_override { domain_users_only: 'overriddenToTrue' }"},
      {R"({"domainUsersOnly":true})", "restrictions_override {}"},
      {"null", "restrictions_override {}"},
  };
  ExpectPermissionReads<Item>(std::begin(kOverride), std::end(kOverride),
                              &ParseRestrictionsOverride);
}

TEST(PermissionsTest, UserPermission) {
  const PermissionCase kCases[] = {
      {R"({"role":"writer","id":"me","type":"user","name":"Me"})", "user_role: WRITER"},
      {R"({"role":"organizer"})", "user_role: ORGANIZER"},
      {R"({"role":"fileOrganizer"})", ""},
      {R"({"role":"WRITER"})", ""},
      {R"({"role":3})", ""},
      {R"("writer")", ""},
  };
  ExpectPermissionReads<Item>(std::begin(kCases), std::end(kCases), &ParseUserPermission);
}

}  // namespace
}  // namespace no_combra
}  // namespace ombrel

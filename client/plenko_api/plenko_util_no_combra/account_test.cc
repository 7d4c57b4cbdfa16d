#include "client/plenko_api/plenko_util_no_combra/account.h"

#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/plenko_util_no_combra/json_test_util_for_test.h"
#include "gtest/gtest.h"

// The quota's byte counts are deprecated at the service, yet they are what it sends and what the
// volume is sized from.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel::no_combra {
namespace {

using plenko::ds::Account;

struct AccountCase {
  const char* json;
  const char* expected;  // Text form of the account.
};

TEST(ParseAccountTest, FillsAccountFromAboutResource) {
  const AccountCase cases[] = {
      {R"({"quotaBytesUsed": "1234", "quotaBytesTotal": 5000})",
       "metadata { quota { quota_bytes_total: 5000 quota_bytes_used: 1234 } }"},
      {R"({"quotaBytesUsedAggregate": "77"})",
       "metadata { quota { quota_bytes_used_aggregate: 77 } }"},
      {R"({"quotaType": "UNLIMITED"})", "metadata { quota { quota_type: UNLIMITED } }"},
      {R"({"quotaType": "POOLED"})", "metadata { quota { quota_type: LIMITED } }"},
      {R"({"quotaType": "unlimited"})", "metadata { quota { quota_type: LIMITED } }"},
      {R"({"quotaType": 2})", "metadata { quota { quota_type: LIMITED } }"},
      {R"({"quotaBytesUsed": "12a"})", "metadata { quota { } }"},
      {R"({"rootFolderId": 17})", "metadata { }"},
      {R"({"rootFolderId": "0AFolder"})", "metadata { root_folder_id: \"0AFolder\" }"},
      {R"({"importFormats": [{"source": "text/csv", "targets": ["a/x", 3, "b/y"]}, 7]})",
       R"(metadata { import_format { source: "text/csv" target: "a/x" target: "b/y" }
                     import_format { } })"},
      {R"({"exportFormats": []})", ""},
      {R"({"exportFormats": {"source": "text/csv"}})", ""},
      {R"({"exportFormats": [{"source": "s", "targets": ["t"]}]})",
       R"(metadata { export_format { source: "s" target: "t" } })"},
      {R"({"maxUploadSizes": [{"type": "application/pdf", "size": "5242880"}]})",
       R"(metadata { max_upload_size { type: "application/pdf" size: 5242880 } })"},
      {R"({"additionalRoleInfo": [{"type": "folder", "roleSets": [
            {"primaryRole": "reader", "additionalRoles": ["commenter"]}]}]})",
       R"(metadata { additional_role_info { type: "folder" additional_role_info_set {
            primary_role: "reader" additional_role: "commenter" } } })"},
      {R"({"user": {"emailAddress": "a@example.test"}})",
       R"(user { type: USER email: "a@example.test" })"},
      {R"({"user": null})", "user { type: USER }"},
      {R"({"kind": "about", "name": "A", "RootFolderId": "x"})", ""},
      {R"(["rootFolderId"])", ""},
  };
  for (const AccountCase& c : cases) {
    bool parsed = false;
    const Account account = ReadJson<Account>(
        c.json, [&](json::Parser* parser, Account* out) { parsed = ParseAccount(parser, out); });
    EXPECT_TRUE(parsed) << c.json;
    EXPECT_EQ(account.ShortDebugString(), Canonical<Account>(c.expected)) << c.json;
  }
}

TEST(ParseAccountTest, ListsAppendOnEveryRead) {
  json::Parser parser;
  parser.Parse(R"({"importFormats": [{"source": "a"}], "quotaBytesUsed": 3})");
  Account account;
  ASSERT_TRUE(ParseAccount(&parser, &account));
  ASSERT_TRUE(ParseAccount(&parser, &account));
  EXPECT_EQ(account.metadata().import_format_size(), 2);
  EXPECT_EQ(account.metadata().quota().quota_bytes_used(), 3);
}

TEST(ParseAccountTest, UnparsedDocumentFailsAndLeavesAccountAlone) {
  json::Parser parser;
  parser.Parse(R"({"rootFolderId": "x")");
  Account account;
  account.mutable_metadata()->set_root_folder_id("kept");
  EXPECT_FALSE(ParseAccount(&parser, &account));
  EXPECT_EQ(account.metadata().root_folder_id(), "kept");
}

HttpResponse Answer(plenko::ds::Status status, std::string body) {
  HttpResponse response;
  response.extended_status.set_status(status);
  response.body = std::move(body);
  return response;
}

TEST(FillUserAccountResponseTest, SuccessfulAnswerIsRead) {
  plenko::ds::UserAccountResponse out;
  FillUserAccountResponse(Answer(plenko::ds::SUCCESS, R"({"rootFolderId": "0ARoot"})"), &out);
  EXPECT_EQ(out.ShortDebugString(),
            Canonical<plenko::ds::UserAccountResponse>(
                R"(status: SUCCESS account { metadata { root_folder_id: "0ARoot" } })"));
}

TEST(FillUserAccountResponseTest, GarbledSuccessIsAStoreError) {
  plenko::ds::UserAccountResponse out;
  FillUserAccountResponse(Answer(plenko::ds::SUCCESS, R"({"rootFolderId": "0AR)"), &out);
  EXPECT_EQ(out.status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_TRUE(out.has_account());
  EXPECT_EQ(out.account().ByteSizeLong(), 0u);
  EXPECT_NE(out.error_message().find("Unreadable account answer"), std::string::npos);
}

TEST(FillUserAccountResponseTest, FailedAnswerKeepsStatusAndMessage) {
  HttpResponse response = Answer(plenko::ds::AUTH_ERROR, R"({"rootFolderId": "x"})");
  response.extended_status.set_message("Invalid Credentials");
  plenko::ds::UserAccountResponse out;
  FillUserAccountResponse(response, &out);
  EXPECT_EQ(out.ShortDebugString(),
            Canonical<plenko::ds::UserAccountResponse>(
                R"(status: AUTH_ERROR account { } error_message: "Invalid Credentials")"));
}

TEST(RootIdFromAccountResponseTest, EmptyRootIdIsNeverSuccess) {
  const struct {
    const char* response;
    plenko::ds::Status status;
    const char* root_id;
    int logs;
  } cases[] = {
      {R"(status: SUCCESS account { metadata { root_folder_id: "0ARoot" } })", plenko::ds::SUCCESS,
       "0ARoot", 0},
      {R"(status: SUCCESS account { metadata { root_folder_id: "" } })",
       plenko::ds::UNAVAILABLE_RESOURCE, "", 1},
      {"status: SUCCESS account { }", plenko::ds::UNAVAILABLE_RESOURCE, "", 1},
      {"status: SUCCESS", plenko::ds::UNAVAILABLE_RESOURCE, "", 1},
      {R"(status: UNAVAILABLE_WHILE_OFFLINE account { metadata { root_folder_id: "x" } })",
       plenko::ds::UNAVAILABLE_WHILE_OFFLINE, "", 0},
  };
  for (const auto& c : cases) {
    auto capture = LogCapture::Install();
    std::string root_id = "stale";
    EXPECT_EQ(RootIdFromAccountResponse(
                  ParseTextProto<plenko::ds::UserAccountResponse>(c.response), &root_id),
              c.status)
        << c.response;
    EXPECT_EQ(root_id, c.root_id) << c.response;
    EXPECT_EQ(capture->Count("Got empty root ID"), c.logs) << c.response;
  }
}

}  // namespace
}  // namespace ombrel::no_combra

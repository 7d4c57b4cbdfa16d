// The REST data classes over parsed service JSON and as request bodies.
#include <memory>
#include <string>
#include <vector>

#include "apiclient/data/data_reader.h"
#include "client/plenko_api/v2/account.h"
#include "client/plenko_api/v2/approval_workspace.h"
#include "client/plenko_api/v2/file.h"
#include "client/plenko_api/v2/shared_store.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zarnok_plenko_api {
namespace {

template <typename T>
std::unique_ptr<T> ParseAs(const std::string& json) {
  auto capsule = T::NewCapsule();
  std::unique_ptr<zarnokapis_client::DataReader> reader(
      zarnokapis_client::NewInMemoryDataReader(new std::string(json)));
  EXPECT_TRUE(capsule->ParseFromReader(reader.get()).ok()) << json;
  return capsule;
}

std::string CompactText(const zarnokapis_client::JsonCppData& data) {
  std::unique_ptr<zarnokapis_client::DataReader> reader(data.NewCompactJsonReader());
  std::string text;
  reader->ReadToString(1 << 20, &text);
  return text;
}

TEST(DataClassesTest, FileReadsNestedObjectsArraysAndMaps) {
  auto file = ParseAs<File>(R"({
      "id": "f1", "fileSize": "42", "labels": {"starred": true},
      "parents": [{"id": "p1"}, {"id": "p2"}],
      "owners": [{"displayName": "Ann", "picture": {"url": "u"}}],
      "exportLinks": {"text/plain": "https://x/t", "application/pdf": "https://x/p"},
      "shortcutDetails": {"targetId": "t1", "targetFile": {"id": "t1", "title": "Target"}},
      "capabilities": {"canShare": true, "canMoveChildrenWithinPlenko": false}})");
  EXPECT_EQ(file->get_id(), "f1");
  EXPECT_EQ(file->get_file_size(), 42);
  EXPECT_TRUE(file->get_labels().get_starred());
  EXPECT_FALSE(file->get_labels().get_trashed());
  ASSERT_EQ(file->get_parents().size(), 2u);
  EXPECT_EQ(file->get_parents().get(1).get_id(), "p2");
  EXPECT_EQ(file->get_owners().get(0).get_picture().get_url(), "u");
  std::vector<std::string> formats;
  for (const auto& [format, url] : file->get_export_links()) formats.push_back(format);
  EXPECT_THAT(formats, testing::ElementsAre("application/pdf", "text/plain"));
  EXPECT_EQ(file->get_shortcut_details().get_target_file().get_title(), "Target");
  EXPECT_TRUE(file->get_capabilities().get_can_share());
  EXPECT_TRUE(file->get_capabilities().has_can_move_children_within_plenko());
  EXPECT_FALSE(file->get_capabilities().has_can_copy());
}

TEST(DataClassesTest, ChangeCarriesEitherGenerationOfSharedStore) {
  auto list = ParseAs<ChangeList>(R"({"largestChangeId": "900", "items": [
      {"id": "17", "fileId": "f", "file": {"id": "f"}},
      {"id": "18", "plenkoId": "s", "plenko": {"id": "s", "name": "New"}},
      {"id": "19", "teamPlenkoId": "t", "teamPlenko": {"id": "t", "name": "Old",
          "capabilities": {"canRenameTeamPlenko": true}}}]})");
  EXPECT_EQ(list->get_largest_change_id(), 900);
  auto changes = list->get_items();
  EXPECT_EQ(changes.get(0).get_file().get_id(), "f");
  EXPECT_FALSE(changes.get(0).has_plenko());
  EXPECT_EQ(changes.get(1).get_plenko().get_name(), "New");
  EXPECT_EQ(changes.get(2).get_id(), 19);
  EXPECT_TRUE(changes.get(2).get_team_plenko().get_capabilities().get_can_rename_team_plenko());
}

TEST(DataClassesTest, CategoryAttributeValuesReadTypedMembers) {
  auto list = ParseAs<CategoryMetadataList>(R"({"items": [{"categoryName": "c",
      "attributeValues": {"b": {"id": "b", "integerList": ["1", "x", 3]},
                          "a": {"id": "a", "userScoped": {"u1": {"text": "t"}}}}}]})");
  auto values = list->get_items().get(0).get_attribute_values();
  std::vector<long long> integers(values.get("b").get_integer_list().begin(),
                                  values.get("b").get_integer_list().end());
  EXPECT_THAT(integers, testing::ElementsAre(1, 0, 3));
  EXPECT_EQ(values.get("a").get_user_scoped().get("u1").get_text(), "t");
  std::vector<std::string> ids;
  for (const auto& [name, value] : values) ids.push_back(value.get_id());
  EXPECT_THAT(ids, testing::ElementsAre("a", "b"));
}

TEST(DataClassesTest, BodiesAreWrittenThroughMutableViews) {
  auto body = ApprovalChangeReviewers::NewCapsule();
  body->mutable_reviewer_email_addresses_to_add().set(0, std::string("a@x"));
  body->mutable_reviewer_reassignments().mutable_get(1).set_reviewer_email_address_to_add("b@x");
  body->set_comment_text("why");
  EXPECT_EQ(CompactText(*body),
            R"({"commentText":"why","reviewerEmailAddressesToAdd":["a@x"],)"
            R"("reviewerReassignments":[null,{"reviewerEmailAddressToAdd":"b@x"}]})");

  auto due = ApprovalDueDate::NewCapsule();
  due->set_due_date(zarnokapis_client::DateTime(86400, 5000));
  EXPECT_EQ(CompactText(*due), R"({"dueDate":"1970-01-02T00:00:00.005Z"})");
}

TEST(DataClassesTest, ViewsOfAParsedAnswerAreReadOnly) {
  auto about = ParseAs<About>(R"({"user": {"id": "u"}})");
  EXPECT_TRUE(about->is_mutable());
  EXPECT_FALSE(about->get_user().is_mutable());
  EXPECT_TRUE(about->mutable_user().is_mutable());
  EXPECT_EQ(about->get_user().get_id(), "u");
}

}  // namespace
}  // namespace zarnok_plenko_api

#include "dataservice/util/redacted_text.h"

#include <gtest/gtest.h>

#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "storage/api/authorized_item_id.pb.h"

namespace plenko::ds {
namespace {

TEST(RedactedText, MasksResourceKeysAtEveryDepth) {
  ItemChange change;
  Item* item = change.mutable_item();
  item->set_id("file-1");
  item->set_resource_key("secret-key-1");
  item->set_title("report");
  ShortcutDetails* shortcut = item->mutable_shortcut_details();
  shortcut->set_target_id("file-2");
  shortcut->set_target_resource_key("secret-key-2");
  Item* target = shortcut->mutable_target_item();
  target->set_id("file-2");
  target->set_resource_key("secret-key-3");

  for (const std::string& text : {RedactedDebugString(change), RedactedShortDebugString(change)}) {
    EXPECT_EQ(text.find("secret-key"), std::string::npos) << text;
    EXPECT_NE(text.find("\"file-1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"report\""), std::string::npos) << text;
    EXPECT_NE(text.find("resource_key: \"<redacted>\""), std::string::npos) << text;
    EXPECT_NE(text.find("target_resource_key: \"<redacted>\""), std::string::npos) << text;
  }
  EXPECT_EQ(RedactedShortDebugString(change).find('\n'), std::string::npos);
}

TEST(RedactedText, MasksAuthorizedIdsButKeepsTheirIds) {
  plenko_storage::AuthorizedItemId id;
  id.set_id("file-1");
  id.set_resource_key("k");
  EXPECT_EQ(RedactedShortDebugString(id), "id: \"file-1\" resource_key: \"<redacted>\"");
  id.set_resource_key("");
  EXPECT_EQ(RedactedShortDebugString(id), "id: \"file-1\" resource_key: \"\"");
  plenko_storage::WrappedResourceKey wrapped;
  wrapped.set_resource_key("k");
  EXPECT_EQ(RedactedShortDebugString(wrapped), "resource_key: \"<redacted>\"");
}

TEST(RedactedText, ClassifiesFieldsBySchemaOptions) {
  EXPECT_TRUE(IsRedactedField(*Item::descriptor()->FindFieldByName("resource_key")));
  EXPECT_TRUE(IsRedactedField(
      *plenko_storage::AuthorizedItemId::descriptor()->FindFieldByName("resource_key")));
  EXPECT_FALSE(IsRedactedField(*Item::descriptor()->FindFieldByName("id")));
  EXPECT_FALSE(IsRedactedField(
      *plenko_storage::AuthorizedItemId::descriptor()->FindFieldByName("id")));  // 1100
}

}  // namespace
}  // namespace plenko::ds

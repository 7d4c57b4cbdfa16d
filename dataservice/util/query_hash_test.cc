#include "dataservice/util/query_hash.h"

#include <string>

#include <gtest/gtest.h>

#include "dataservice/proto/query.pb.h"
#include "dataservice/util/fingerprint.h"

namespace plenko::ds {
namespace {

std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof(buf), out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

ItemQueryRequest FolderQuery() {
  ItemQueryRequest query;
  ParentSpec* parent = query.add_parent();
  parent->set_value("folder-id");
  parent->set_stable_id(5);
  query.set_trashed(false);
  return query;
}

TEST(ItemQueryHashTest, PartsOutsideTheIdentityDoNotChangeTheHash) {
  ItemQueryRequest plain = FolderQuery();
  std::string plain_bytes;
  const int64_t plain_hash = ItemQueryHash(&plain, &plain_bytes);
  // trashed (9) false, then the parent filter (12) with its value emptied but present.
  EXPECT_EQ(Hex(plain_bytes), "48 00 62 04 0A 00 18 05");
  EXPECT_EQ(plain_hash, static_cast<int64_t>(Fingerprint64(plain_bytes)));

  ItemQueryRequest decorated = FolderQuery();
  decorated.mutable_parent(0)->set_value("another-form-of-the-id");
  decorated.add_field(TITLE);
  decorated.add_field(ID);
  decorated.mutable_request_descriptor();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  decorated.set_efficient(true);
#pragma GCC diagnostic pop
  decorated.set_limit(7);
  decorated.set_workspace_stable_id(3);
  decorated.set_workspace_id("w");
  ItemQueryRequest plain_with_workspace = FolderQuery();
  plain_with_workspace.set_workspace_stable_id(3);

  std::string decorated_bytes;
  std::string expected_bytes;
  EXPECT_EQ(ItemQueryHash(&decorated, &decorated_bytes),
            ItemQueryHash(&plain_with_workspace, &expected_bytes));
  EXPECT_EQ(Hex(decorated_bytes), Hex(expected_bytes));
  EXPECT_FALSE(decorated.has_limit()) << "normalized in place";
  EXPECT_EQ(decorated.limit(), 50);
}

TEST(ItemQueryHashTest, WhatSelectsItemsChangesTheHash) {
  ItemQueryRequest base = FolderQuery();
  const int64_t base_hash = ItemQueryHash(&base, nullptr);

  ItemQueryRequest trashed = FolderQuery();
  trashed.set_trashed(true);
  EXPECT_NE(ItemQueryHash(&trashed, nullptr), base_hash);

  ItemQueryRequest workspace_by_id = FolderQuery();
  workspace_by_id.set_workspace_id("w");
  EXPECT_NE(ItemQueryHash(&workspace_by_id, nullptr), base_hash)
      << "workspace_id is kept without a stable id";

  ItemQueryRequest parent_by_id_only;
  parent_by_id_only.set_trashed(false);
  parent_by_id_only.add_parent()->set_value("folder-id");
  std::string bytes;
  ItemQueryHash(&parent_by_id_only, &bytes);
  EXPECT_EQ(Hex(bytes), "48 00 62 0B 0A 09 66 6F 6C 64 65 72 2D 69 64");
}

TEST(ItemQueryHashTest, IncompleteSpecsHashWithoutAborting) {
  ItemQueryRequest query;
  query.add_title()->set_value("report");  // no operator: not initialized
  query.mutable_sort();                     // neither type nor direction set
  std::string bytes;
  ItemQueryHash(&query, &bytes);
  EXPECT_EQ(Hex(bytes), "12 00 22 08 12 06 72 65 70 6F 72 74");
}

TEST(ItemQueryHashTest, EmptyQueryHashesTheEmptyString) {
  ItemQueryRequest query;
  EXPECT_EQ(static_cast<uint64_t>(ItemQueryHash(&query, nullptr)), 0x9ae16a3b2f90404fULL);
}

}  // namespace
}  // namespace plenko::ds

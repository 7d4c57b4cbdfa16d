#include <gtest/gtest.h>

#include "client/proto/cache_type.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::Hex;

// The item store persists these numbers in SQLite.
TEST(CacheTypeTest, SchemaContract) {
  plenko::ds::schema_testing::ExpectEnumValues(
      CachedCorpusType_descriptor(),
      {{"FENCE_ONLY", 0}, {"LINKED_FOLDERS", 1}, {"LINKED_ITEMS", 2}, {"FULL", 3}});
  plenko::ds::schema_testing::ExpectFields(NullableCachedCorpusType::descriptor(),
                                       {{1, "value", "ombrel.CachedCorpusType", "optional"}});
}

TEST(CacheTypeTest, UndeterminedIsToldApartFromFenceOnly) {
  NullableCachedCorpusType undetermined;
  EXPECT_FALSE(undetermined.has_value());
  EXPECT_EQ(undetermined.value(), FENCE_ONLY);
  EXPECT_EQ(undetermined.SerializePartialAsString(), "");

  NullableCachedCorpusType fence_only;
  fence_only.set_value(FENCE_ONLY);
  EXPECT_EQ(Hex(fence_only.SerializePartialAsString()), "08 00");
}

TEST(CacheTypeTest, StoredNumberOutsideTheEnumStaysUnsetAndIsWrittenBack) {
  NullableCachedCorpusType parsed;
  ASSERT_TRUE(parsed.ParsePartialFromString(Bytes({0x08, 0x07})));
  EXPECT_FALSE(parsed.has_value());
  const auto& unknown = parsed.GetReflection()->GetUnknownFields(parsed);
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 1);
  EXPECT_EQ(unknown.field(0).varint(), 7u);
  EXPECT_EQ(Hex(parsed.SerializePartialAsString()), "08 07");
  EXPECT_FALSE(CachedCorpusType_IsValid(7));
}

}  // namespace
}  // namespace ombrel

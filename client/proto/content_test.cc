#include "client/proto/content.pb.h"

#include <gtest/gtest.h>

#include <string>

#include "dataservice/proto/schema_contract_testing.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::Hex;

TEST(ContentTest, SchemaContract) {
  ExpectFields(ContentRange::descriptor(), {
                                               {1, "begin", "int64", "required"},
                                               {2, "end", "int64", "required"},
                                           });
  ExpectFields(ContentRangeList::descriptor(), {
                                                   {1, "length", "int64", "optional", "0"},
                                                   {2, "range", "ombrel.ContentRange", "repeated"},
                                               });
  ExpectFields(ContentChunkList::descriptor(), {
                                                   {1, "chunk", "ombrel.ContentRange", "repeated"},
                                                   {2, "hole", "ombrel.ContentRange", "repeated"},
                                               });
  EXPECT_TRUE(ContentChunkList::descriptor()->options().deprecated());
  ExpectFields(LocalContentEntry::descriptor(), {
                                                    {1, "id", "int64", "optional"},
                                                    {2, "revision_id", "string", "optional"},
                                                    {3, "item_id", "string", "optional"},
                                                    {4, "revision_size", "int64", "optional"},
                                                });
  ExpectFields(LocalContentEntryList::descriptor(),
               {{1, "entries", "ombrel.LocalContentEntry", "repeated"}});
  ExpectFields(ThumbnailCacheIdList::descriptor(), {{1, "id", "int64", "repeated"}});
  EXPECT_FALSE(ThumbnailCacheIdList::descriptor()->field(0)->is_packed());
  ExpectFields(CacheResetOptions::descriptor(),
               {
                   {1, "cache", "ombrel.Cache", "optional", "CACHE_UNSPECIFIED"},
                   {2, "eviction_type", "ombrel.EvictionType", "optional",
                    "EVICTION_TYPE_UNSPECIFIED"},
                   {3, "items_to_evict", "plenko.ds.Item", "repeated"},
                   {4, "items_to_preserve", "ombrel.CacheResetOptions.ItemsToPreserveEntry",
                    "repeated"},
               });
  const auto* entry = CacheResetOptions::descriptor()->field(3)->message_type();
  EXPECT_TRUE(entry->options().map_entry());
  ExpectFields(entry, {{1, "key", "int64", "optional"}, {2, "value", "plenko.ds.Item", "optional"}});
  ExpectEnumValues(FetchContentMode_descriptor(),
                   {{"UNKNOWN", 0},
                    {"READ", 1},
                    {"DOWNLOAD_FOR_OFFLINE", 2},
                    {"PRECACHE", 3},
                    {"MIRROR_NON_BLOB_ITEM", 4}});
  ExpectEnumValues(EvictionType_descriptor(),
                   {{"EVICTION_TYPE_UNSPECIFIED", 0}, {"EVICTABLE_FILES", 1}, {"PINNED", 2}});
  ExpectEnumValues(Cache_descriptor(), {{"CACHE_UNSPECIFIED", 0},
                                        {"METADATA", 1},
                                        {"CONTENT", 2},
                                        {"PREFETCHED_IDS", 3}});
}

TEST(ContentTest, RangeListStoredFormAndRequiredBounds) {
  ContentRangeList list;
  list.set_length(30);
  ContentRange* first = list.add_range();
  first->set_begin(0);
  first->set_end(20);
  ContentRange* second = list.add_range();
  second->set_begin(25);
  second->set_end(30);
  const std::string stored = list.SerializePartialAsString();
  EXPECT_EQ(Hex(stored), "08 1E 12 04 08 00 10 14 12 04 08 19 10 1E");

  ContentRangeList read;
  ASSERT_TRUE(read.ParseFromString(stored));
  EXPECT_EQ(read.range(1).begin(), 25);

  // A range lacking `end`: the list is not initialised, and the checking parser refuses it.
  const std::string missing_end = Bytes({0x08, 0x1E, 0x12, 0x02, 0x08, 0x00});
  ASSERT_TRUE(read.ParsePartialFromString(missing_end));
  EXPECT_FALSE(read.IsInitialized());
  plenko::ds::schema_testing::LogCapture quiet;
  EXPECT_FALSE(read.ParseFromString(missing_end));
}

TEST(ContentTest, ThumbnailIdsAreWrittenUnpackedAndReadInEitherForm) {
  ThumbnailCacheIdList list;
  list.add_id(5);
  list.add_id(7);
  EXPECT_EQ(Hex(list.SerializePartialAsString()), "08 05 08 07");

  ThumbnailCacheIdList packed;
  ASSERT_TRUE(packed.ParseFromString(Bytes({0x0A, 0x02, 0x05, 0x07})));
  ASSERT_EQ(packed.id_size(), 2);
  EXPECT_EQ(packed.id(0), 5);
  EXPECT_EQ(packed.id(1), 7);
}

TEST(ContentTest, UndeclaredResetNumbersStayUnknownAndFieldsUnset) {
  struct Case {
    const char* name;
    std::string wire;
  };
  const Case cases[] = {
      {"cache 4", Bytes({0x08, 0x04})},
      {"eviction_type 3", Bytes({0x10, 0x03})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheResetOptions options;
    ASSERT_TRUE(options.ParseFromString(c.wire));
    EXPECT_FALSE(options.has_cache());
    EXPECT_FALSE(options.has_eviction_type());
    EXPECT_EQ(options.cache(), CACHE_UNSPECIFIED);
    EXPECT_EQ(options.GetReflection()->GetUnknownFields(options).field_count(), 1);
    EXPECT_EQ(Hex(options.SerializePartialAsString()), Hex(c.wire));
  }
}

TEST(ContentTest, PreservedItemsMapNeedsInitialisedItems) {
  CacheResetOptions options;
  options.set_cache(CONTENT);
  options.set_eviction_type(EVICTABLE_FILES);
  (*options.mutable_items_to_preserve())[12].set_title("no id");
  EXPECT_FALSE(options.IsInitialized());  // Item.id is required
  (*options.mutable_items_to_preserve())[12].set_id("item-12");
  (*options.mutable_items_to_preserve())[3].set_id("item-3");
  EXPECT_TRUE(options.IsInitialized());

  // Deterministic serialization orders map entries by key, so equal options give equal bytes.
  std::string wire;
  {
    google::protobuf::io::StringOutputStream out(&wire);
    google::protobuf::io::CodedOutputStream coded(&out);
    coded.SetSerializationDeterministic(true);
    options.SerializePartialToCodedStream(&coded);
  }
  CacheResetOptions read;
  ASSERT_TRUE(read.ParseFromString(wire));
  ASSERT_EQ(read.items_to_preserve().size(), 2u);
  EXPECT_EQ(read.items_to_preserve().at(3).id(), "item-3");
  EXPECT_EQ(wire.substr(0, 4), Bytes({0x08, 0x02, 0x10, 0x01}));
  EXPECT_LT(wire.find("item-3"), wire.find("item-12"));
}

}  // namespace
}  // namespace ombrel

// Golden wire forms of the item, change, permission and status records: the bytes that stored
// records and peers hold, how undeclared enumeration numbers survive a round trip, and which
// records count as initialized. Stored data is parsed with the partial forms, as everywhere in
// the system.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dataservice_request_descriptor.pb.h"
#include "dataservice/proto/date.pb.h"
#include "dataservice/proto/delta_type.pb.h"
#include "dataservice/proto/error.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/permission.pb.h"
#include "dataservice/proto/schema_contract_testing.h"
#include "dataservice/proto/status.pb.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "storage/api/authorized_item_id.pb.h"
#include "storage/quessa/annotations/proto/retention_annotations.pb.h"

namespace {

namespace ds = ::plenko::ds;

using ds::schema_testing::Bytes;
using ds::schema_testing::Hex;

std::string Wire(const google::protobuf::MessageLite& m) {
  std::string out;
  EXPECT_TRUE(m.SerializePartialToString(&out));
  return out;
}

TEST(StatusSchema, ValidityCoversExactlyOneTo255) {
  for (int n : {1, 255, 194, 195, 196, 197, 106, 244}) EXPECT_TRUE(ds::Status_IsValid(n)) << n;
  for (int n : {0, 256, -1, -255, 1000}) EXPECT_FALSE(ds::Status_IsValid(n)) << n;
  EXPECT_EQ(ds::Status_MIN, 1);
  EXPECT_EQ(ds::Status_MAX, 255);
  EXPECT_EQ(ds::Status_Name(ds::SQLITE_UNKNOWN_PARAM), "SQLITE_UNKNOWN_PARAM");
  EXPECT_EQ(ds::Status_Name(ds::SQLITE_GENERIC_ERROR), "SQLITE_GENERIC_ERROR");
  EXPECT_EQ(ds::SQLITE_UNKNOWN_PARAM, 244);
  EXPECT_EQ(ds::SQLITE_GENERIC_ERROR, 106);
  EXPECT_EQ(ds::Status_Name(static_cast<ds::Status>(0)), "");
}

TEST(StatusSchema, EmptyExtendedStatusMeansFailure) {
  ds::ExtendedStatus status;
  EXPECT_EQ(status.status(), ds::GENERIC_ERROR);
  EXPECT_FALSE(status.has_status());
  EXPECT_EQ(Wire(status), "");
  status.set_status(ds::SUCCESS);
  status.set_http_code(404);
  status.Clear();
  EXPECT_EQ(status.status(), ds::GENERIC_ERROR);
  EXPECT_FALSE(status.has_http_code());
}

TEST(StatusSchema, UndeclaredStatusNumbersRoundTripAfterKnownFields) {
  for (int number : {0, 256, 300}) {
    SCOPED_TRACE(number);
    std::string input;
    google::protobuf::io::StringOutputStream stream(&input);
    {
      google::protobuf::io::CodedOutputStream out(&stream);
      out.WriteTag(8);  // status, varint
      out.WriteVarint32(number);
      out.WriteTag(16);  // http_code
      out.WriteVarint32(500);
    }
    ds::ExtendedStatus status;
    ASSERT_TRUE(status.ParsePartialFromString(input));
    EXPECT_FALSE(status.has_status());
    EXPECT_EQ(status.status(), ds::GENERIC_ERROR);
    EXPECT_EQ(status.http_code(), 500);
    // Known field first, then the kept status number.
    std::string expected = Bytes({0x10, 0xf4, 0x03, 0x08});
    std::string varint;
    google::protobuf::io::StringOutputStream vs(&varint);
    {
      google::protobuf::io::CodedOutputStream out(&vs);
      out.WriteVarint32(number);
    }
    EXPECT_EQ(Hex(Wire(status)), Hex(expected + varint));
  }
}

TEST(StatusSchema, LocationIsWrittenAfterFieldsFiveAndSix) {
  ds::ExtendedStatus status;
  status.set_location("x");
  status.set_sqlite_extended_error_code(2);
  status.set_system_error_code(5);
  EXPECT_EQ(Hex(Wire(status)), Hex(Bytes({0x28, 0x02, 0x30, 0x05, 0x3a, 0x01, 'x'})));
}

TEST(ItemSchema, FreshItemReadsDeclaredDefaultsAndNeedsOnlyId) {
  ds::Item item;
  EXPECT_EQ(item.user_role(), ds::OWNER);
  EXPECT_EQ(item.partial(), ds::FULL);
  EXPECT_FALSE(item.has_user_role());
  EXPECT_FALSE(item.has_partial());
  EXPECT_FALSE(item.IsInitialized());
  EXPECT_EQ(item.InitializationErrorString(), "id");
  item.set_id("a");
  EXPECT_TRUE(item.IsInitialized());
  EXPECT_EQ(Hex(Wire(item)), Hex(Bytes({0x0a, 0x01, 'a'})));
}

TEST(ItemSchema, RequiredKeysOfPartsMakeTheItemUninitialized) {
  ds::Item item;
  item.set_id("a");
  item.add_property()->set_bool_value(true);
  EXPECT_FALSE(item.IsInitialized());
  item.mutable_property(0)->set_key("pinned");
  EXPECT_TRUE(item.IsInitialized());
  item.add_properties()->set_value("v");
  EXPECT_FALSE(item.IsInitialized());
  item.mutable_properties(0)->set_key("k");
  EXPECT_TRUE(item.IsInitialized());

  // The shortcut target is checked through every level.
  ds::Item* target = item.mutable_shortcut_details()->mutable_target_item();
  EXPECT_FALSE(item.IsInitialized());
  target->set_id("t");
  ds::Item* inner = target->mutable_shortcut_details()->mutable_target_item();
  EXPECT_FALSE(item.IsInitialized());
  inner->set_id("u");
  EXPECT_TRUE(item.IsInitialized());

  // A full parse refuses the uninitialized record; a partial parse keeps it.
  inner->clear_id();
  const std::string bytes = Wire(item);
  ds::Item parsed;
  EXPECT_FALSE(parsed.ParseFromString(bytes));
  ASSERT_TRUE(parsed.ParsePartialFromString(bytes));
  EXPECT_TRUE(parsed.shortcut_details().target_item().shortcut_details().has_target_item());
  EXPECT_EQ(parsed.shortcut_details().target_item().id(), "t");
}

TEST(ItemSchema, UndeclaredEnumNumbersStayAbsentAndAreWrittenBack) {
  struct Case {
    int field;
    int value;
  };
  // user_role, partial (0 and 6), recency_date_reason, ombrel_item_origin, paired_doc_type.
  for (Case c : {Case{25, 9}, Case{52, 0}, Case{52, 6}, Case{71, 5}, Case{82, 9}, Case{101, 4}}) {
    SCOPED_TRACE(c.field);
    std::string input;
    {
      google::protobuf::io::StringOutputStream stream(&input);
      google::protobuf::io::CodedOutputStream out(&stream);
      out.WriteTag(10);
      out.WriteVarint32(1);
      out.WriteRaw("a", 1);
      out.WriteTag(static_cast<uint32_t>(c.field) << 3);
      out.WriteVarint32(c.value);
    }
    ds::Item item;
    ASSERT_TRUE(item.ParsePartialFromString(input));
    const auto* field = ds::Item::descriptor()->FindFieldByNumber(c.field);
    EXPECT_FALSE(item.GetReflection()->HasField(item, field));
    EXPECT_EQ(item.GetReflection()->GetUnknownFields(item).field_count(), 1);
    EXPECT_EQ(Wire(item), input);
  }
}

TEST(ItemSchema, StableIdListsReadPackedAndUnpackedAndWriteUnpacked) {
  // parent_stable_id (89): one unpacked 1, a packed run {2, 3}, one unpacked 4.
  const std::string input = Bytes({0x0a, 0x01, 'a', 0xc8, 0x05, 0x01, 0xca, 0x05, 0x02, 0x02, 0x03,
                                   0xc8, 0x05, 0x04});
  ds::Item item;
  ASSERT_TRUE(item.ParsePartialFromString(input));
  ASSERT_EQ(item.parent_stable_id_size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(item.parent_stable_id(i), i + 1);
  EXPECT_EQ(Hex(Wire(item)), Hex(Bytes({0x0a, 0x01, 'a', 0xc8, 0x05, 0x01, 0xc8, 0x05, 0x02, 0xc8,
                                        0x05, 0x03, 0xc8, 0x05, 0x04})));
}

// Field numbers of the top-level tags of a serialized message, in wire order.
std::vector<int> TagNumbers(const std::string& bytes) {
  std::vector<int> out;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  while (uint32_t tag = in.ReadTag()) {
    out.push_back(static_cast<int>(tag >> 3));
    EXPECT_TRUE(google::protobuf::internal::WireFormatLite::SkipField(&in, tag));
  }
  return out;
}

TEST(ItemSchema, OutOfOrderDeclarationsAreWrittenByNumber) {
  ds::Item item;
  item.mutable_client_encryption_details()->set_encryption_state(
      ds::ClientEncryptionDetails::ENCRYPTED);
  item.set_ancestor_has_own_permissions(true);
  item.set_customer_id("c");
  item.set_has_own_permissions(true);
  EXPECT_EQ(TagNumbers(Wire(item)), (std::vector<int>{76, 136, 137, 138}));

  ds::ItemChange change;
  change.set_team_plenko_id("t");
  change.set_rejected(true);
  change.set_modification_date_millis(1);
  const std::string bytes = Wire(change);
  EXPECT_EQ(TagNumbers(bytes), (std::vector<int>{5, 7, 16}));
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - 3)), Hex(Bytes({0x80, 0x01, 0x01})));  // two-byte tag
}

TEST(ItemSchema, MergeAppendsParentsWhereCopyReplacesThem) {
  ds::Item a;
  a.set_id("x");
  a.add_parent("a");
  ds::Item b;
  b.add_parent("b");
  ds::Item merged = a;
  merged.MergeFrom(b);
  EXPECT_EQ(merged.parent_size(), 2);
  EXPECT_EQ(merged.parent(1), "b");
  EXPECT_EQ(merged.id(), "x");
  ds::Item copied = a;
  copied.CopyFrom(b);
  ASSERT_EQ(copied.parent_size(), 1);
  EXPECT_EQ(copied.parent(0), "b");
  EXPECT_FALSE(copied.has_id());
}

TEST(ItemSchema, PartsKeepTheirGoldenForms) {
  ds::LinkShareMetadata link;
  EXPECT_EQ(Wire(link), "");
  link.set_security_update_eligible(false);
  link.set_security_update_enabled(false);
  EXPECT_EQ(Hex(Wire(link)), Hex(Bytes({0x10, 0x00, 0x18, 0x00})));

  // Reserved number 1 of LinkShareMetadata arrives as an unknown field and goes out again.
  const std::string with_one = Bytes({0x08, 0x01, 0x18, 0x01});
  ASSERT_TRUE(link.ParsePartialFromString(with_one));
  EXPECT_EQ(link.GetReflection()->GetUnknownFields(link).field_count(), 1);
  EXPECT_EQ(Hex(Wire(link)), Hex(Bytes({0x18, 0x01, 0x08, 0x01})));

  ds::Capabilities capabilities;
  capabilities.mutable_can_share_as();
  EXPECT_EQ(Hex(Wire(capabilities)), Hex(Bytes({0x9a, 0x01, 0x00})));
  capabilities.set_can_edit(false);
  EXPECT_TRUE(capabilities.has_can_edit());  // present and false differs from absent
}

TEST(ItemSchema, ClosedEnumerationsOfPartsKeepForeignNumbersAsUnknown) {
  ds::SpaceSpec space;
  ASSERT_TRUE(space.ParsePartialFromString(Bytes({0x08, 0x07})));
  EXPECT_FALSE(space.has_space());
  EXPECT_EQ(space.space(), ds::SpaceSpec::UNKNOWN);
  EXPECT_EQ(Hex(Wire(space)), Hex(Bytes({0x08, 0x07})));

  ds::TemplateData data;
  EXPECT_EQ(data.gallery_state(), ds::TemplateData::UNAVAILABLE);
  ASSERT_TRUE(data.ParsePartialFromString(Bytes({0x18, 0x02})));
  EXPECT_EQ(data.gallery_state(), ds::TemplateData::AVAILABLE);
  data.Clear();
  EXPECT_EQ(data.gallery_state(), ds::TemplateData::UNAVAILABLE);
  EXPECT_FALSE(data.has_gallery_state());
  ASSERT_TRUE(data.ParsePartialFromString(Bytes({0x18, 0x00})));
  EXPECT_FALSE(data.has_gallery_state());

  ds::ShortcutDetails details;
  ASSERT_TRUE(details.ParsePartialFromString(Bytes({0x20, 0x05, 0x0a, 0x01, 't'})));
  EXPECT_FALSE(details.has_target_lookup_status());
  EXPECT_EQ(Hex(Wire(details)), Hex(Bytes({0x0a, 0x01, 't', 0x20, 0x05})));
}

TEST(PermissionSchema, EmptyPermissionReadsUserAndOwner) {
  ds::Permission person;
  EXPECT_EQ(Wire(person), "");
  EXPECT_EQ(person.type(), ds::Permission::USER);
  EXPECT_EQ(person.role(), ds::OWNER);
  EXPECT_FALSE(person.has_type());
  EXPECT_FALSE(person.has_role());
  person.set_people_data_status(ds::CONFIRMED_DATA);
  EXPECT_EQ(Hex(Wire(person)), Hex(Bytes({0x80, 0x01, 0x03})));

  // role 8, type 6 and people_data_status 4 are not values: kept and written back.
  ds::Permission parsed;
  const std::string foreign = Bytes({0x08, 0x06, 0x30, 0x08, 0x80, 0x01, 0x04});
  ASSERT_TRUE(parsed.ParsePartialFromString(foreign));
  EXPECT_FALSE(parsed.has_type());
  EXPECT_FALSE(parsed.has_role());
  EXPECT_FALSE(parsed.has_people_data_status());
  EXPECT_EQ(Hex(Wire(parsed)), Hex(foreign));

  ds::ListPermissionsWithOptions options;
  options.set_page_size(-1);
  EXPECT_EQ(Wire(options).size(), 11u);
}

TEST(PermissionSchema, RequiredFieldsDecideInitialization) {
  ds::InsertPermissionRequest insert;
  insert.set_item_id("i");
  insert.set_role(ds::WRITER);
  EXPECT_FALSE(insert.IsInitialized());
  insert.set_type(ds::Permission::GROUP);
  EXPECT_TRUE(insert.IsInitialized());

  ds::ListPermissionsDeltaResponse delta;
  delta.set_status(ds::SUCCESS);
  delta.add_delta_permission()->set_position(1);
  EXPECT_FALSE(delta.IsInitialized());
  delta.mutable_delta_permission(0)->set_type(ds::INSERT);
  EXPECT_TRUE(delta.IsInitialized());

  ds::ListPermissionsWithOptions options;
  EXPECT_TRUE(options.IsInitialized());
  options.mutable_request();
  EXPECT_FALSE(options.IsInitialized());

  // A delta record whose type arrives as 0 or 5 keeps the number but is not initialized.
  for (int n : {0, 5}) {
    ds::DeltaPermission record;
    ASSERT_TRUE(record.ParsePartialFromString(Bytes({0x08, n})));
    EXPECT_FALSE(record.has_type());
    EXPECT_FALSE(record.IsInitialized());
    EXPECT_EQ(Hex(Wire(record)), Hex(Bytes({0x08, n})));
  }
}

TEST(ChangeSchema, DefaultsAndRequiredFields) {
  ds::ListChangesRequest request;
  EXPECT_EQ(request.max_results(), 100);
  EXPECT_TRUE(request.include_deleted());
  EXPECT_TRUE(request.include_subscribed());
  EXPECT_FALSE(request.efficient());
  EXPECT_FALSE(request.IsInitialized());
  EXPECT_EQ(Wire(request), "");
  request.set_start_change_id(1);
  EXPECT_TRUE(request.IsInitialized());
  EXPECT_EQ(Hex(Wire(request)), Hex(Bytes({0x08, 0x01})));

  ds::ListChangesResponse response;
  EXPECT_EQ(response.status(), ds::SUCCESS);
  EXPECT_EQ(response.change_type(), ds::UPDATE_ITEMS);
  EXPECT_TRUE(response.client_initiated());
  EXPECT_FALSE(response.IsInitialized());
  response.set_status(ds::SUCCESS);
  EXPECT_TRUE(response.IsInitialized());
  response.add_item_change()->add_local_property_change()->set_bool_value(true);
  EXPECT_FALSE(response.IsInitialized());

  ds::PollForChangesOptions options;
  EXPECT_EQ(options.notified_change_id(), -1);
  options.set_notified_change_id(5);
  options.Clear();
  EXPECT_EQ(options.notified_change_id(), -1);
  ASSERT_TRUE(options.ParsePartialFromString(Bytes({0x28, 0x07})));
  EXPECT_EQ(options.poll_reason(), ds::PollForChangesOptions::UNKNOWN);
  EXPECT_FALSE(options.has_poll_reason());
}

TEST(ChangeSchema, ForeignNumbersAndPackedListsRoundTrip) {
  ds::ListChangesResponse response;
  ASSERT_TRUE(response.ParsePartialFromString(Bytes({0x08, 0x01, 0x28, 0x03})));
  EXPECT_FALSE(response.has_change_type());
  EXPECT_EQ(Hex(Wire(response)), Hex(Bytes({0x08, 0x01, 0x28, 0x03})));

  ASSERT_TRUE(response.ParsePartialFromString(Bytes({0x08, 0x00})));
  EXPECT_FALSE(response.has_status());
  EXPECT_FALSE(response.IsInitialized());

  // reset_shared_plenko_stable_id (9) packed in, unpacked out; `field` (5) likewise, with the
  // undeclared Field numbers 15 and 60 kept aside and written after the known fields.
  ASSERT_TRUE(response.ParsePartialFromString(Bytes({0x08, 0x01, 0x4a, 0x02, 0x07, 0x08})));
  EXPECT_EQ(Hex(Wire(response)), Hex(Bytes({0x08, 0x01, 0x48, 0x07, 0x48, 0x08})));
  ds::ListChangesRequest request;
  ASSERT_TRUE(request.ParsePartialFromString(Bytes({0x08, 0x01, 0x2a, 0x04, 0x02, 0x0f, 0x3c, 0x15})));
  ASSERT_EQ(request.field_size(), 2);
  EXPECT_EQ(request.field(0), ds::TITLE);
  EXPECT_EQ(request.field(1), ds::ID);
  EXPECT_EQ(Hex(Wire(request)),
            Hex(Bytes({0x08, 0x01, 0x28, 0x02, 0x28, 0x15, 0x28, 0x0f, 0x28, 0x3c})));

  ds::ItemChange change;
  ASSERT_TRUE(change.ParsePartialFromString(Bytes({0x30, 0x01})));
  EXPECT_EQ(change.GetReflection()->GetUnknownFields(change).field_count(), 1);
}

TEST(ChangeSchema, DeterministicMapOrderAndZeroValues) {
  ds::PollForChangesResponse response;
  (*response.mutable_largest_team_plenko_change_ids())["b"] = 0;
  (*response.mutable_largest_team_plenko_change_ids())["a"] = 7;
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    ASSERT_TRUE(response.SerializePartialToCodedStream(&coded));
  }
  EXPECT_EQ(Hex(out), Hex(Bytes({0x2a, 0x05, 0x0a, 0x01, 'a', 0x10, 0x07,
                                 0x2a, 0x05, 0x0a, 0x01, 'b', 0x10, 0x00})));
}

TEST(ErrorSchema, TypeIsRequiredAndCausesAreClosed) {
  ds::Error error;
  EXPECT_EQ(error.type(), ds::Error::UNKNOWN_TYPE);
  EXPECT_EQ(error.cause(), ds::Error::UNKNOWN_CAUSE);
  EXPECT_EQ(error.data_type(), ds::ACCOUNT);
  EXPECT_FALSE(error.IsInitialized());
  error.set_type(ds::Error::UNKNOWN_TYPE);
  EXPECT_TRUE(error.IsInitialized());
  EXPECT_NE(ds::Error::UNKNOWN, ds::Error::UNKNOWN_CAUSE);

  // cause 16, data_type 0 and reserved 13 and 18 survive as unknown fields, after known ones.
  const std::string input = Bytes({0x10, 0x10, 0x28, 0x00, 0x68, 0x01, 0x90, 0x01, 0x02, 0x08, 0x01});
  ds::Error parsed;
  ASSERT_TRUE(parsed.ParsePartialFromString(input));
  EXPECT_FALSE(parsed.has_cause());
  EXPECT_FALSE(parsed.has_data_type());
  EXPECT_EQ(parsed.data_type(), ds::ACCOUNT);
  EXPECT_EQ(Hex(Wire(parsed)),
            Hex(Bytes({0x08, 0x01, 0x10, 0x10, 0x28, 0x00, 0x68, 0x01, 0x90, 0x01, 0x02})));
}

TEST(SmallValueSchemas, GoldenForms) {
  ds::Date date;
  EXPECT_EQ(Wire(date), "");
  date.set_year(2021);
  date.set_month(3);
  date.set_day(9);
  EXPECT_EQ(Hex(Wire(date)), Hex(Bytes({0x08, 0xe5, 0x0f, 0x10, 0x03, 0x18, 0x09})));

  ds::DataserviceRequestDescriptor descriptor;
  ASSERT_TRUE(descriptor.ParsePartialFromString(Bytes({0x08, 0x0c, 0x18, 0x65})));
  EXPECT_FALSE(descriptor.has_reason());  // 12 is no Reason
  EXPECT_EQ(descriptor.reason(), ::apps::plenko::common::data::RequestDescriptor::UNKNOWN_REASON);
  EXPECT_EQ(descriptor.sync_type(), ::apps::plenko::common::data::RequestDescriptor::MIXED_SYNC_TYPE);
  EXPECT_EQ(Hex(Wire(descriptor)), Hex(Bytes({0x18, 0x65, 0x08, 0x0c})));
  ASSERT_TRUE(descriptor.ParsePartialFromString(Bytes({0x18, 0x04})));
  EXPECT_FALSE(descriptor.has_sync_type());

  ds::DataserviceRequestDescriptor target;
  target.set_retry_count(3);
  ds::DataserviceRequestDescriptor source;
  source.set_retry_count(1);
  target.MergeFrom(source);
  EXPECT_EQ(target.retry_count(), 1);  // a merge overwrites; only operation deltas add counts

  ::plenko_storage::WrappedResourceKey key;
  ASSERT_TRUE(key.ParsePartialFromString(Bytes({0x0a, 0x01, 'x', 0x12, 0x01, 'k'})));
  EXPECT_EQ(key.resource_key(), "k");
  EXPECT_EQ(key.GetReflection()->GetUnknownFields(key).field_count(), 1);
}

TEST(AnnotationSchemas, DefaultsAndRequiredParts) {
  ::quessa::RetentionSpec retention_spec;
  EXPECT_EQ(retention_spec.desired_retention(), ::quessa::RT_DEFAULT);
  EXPECT_EQ(retention_spec.context(), "*");
  EXPECT_EQ(Wire(retention_spec), "");
  ASSERT_TRUE(retention_spec.ParsePartialFromString(Bytes({0x08, 0x02})));
  EXPECT_FALSE(retention_spec.has_desired_retention());
  EXPECT_EQ(retention_spec.GetReflection()->GetUnknownFields(retention_spec).field_count(), 1);

  ::logs_proto::MessageDetails details;
  details.add_may_appear_in()->set_source_type("s");
  EXPECT_FALSE(details.IsInitialized());
  details.mutable_may_appear_in(0)->set_log_type("l");
  EXPECT_TRUE(details.IsInitialized());
}

}  // namespace

// Checks the item, change, permission and status schemas against their contract through the
// generated descriptors: field numbers, names, labels, types, read defaults, deprecation,
// declaration order, reserved numbers, enumeration values and option extensions. A drift here
// would break stored records or peers for good.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "apps/framework/data/caching_annotations.pb.h"
#include "apps/framework/data/service_annotations.pb.h"
#include "apps/framework/logging/proto/logging_annotations.pb.h"
#include "apps/jspb/jspb.pb.h"
#include "apps/search/annotations/field_options.pb.h"
#include "common/data/request_descriptor.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dataservice_request_descriptor.pb.h"
#include "dataservice/proto/datatype.pb.h"
#include "dataservice/proto/date.pb.h"
#include "dataservice/proto/delta_type.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/error.pb.h"
#include "dataservice/proto/formatting.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/permission.pb.h"
#include "dataservice/proto/schema_contract_testing.h"
#include "dataservice/proto/status.pb.h"
#include "frameworks/client/data/data_annotation.pb.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "storage/api/authorized_item_id.pb.h"
#include "storage/quessa/annotations/proto/retention_annotations.pb.h"
#include "storage/quessa/annotations/proto/semantic_annotations.pb.h"

namespace {

namespace pb = ::google::protobuf;

using ::plenko::ds::schema_testing::LabelName;
using ::plenko::ds::schema_testing::TypeOf;

constexpr char kContract[] =
#include "dataservice/proto/item_schema_contract.inc"
    ;

// Touches one descriptor per schema file so that the linker keeps every file's registration
// (the schema library is static) before the pool is searched by name.
void LinkAllSchemaFiles() {
  const pb::Descriptor* anchors[] = {
      ::plenko::ds::ExtendedStatus::descriptor(),
      ::plenko::ds::Item::descriptor(),
      ::plenko::ds::Permission::descriptor(),
      ::plenko::ds::ItemChange::descriptor(),
      ::plenko::ds::Error::descriptor(),
      ::plenko::ds::FormattedText::descriptor(),
      ::plenko::ds::DataserviceRequestDescriptor::descriptor(),
      ::apps::plenko::common::data::RequestDescriptor::descriptor(),
      ::plenko_storage::AuthorizedItemId::descriptor(),
      ::plenko::ds::Date::descriptor(),
      ::plenko::ds::DumpombrelStats::descriptor(),
      ::logs_proto::MessageDetails::descriptor(),
      ::quessa::RetentionSpec::descriptor(),
      ::quessa::Qualifier::descriptor(),
  };
  for (const pb::Descriptor* d : anchors) ASSERT_NE(d, nullptr);
  ASSERT_NE(::plenko::ds::DataType_descriptor(), nullptr);
  ASSERT_NE(::plenko::ds::DeltaType_descriptor(), nullptr);
  ASSERT_NE(::af::data::FrontendMethodType_descriptor(), nullptr);
  ASSERT_TRUE(::apps::framework::logging::redact_from_log.number() > 0);
  ASSERT_TRUE(::af::data::traversable.number() > 0);
  ASSERT_TRUE(::frameworks::client::data::key.number() > 0);
  ASSERT_TRUE(::zarnok::apps::search::annotations::max_length.number() > 0);
}

std::vector<std::vector<std::string>> ContractLines(char kind) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(kContract);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != kind || line.size() < 2 || line[1] != ' ') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    out.push_back(w);
  }
  return out;
}

// A contract type is either a scalar type name or the trailing part of a full type name.
bool TypeMatches(const pb::FieldDescriptor* f, const std::string& want) {
  const std::string full = TypeOf(*f);
  if (f->enum_type() == nullptr && f->message_type() == nullptr) return want == full;
  return full == want ||
         (full.size() > want.size() && full.compare(full.size() - want.size(), want.size(), want) == 0 &&
          full[full.size() - want.size() - 1] == '.');
}

// What an absent singular field reads, printed the way the contract writes it.
std::string ReadDefault(const pb::FieldDescriptor* f) {
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL: return f->default_value_bool() ? "true" : "false";
    case pb::FieldDescriptor::CPPTYPE_INT32: return std::to_string(f->default_value_int32());
    case pb::FieldDescriptor::CPPTYPE_INT64: return std::to_string(f->default_value_int64());
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: {
      std::ostringstream text;
      text << f->default_value_double();
      return text.str();
    }
    case pb::FieldDescriptor::CPPTYPE_STRING: return "\"" + f->default_value_string() + "\"";
    case pb::FieldDescriptor::CPPTYPE_ENUM: return f->default_value_enum()->name();
    default: return "";
  }
}

bool IsZero(const pb::FieldDescriptor* f) {
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL: return !f->default_value_bool();
    case pb::FieldDescriptor::CPPTYPE_INT32: return f->default_value_int32() == 0;
    case pb::FieldDescriptor::CPPTYPE_INT64: return f->default_value_int64() == 0;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: return f->default_value_double() == 0;
    case pb::FieldDescriptor::CPPTYPE_STRING: return f->default_value_string().empty();
    case pb::FieldDescriptor::CPPTYPE_ENUM: return f->default_value_enum()->index() == 0;
    default: return true;
  }
}

TEST(ItemSchemaContract, MessagesMatchFieldByField) {
  LinkAllSchemaFiles();
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  const pb::Descriptor* message = nullptr;
  int index = 0;
  std::map<const pb::Descriptor*, int> rows;
  int messages = 0;
  for (const auto& w : ContractLines('M')) {
    ASSERT_NE(pool->FindMessageTypeByName(w[1]), nullptr) << w[1];
  }
  std::istringstream in(kContract);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    if (w[0] == "M") {
      message = pool->FindMessageTypeByName(w[1]);
      index = 0;
      rows[message] = 0;
      ++messages;
      continue;
    }
    if (w[0] != "F") continue;
    ASSERT_NE(message, nullptr);
    ASSERT_GE(w.size(), 6u) << line;
    const int number = std::stoi(w[1]);
    SCOPED_TRACE(message->full_name() + " " + line);
    const pb::FieldDescriptor* f = message->FindFieldByNumber(number);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), w[2]);
    EXPECT_STREQ(LabelName(*f), w[3].c_str());
    EXPECT_TRUE(TypeMatches(f, w[4])) << f->type_name();
    EXPECT_EQ(f->index(), index) << "declaration order";
    EXPECT_EQ(f->options().deprecated(), w.size() > 6 && w[6] == "deprecated");
    EXPECT_FALSE(f->is_packed());
    if (!f->is_repeated() && f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (w[5] == "-") {
        EXPECT_TRUE(IsZero(f)) << ReadDefault(f);
      } else {
        EXPECT_EQ(ReadDefault(f), w[5]);
      }
    }
    ++index;
    ++rows[message];
  }
  EXPECT_GT(messages, 60);
  for (const auto& [m, count] : rows) {
    EXPECT_EQ(m->field_count(), count) << m->full_name() << " declares fields the contract lacks";
    EXPECT_EQ(m->oneof_decl_count(), 0) << m->full_name();
    EXPECT_EQ(m->extension_range_count(), 0) << m->full_name();
  }
}

TEST(ItemSchemaContract, EnumerationsMatchValueByValue) {
  LinkAllSchemaFiles();
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  const pb::EnumDescriptor* e = nullptr;
  std::map<const pb::EnumDescriptor*, int> counts;
  std::istringstream in(kContract);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    if (w[0] == "E") {
      e = pool->FindEnumTypeByName(w[1]);
      ASSERT_NE(e, nullptr) << w[1];
      counts[e] = 0;
      continue;
    }
    if (w[0] != "V") continue;
    SCOPED_TRACE(e->full_name() + " " + line);
    ASSERT_LT(counts[e], e->value_count());
    const pb::EnumValueDescriptor* v = e->value(counts[e]);
    EXPECT_EQ(v->name(), w[1]);
    EXPECT_EQ(v->number(), std::stoi(w[2]));
    ++counts[e];
  }
  EXPECT_GE(counts.size(), 27u);
  for (const auto& [en, count] : counts) {
    EXPECT_EQ(en->value_count(), count) << en->full_name() << " declares values the contract lacks";
  }
}

TEST(ItemSchemaContract, OptionExtensionsMatch) {
  LinkAllSchemaFiles();
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  const auto lines = ContractLines('X');
  EXPECT_GE(lines.size(), 50u);
  for (const auto& w : lines) {
    SCOPED_TRACE(w[3]);
    const pb::FieldDescriptor* x = pool->FindExtensionByName(w[3]);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->containing_type()->full_name(), "google.protobuf." + w[1]);
    EXPECT_EQ(x->number(), std::stoi(w[2]));
    EXPECT_STREQ(LabelName(*x), w[4].c_str());
    EXPECT_TRUE(TypeMatches(x, w[5])) << x->type_name();
    // The registry that parses option messages must know every extension by its number.
    EXPECT_EQ(pool->FindExtensionByNumber(x->containing_type(), x->number()), x);
  }
  EXPECT_TRUE(::jspb::use_broken_proto2_semantics.default_value());
  EXPECT_EQ(::quessa::RetentionSpec().context(), "*");
}

std::vector<int> ReservedNumbers(const pb::Descriptor* d) {
  std::vector<int> out;
  for (int i = 0; i < d->reserved_range_count(); ++i) {
    for (int n = d->reserved_range(i)->start; n < d->reserved_range(i)->end; ++n) out.push_back(n);
  }
  return out;
}

TEST(ItemSchemaContract, ReservedNumbersStayReserved) {
  EXPECT_EQ(ReservedNumbers(::plenko::ds::Item::descriptor()),
            (std::vector<int>{16, 18, 32, 33, 65, 68, 80, 129, 130, 131}));
  EXPECT_EQ(::plenko::ds::Item::descriptor()->reserved_range_count(), 10);
  EXPECT_EQ(ReservedNumbers(::plenko::ds::ItemChange::descriptor()), std::vector<int>{6});
  EXPECT_EQ(ReservedNumbers(::plenko::ds::LinkShareMetadata::descriptor()), std::vector<int>{1});
  EXPECT_EQ(ReservedNumbers(::plenko::ds::Error::descriptor()), (std::vector<int>{13, 18}));
  // Unused but deliberately not reserved.
  EXPECT_TRUE(ReservedNumbers(::plenko::ds::DataserviceRequestDescriptor::descriptor()).empty());
  EXPECT_TRUE(ReservedNumbers(::plenko::ds::ListChangesResponse::descriptor()).empty());

  const pb::EnumDescriptor* field = ::plenko::ds::Field_descriptor();
  ASSERT_EQ(field->reserved_range_count(), 1);
  EXPECT_EQ(field->reserved_range(0)->start, 1001);
  EXPECT_EQ(field->reserved_range(0)->end, 1001);  // enum ranges are inclusive

  // Every Item number from 1 to 142 is a field or reserved, never both.
  std::set<int> reserved;
  for (int n : ReservedNumbers(::plenko::ds::Item::descriptor())) reserved.insert(n);
  for (int n = 1; n <= 142; ++n) {
    const bool is_field = ::plenko::ds::Item::descriptor()->FindFieldByNumber(n) != nullptr;
    EXPECT_NE(is_field, reserved.count(n) == 1) << n;
  }
}

std::set<int> Numbers(const pb::EnumDescriptor* e) {
  std::set<int> out;
  for (int i = 0; i < e->value_count(); ++i) out.insert(e->value(i)->number());
  return out;
}

std::set<int> Ranges(std::initializer_list<std::pair<int, int>> ranges) {
  std::set<int> out;
  for (auto [a, b] : ranges) {
    for (int n = a; n <= b; ++n) out.insert(n);
  }
  return out;
}

// Enumerations whose names are the implementer's: only the numbers are contract.
TEST(ItemSchemaContract, NumberOnlyEnumerationsHoldExactlyTheirNumbers) {
  using RD = ::apps::plenko::common::data::RequestDescriptor;
  EXPECT_EQ(Numbers(RD::Reason_descriptor()),
            Ranges({{0, 0}, {11, 11}, {101, 130}, {201, 206}, {301, 313}, {401, 403}, {501, 513},
                    {600, 606}, {700, 706}, {801, 807}, {901, 915}, {920, 921}, {930, 939},
                    {1001, 1003}, {1100, 1101}, {1200, 1207}, {1300, 1301}, {1350, 1355},
                    {1400, 1421}, {1450, 1454}}));
  EXPECT_EQ(RD::Reason_descriptor()->value_count(), 163);
  const std::map<std::string, int> named_reasons = {
      {"UNKNOWN_REASON", 0}, {"CREATE_FILE", 202}, {"SYNC_INITIAL", 301},
      {"SYNC_POLL_FOR_CHANGES", 302}, {"SYNC_OTHER", 304}, {"SHORTCUT_TARGET_SUBSCRIBE", 1417}};
  for (const auto& [name, number] : named_reasons) {
    ASSERT_NE(RD::Reason_descriptor()->FindValueByName(name), nullptr) << name;
    EXPECT_EQ(RD::Reason_descriptor()->FindValueByName(name)->number(), number);
  }
  EXPECT_EQ(RD::Reason_descriptor()->value(0)->name(), "UNKNOWN_REASON");

  EXPECT_EQ(Numbers(RD::OriginatorApp_descriptor()),
            Ranges({{0, 0}, {101, 104}, {201, 208}, {301, 311}, {401, 404}, {406, 410}, {501, 501},
                    {601, 630}, {635, 637}, {640, 647}, {650, 659}, {670, 670}, {700, 700},
                    {800, 800}, {901, 921}, {1201, 1201}, {1400, 1403}, {1500, 1500},
                    {1600, 1601}, {1700, 1700}, {1800, 1800}, {1900, 1900}, {2000, 2000},
                    {2100, 2103}, {2200, 2200}, {50000, 50000}}));
  EXPECT_EQ(RD::OriginatorApp_Name(RD::MIXED_ORIGINATOR_APP), "MIXED_ORIGINATOR_APP");
  EXPECT_EQ(RD::ALL_ORIGINATOR_APPS, 50000);

  EXPECT_EQ(Numbers(::logs_proto::IdentifierType_descriptor()),
            Ranges({{0, 16}, {20, 24}, {30, 35}, {50, 57}, {100, 100}, {200, 207}}));

  const std::set<int> semantic = Numbers(::quessa::SemanticType_descriptor());
  EXPECT_EQ(semantic.size(), 73u);
  EXPECT_EQ(*semantic.begin(), 0);
  EXPECT_EQ(*semantic.rbegin(), 9905);
  for (int n : {999, 1100, 1102, 1103, 1105, 1200, 1500, 1601, 1700, 1702, 1900, 2000, 2100, 2300,
                2400, 9900, 9901, 9903, 9904}) {
    EXPECT_EQ(semantic.count(n), 1u) << n;
  }
}

TEST(ItemSchemaContract, SchemaFilesKeepPathsPackagesAndImports) {
  struct FileCase {
    const pb::FileDescriptor* file;
    const char* path;
    const char* package;
    std::vector<std::string> imports;
  };
  const std::string jspb = "apps/jspb/jspb.proto";
  const std::string logs = "logs/proto/logs_annotations/logs_annotations.proto";
  const std::string semantic = "storage/quessa/annotations/proto/semantic_annotations.proto";
  const std::string descriptor = "google/protobuf/descriptor.proto";
  const std::vector<FileCase> cases = {
      {::plenko::ds::ExtendedStatus::descriptor()->file(), "dataservice/proto/status.proto",
       "plenko.ds", {jspb, logs}},
      {::plenko::ds::Item::descriptor()->file(), "dataservice/proto/item.proto", "plenko.ds",
       {"dataservice/proto/action_item.proto", "dataservice/proto/approval.proto",
        "dataservice/proto/item_suggest.proto", "dataservice/proto/permission.proto",
        "apps/framework/data/caching_annotations.proto",
        "frameworks/client/data/data_annotation.proto", jspb, semantic}},
      {::plenko::ds::Permission::descriptor()->file(), "dataservice/proto/permission.proto",
       "plenko.ds",
       {"dataservice/proto/dataservice_request_descriptor.proto",
        "dataservice/proto/delta_type.proto", "dataservice/proto/status.proto", jspb}},
      {::plenko::ds::ItemChange::descriptor()->file(), "dataservice/proto/change.proto",
       "plenko.ds",
       {"dataservice/proto/dataservice_request_descriptor.proto", "dataservice/proto/item.proto",
        "dataservice/proto/status.proto", jspb}},
      {::plenko::ds::Error::descriptor()->file(), "dataservice/proto/error.proto", "plenko.ds",
       {"dataservice/proto/combra_error_reason.proto", "dataservice/proto/client_error_reason.proto",
        "dataservice/proto/upload_type.proto", "dataservice/proto/datatype.proto", jspb}},
      {::plenko::ds::FormattedText::descriptor()->file(), "dataservice/proto/formatting.proto",
       "plenko.ds", {jspb}},
      {::plenko::ds::DataserviceRequestDescriptor::descriptor()->file(),
       "dataservice/proto/dataservice_request_descriptor.proto", "plenko.ds",
       {"common/data/request_descriptor.proto", jspb}},
      {::apps::plenko::common::data::RequestDescriptor::descriptor()->file(),
       "common/data/request_descriptor.proto", "apps.plenko.common.data", {jspb, logs}},
      {::plenko_storage::AuthorizedItemId::descriptor()->file(),
       "storage/api/authorized_item_id.proto", "plenko_storage",
       {"apps/framework/logging/proto/logging_annotations.proto", semantic}},
      {::quessa::RetentionSpec::descriptor()->file(),
       "storage/quessa/annotations/proto/retention_annotations.proto", "quessa", {}},
      {::quessa::Qualifier::descriptor()->file(), semantic.c_str(), "quessa",
       {descriptor, "storage/quessa/annotations/proto/retention_annotations.proto"}},
      {::logs_proto::MessageDetails::descriptor()->file(), logs.c_str(), "logs_proto", {descriptor}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.file->name(), c.path);
    EXPECT_EQ(c.file->package(), c.package);
    EXPECT_EQ(c.file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
    std::vector<std::string> imports;
    for (int i = 0; i < c.file->dependency_count(); ++i) imports.push_back(c.file->dependency(i)->name());
    std::vector<std::string> want = c.imports;
    std::sort(imports.begin(), imports.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(imports, want);
  }
  const pb::FileDescriptor* search = pb::DescriptorPool::generated_pool()->FindFileByName(
      "apps/search/annotations/field_options.proto");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(search->package(), "zarnok.apps.search.annotations");
}

TEST(ItemSchemaContract, DeclaredOptionsAreCarriedInDescriptors) {
  const pb::Descriptor* item = ::plenko::ds::Item::descriptor();
  EXPECT_TRUE(item->options().GetExtension(::jspb::generate_xid));
  EXPECT_TRUE(item->FindFieldByName("id")->options().GetExtension(::frameworks::client::data::key));
  const pb::FieldOptions& shortcut = item->FindFieldByName("shortcut_details")->options();
  EXPECT_TRUE(shortcut.HasExtension(::af::data::traversable));
  EXPECT_FALSE(shortcut.GetExtension(::af::data::traversable));
  EXPECT_EQ(item->FindFieldByName("resource_key")->options().GetExtension(::quessa::semantic_type),
            1200);
  EXPECT_EQ(::plenko::ds::ShortcutDetails::descriptor()
                ->FindFieldByName("target_resource_key")
                ->options()
                .GetExtension(::quessa::semantic_type),
            1200);
  for (const pb::Descriptor* d : {::plenko_storage::AuthorizedItemId::descriptor(),
                                  ::plenko_storage::WrappedResourceKey::descriptor()}) {
    const pb::FieldDescriptor* key = d->FindFieldByName("resource_key");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->number(), 2);
    EXPECT_TRUE(key->options().GetExtension(::apps::framework::logging::redact_from_log));
    EXPECT_EQ(key->options().GetExtension(::quessa::semantic_type), 1200);
  }
  EXPECT_EQ(::plenko_storage::AuthorizedItemId::descriptor()
                ->FindFieldByName("id")
                ->options()
                .GetExtension(::quessa::semantic_type),
            1100);
  for (const pb::FileDescriptor* f : {::plenko::ds::ExtendedStatus::descriptor()->file(),
                                      ::apps::plenko::common::data::RequestDescriptor::descriptor()->file()}) {
    EXPECT_TRUE(f->options().GetExtension(::logs_proto::file_not_used_for_logging_except_enums))
        << f->name();
  }
  EXPECT_EQ(::plenko_storage::AuthorizedItemId::descriptor()->file()->options().GetExtension(
                ::quessa::file_vetting_status),
            "latest");
}

}  // namespace

// The numbers and defaults of these fields are read by other components and stored on disk by
// later ones; a renumbering must fail here rather than silently change what is read.
#include <string>

#include "fs/proto/features.pb.h"
#include "fs/proto/options.pb.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

struct FieldCase {
  const google::protobuf::Descriptor* message;
  std::string name;
  int number;
  std::string default_text;  // empty: no default checked
};

TEST(FsProtoSchemaTest, FieldNumbersAndDefaults) {
  const FieldCase cases[] = {
      {Options::descriptor(), "module_log_level", 12, ""},
      {Options::descriptor(), "stderr_log_level", 13, "LOG_ERROR"},
      {Options::descriptor(), "umask", 69, "63"},
      {ModuleLogLevel::descriptor(), "module_regex", 1, ""},
      {ModuleLogLevel::descriptor(), "log_level", 2, ""},
      {GlobalFeatureConfig::descriptor(), "structured_logging", 9, "true"},
      {GlobalFeatureConfig::descriptor(), "thread_stuck_threshold_sec", 17, "0"},
      {GlobalFeatureConfig::descriptor(), "structured_log_max_file_size_kbytes", 28, "2048"},
      {GlobalFeatureConfig::descriptor(), "structured_log_max_file_count", 29, "5"},
      {AccountFeatureConfig::descriptor(), "structured_log_level", 25, "3"},
      {AccountFeatureConfig::descriptor(), "crash_on_failed_thread_checker_assert", 36, "false"},
  };
  for (const auto& c : cases) {
    const auto* field = c.message->FindFieldByName(c.name);
    ASSERT_NE(field, nullptr) << c.name;
    EXPECT_EQ(field->number(), c.number) << c.name;
    if (c.default_text.empty()) continue;
    std::string actual;
    switch (field->cpp_type()) {
      case google::protobuf::FieldDescriptor::CPPTYPE_BOOL:
        actual = field->default_value_bool() ? "true" : "false";
        break;
      case google::protobuf::FieldDescriptor::CPPTYPE_ENUM:
        actual = field->default_value_enum()->name();
        break;
      case google::protobuf::FieldDescriptor::CPPTYPE_INT32:
        actual = std::to_string(field->default_value_int32());
        break;
      case google::protobuf::FieldDescriptor::CPPTYPE_INT64:
        actual = std::to_string(field->default_value_int64());
        break;
      case google::protobuf::FieldDescriptor::CPPTYPE_UINT32:
        actual = std::to_string(field->default_value_uint32());
        break;
      default:
        FAIL() << "unexpected type of " << c.name;
    }
    EXPECT_EQ(actual, c.default_text) << c.name;
  }
}

}  // namespace
}  // namespace ombrel::fs

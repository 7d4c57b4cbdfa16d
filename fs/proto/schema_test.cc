// The numbers and defaults of these fields are read by other components and stored on disk by
// later ones; a renumbering must fail here rather than silently change what is read.
#include <string>

#include "fs/proto/features.pb.h"
#include "fs/proto/options.pb.h"
#include "fs/proto/preferences.pb.h"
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
      {Options::descriptor(), "enable_ui", 21, "true"},
      {Options::descriptor(), "use_fake_ombrel_fs", 26, "false"},
      {Options::descriptor(), "plenko_create_options", 33, ""},
      {Options::descriptor(), "effective_preferences", 62, ""},
      {Options::descriptor(), "use_config_dir_resources", 100, "false"},
      {Options::descriptor(), "user_agent_override", 109, ""},
      {Options::descriptor(), "global_feature_config", 118, ""},
      {PlenkoCreateOptions::descriptor(), "use_fake_cloud_store", 1, "false"},
      {PlenkoCreateOptions::descriptor(), "use_console_auth", 2, "false"},
      {PlenkoCreateOptions::descriptor(), "refresh_token", 5, ""},
      {PlenkoCreateOptions::descriptor(), "user_email", 7, ""},
      {PlenkoCreateOptions::descriptor(), "token_uri", 9, ""},
      {PlenkoCreateOptions::descriptor(), "auth_uri", 10, ""},
      {PlenkoCreateOptions::descriptor(), "os_name", 13, ""},
      {PlenkoCreateOptions::descriptor(), "os_version", 14, ""},
      {PlenkoCreateOptions::descriptor(), "metadata_server_auth_uri", 16, ""},
      {PlenkoCreateOptions::descriptor(), "combra_free_mode", 17, "false"},
      {PlenkoCreateOptions::descriptor(), "user_id", 19, ""},
      {GlobalPreferences::descriptor(), "force_browser_auth", 10, "false"},
      {CorePreferences::descriptor(), "global", 1, ""},
      {GlobalFeatureConfig::descriptor(), "browser_auth_wait_for_client_timeout_ms", 5, "300000"},
      {GlobalFeatureConfig::descriptor(), "mirror_sync", 46, "false"},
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

#include "client/base/logging.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "client/base/fake_instrumentation_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;

constexpr Location kNoLocation{"Run", "somewhere.cc", 1};

// Installs a fake provider for one test and restores the global threshold afterwards.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = GetGlobalLogLevel();
    Install(std::make_shared<FakeInstrumentationProvider>());
  }
  void TearDown() override {
    provider_.reset();
    SetGlobalLogLevel(saved_level_);
  }

  void Install(std::shared_ptr<FakeInstrumentationProvider> provider) {
    provider_ = std::move(provider);
    Logger::SetInstrumentationProvider(provider_);
  }

  std::string Prefix() const {
    return "[" + std::to_string(static_cast<uint64_t>(pthread_self())) + ":" +
           GetCurrentThreadName() + "]";
  }

  std::shared_ptr<FakeInstrumentationProvider> provider_;
  int saved_level_ = 1;
};

TEST(MaskMatchesTest, FollowsTheWildcardRules) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"a*", "a", true},          {"a**", "a", false},        {"*", "", true},
      {"?", "a", true},           {"?", "", false},           {"?", "ab", false},
      {"abc", "abc", true},       {"abc", "abcd", false},     {"abcd", "abc", false},
      {"a*c", "abbbc", true},     {"a*c", "abbbd", false},    {"*c", "c", true},
      {"a*b*c", "aXbYc", true},   {"a*b*c", "aXcYb", false},  {"sqlite_*", "sqlite_util", true},
      {"Sqlite*", "sqlite", false}, {"a*", "a*", true},        {"a?c", "abc", true},
      {"", "", true},             {"", "a", false},           {"**", "ab", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::MaskMatches(c.mask, c.name), c.match)
        << "mask '" << c.mask << "' name '" << c.name << "'";
  }
}

TEST(LogLevelTest, ConvertsOptionValues) {
  EXPECT_EQ(LogLevelFromOptionValue(1), LogLevel::FINE);
  EXPECT_EQ(LogLevelFromOptionValue(2), LogLevel::INFO);
  EXPECT_EQ(LogLevelFromOptionValue(3), LogLevel::ERROR);
  EXPECT_DEATH(LogLevelFromOptionValue(0), "");
  EXPECT_DEATH(LogLevelFromOptionValue(4), "");
}

TEST_F(LoggerTest, LastMatchingModuleLevelWins) {
  Logger::SetModuleLogLevel("mlwsqlite_*", 0);
  Logger::SetModuleLogLevel("mlwsqlite_util*", 2);
  EXPECT_EQ(*GetLogLevelForFile("mlwsqlite_util.cc"), 2);
  EXPECT_EQ(*GetLogLevelForFile("mlwsqlite_api.cc"), 0);

  Logger::SetModuleLogLevel("mlwrev_util*", 2);
  Logger::SetModuleLogLevel("mlwrev_*", 0);
  EXPECT_EQ(*GetLogLevelForFile("mlwrev_util.cc"), 0);
}

TEST_F(LoggerTest, NameIsCutAtTheFirstDot) {
  Logger::SetModuleLogLevel("cutbase_db", 3);
  EXPECT_EQ(*GetLogLevelForFile("cutbase_db.cc"), 3);
  EXPECT_EQ(*GetLogLevelForFile("cutbase_db.pb.cc"), 3);
  EXPECT_EQ(*GetLogLevelForFile("cutbase_db"), 3);
  EXPECT_NE(GetLogLevelForFile("cutbase_dbx.cc"), GetLogLevelForFile("cutbase_db.cc"));
}

TEST_F(LoggerTest, UnmatchedFilesFollowTheGlobalCell) {
  const int* unmatched = GetLogLevelForFile("no_mask_matches_this.cc");
  EXPECT_EQ(unmatched, GetLogLevelForFile(nullptr));
  SetGlobalLogLevel(0);
  EXPECT_EQ(*unmatched, 0);
  SetGlobalLogLevel(2);
  EXPECT_EQ(*unmatched, 2);
}

TEST_F(LoggerTest, StarMaskSetsTheGlobalLevelOnly) {
  Logger::SetModuleLogLevel("*", 0);
  EXPECT_EQ(GetGlobalLogLevel(), 0);
  // No entry was stored: an unmatched file still resolves to the global cell.
  EXPECT_EQ(GetLogLevelForFile("star_only.cc"), GetLogLevelForFile(nullptr));
}

TEST_F(LoggerTest, FormatsLineWithThreadLocationAndTag) {
  SetGlobalLogLevel(1);
  const int line = __LINE__ + 1;
  OMBREL_LOG(INFO) << "hello " << 42 << " " << true;
  ASSERT_EQ(provider_->lines.size(), 1u);
  EXPECT_EQ(provider_->lines[0].severity, LogLevel::INFO);
  EXPECT_EQ(provider_->lines[0].text,
            Prefix() + " logging_test.cc:" + std::to_string(line) + ":TestBody hello 42 true");

  ContextLocals locals{{"log:subsystem", "mirror"}};
  ContextLocals* previous = SetCurrentContextLocals(&locals);
  OMBREL_LOG(ERROR) << "tagged";
  locals["log:subsystem"] = "";
  OMBREL_LOG(ERROR) << "empty tag";
  SetCurrentContextLocals(previous);
  ASSERT_EQ(provider_->lines.size(), 3u);
  EXPECT_THAT(provider_->lines[1].text, ::testing::StartsWith(Prefix() + "[mirror] logging_test.cc:"));
  EXPECT_THAT(provider_->lines[2].text, ::testing::StartsWith(Prefix() + " logging_test.cc:"));
}

TEST_F(LoggerTest, LineZeroOmitsTheLineNumber) {
  const Location location{"Run", "loop.cc", 0};
  const std::string tag;
  Logger::Log(LogLevel::INFO, &location, &tag, "text", 4);
  ASSERT_EQ(provider_->lines.size(), 1u);
  EXPECT_EQ(provider_->lines[0].text, Prefix() + " loop.cc:Run text");
}

TEST_F(LoggerTest, FilteredStatementEvaluatesNothing) {
  SetGlobalLogLevel(1);
  int evaluations = 0;
  auto count = [&evaluations] { return ++evaluations; };
  OMBREL_LOG(FINE) << count();
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(provider_->lines.empty());
  SetGlobalLogLevel(0);
  OMBREL_LOG(FINE) << count();
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(provider_->lines.size(), 1u);
}

TEST_F(LoggerTest, StatementsNestInUnbracedIfElse) {
  const bool never = provider_ == nullptr;
  if (never)
    OMBREL_LOG(ERROR) << "then branch";
  else
    OMBREL_LOG(ERROR) << "else branch";
  ASSERT_EQ(provider_->lines.size(), 1u);
  EXPECT_THAT(provider_->lines[0].text, ::testing::EndsWith("else branch"));
}

TEST_F(LoggerTest, StructuredModeGetsRedactedTextWithoutPrefix) {
  Install(std::make_shared<FakeInstrumentationProvider>(InstrumentationProvider::kStructuredLines));
  const Location location{"Fetch", "fetch.cc", 7};
  const std::string text = "GET ?access_token=abcd&x=1";
  Logger::Log(LogLevel::ERROR, &location, nullptr, text.data(), text.size());
  ASSERT_EQ(provider_->lines.size(), 1u);
  EXPECT_EQ(provider_->lines[0].text, "GET ?access_token=<Red&x=1");
  EXPECT_EQ(provider_->lines[0].location.line, 7);
  EXPECT_STREQ(provider_->lines[0].location.file_name, "fetch.cc");
}

TEST_F(LoggerTest, UnknownModeDropsLines) {
  Install(std::make_shared<FakeInstrumentationProvider>(7));
  Logger::Log(LogLevel::ERROR, &kNoLocation, nullptr, "x", 1);
  EXPECT_TRUE(provider_->lines.empty());
}

TEST_F(LoggerTest, WithoutProviderLinesGoToStandardError) {
  provider_.reset();  // The Logger's weak reference expires.
  const Location location{"Run", "loop.cc", 3};
  ::testing::internal::CaptureStderr();
  Logger::Log(LogLevel::INFO, &location, nullptr, "to stderr", 9);
  const std::string text("cut\0hidden", 10);
  Logger::Log(LogLevel::INFO, &location, nullptr, text.data(), text.size());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, Prefix() + " loop.cc:3:Run to stderr\n" + Prefix() + " loop.cc:3:Run cut\n");
}

TEST(LoggerDeathTest, ModuleLevelReachesOnlyNewCallSites) {
  EXPECT_EXIT(
      {
        auto provider = std::make_shared<FakeInstrumentationProvider>();
        Logger::SetInstrumentationProvider(provider);
        SetGlobalLogLevel(1);
        auto old_site = [] { OMBREL_LOG(ERROR) << "old"; };
        old_site();
        Logger::SetModuleLogLevel("logging_test", kLogThresholdSilent);
        old_site();
        OMBREL_LOG(ERROR) << "new";  // First execution: resolves to the silent cell.
        const bool ok = provider->lines.size() == 2 &&
                        provider->lines[1].text.find("old") != std::string::npos;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LoggerDeathTest, AfterCleanupStatementsWarnAndLoseTheirLines) {
  EXPECT_EXIT(
      {
        Logger::Get();
        Logger::Cleanup();
        Logger::Log(LogLevel::ERROR, &kNoLocation, nullptr, "lost line", 9);
        Logger::SetModuleLogLevel("anything", 2);
        _exit(*GetLogLevelForFile("x.cc") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "WARNING: Ombrel Logger is used after Cleanup!\n(.|\n)*WARNING: Ombrel Logger is used after");
}

TEST(LoggerDeathTest, ProviderAfterCleanupCreatesAFreshLogger) {
  EXPECT_EXIT(
      {
        Logger::Get();
        Logger::Cleanup();
        auto provider = std::make_shared<FakeInstrumentationProvider>();
        Logger::SetInstrumentationProvider(provider);
        Logger::Log(LogLevel::ERROR, &kNoLocation, nullptr, "kept", 4);
        _exit(provider->lines.size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "WARNING: Ombrel Logger is used after Cleanup!");
}

// --- Redaction ----------------------------------------------------------------------------

std::string Redacted(std::string text) {
  internal::RedactCredentials(text.data());
  return text;
}

// The historical pattern: every line it hides must stay hidden the same way.
std::string RedactedWithHistoricalPattern(std::string text) {
  static const std::regex pattern(
      R"((?:access_token=|refresh_token=|client_secret=|client_id=|[Aa]uthorization:\s*[Bb]earer)\s*(.*?)(?:[&\s]|$))");
  size_t position = 0;
  std::smatch match;
  while (position <= text.size()) {
    std::string rest = text.substr(position);
    if (!std::regex_search(rest, match, pattern)) break;
    const size_t start = position + static_cast<size_t>(match.position(1));
    const size_t length = static_cast<size_t>(match.length(1));
    for (size_t i = 0; i < length; ++i) {
      text[start + i] = i < 10 ? "<Redacted>"[i] : ' ';
    }
    position = start + length;
  }
  return text;
}

TEST(RedactionTest, HidesValuesOfTheHistoricalForms) {
  const char* lines[] = {
      "url?access_token=abcd&x=1",
      "refresh_token=0123456789abcde done",
      "client_secret=0123456789",
      "client_id=&next",
      "access_token=",
      "a access_token=one and refresh_token=two",
      "Authorization: Bearer ya29.tokenvalue more",
      "authorization:bearer   tok",
      "client_id=abc\nclient_secret=def",
      "nothing to hide here",
  };
  for (const char* line : lines) {
    const std::string redacted = Redacted(line);
    EXPECT_EQ(redacted, RedactedWithHistoricalPattern(line)) << line;
    EXPECT_EQ(redacted.size(), strlen(line));
  }
}

TEST(RedactionTest, ReplacementKeepsTheValueLength) {
  EXPECT_EQ(Redacted("access_token=abcd"), "access_token=<Red");
  EXPECT_EQ(Redacted("access_token=0123456789"), "access_token=<Redacted>");
  EXPECT_EQ(Redacted("access_token=0123456789abcde&"), "access_token=<Redacted>     &");
  EXPECT_EQ(Redacted("access_token=&a"), "access_token=&a");
  EXPECT_EQ(Redacted("access_token= \tabcd x"), "access_token= \t<Red x");
}

TEST(RedactionTest, HidesCredentialsInEveryCaseSchemeAndJson) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ACCESS_TOKEN=abcd", "ACCESS_TOKEN=<Red"},
      {"AUTHORIZATION: BEARER abcd", "AUTHORIZATION: BEARER <Red"},
      {"Authorization: Basic dXNlcjpw", "Authorization: Basic <Redacte"},
      {"Proxy-Authorization: Negotiate YIIabc rest", "Proxy-Authorization: Negotiate <Redac rest"},
      {"Authorization: rawtoken", "Authorization: <Redacte"},
      {"Authorization: Digest username=\"a b\", response=\"c\" next",
       "Authorization: Digest <Redacted>                   next"},
      {"{\"access_token\": \"ya29.abc\", \"expires_in\": 3599}",
       "{\"access_token\": \"<Redacte\", \"expires_in\": 3599}"},
      {"{\"Refresh_Token\":\"a\\\"b\"}", "{\"Refresh_Token\":\"<Red\"}"},
      {"body={\\\"id_token\\\": \\\"abc\\\"}", "body={\\\"id_token\\\": \\\"<Re\\\"}"},
      {"{\"authorization\": \"Bearer xyz\"}", "{\"authorization\": \"<Redacted>\"}"},
      {"id_token=abc&client_id=12", "id_token=<Re&client_id=<R"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Redacted(c.in), c.out) << c.in;
    EXPECT_EQ(strlen(c.in), strlen(c.out)) << c.in;
  }
}

TEST(RedactionTest, StopsAtAnEmbeddedNul) {
  std::string text("x\0access_token=abcd", 19);
  internal::RedactCredentials(text.data());
  EXPECT_EQ(text, std::string("x\0access_token=abcd", 19));
}

TEST(RedactionTest, LongLinesStayLinear) {
  // A multi-megabyte line must not recurse or backtrack.
  std::string text(1 << 20, 'a');
  text += "&access_token=";
  text += std::string(1 << 18, 'b');
  const std::string redacted = Redacted(text);
  EXPECT_EQ(redacted.size(), text.size());
  EXPECT_EQ(redacted.substr((1 << 20) + 14, 10), "<Redacted>");
  EXPECT_EQ(redacted.back(), ' ');
}

TEST_F(LoggerTest, EmittedLinesAreRedactedButNotTheirPrefix) {
  const Location location{"access_token=fn", "client_id=file.cc", 1};
  Logger::Log(LogLevel::INFO, &location, nullptr, "refresh_token=zz", 16);
  ASSERT_EQ(provider_->lines.size(), 1u);
  EXPECT_THAT(provider_->lines[0].text,
              HasSubstr(" client_id=file.cc:1:access_token=fn refresh_token=<R"));
}

}  // namespace
}  // namespace ombrel

#include "client/plenko_api/plenko_util_redaction.h"

#include <string>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(RedactUrlForLogTest, HidesTraceTokensAndUploadIdsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/f?a=1&trace=token:x%3Ay&b=2#frag",
       "https://h/f?a=1&trace=token:<Redacted>&b=2#frag"},
      {"https://h/f?trace=token:abc", "https://h/f?trace=token:<Redacted>"},
      {"https://h/f?trace=email:me%40x", "https://h/f?trace=email:me%40x"},
      {"https://h/upload/files?uploadType=resumable&upload_id=AbC-123",
       "https://h/upload/files?uploadType=resumable&upload_id=<Redacted>"},
      {"https://h/f?upload_id=1&trace=token:t&fields=kind",
       "https://h/f?upload_id=<Redacted>&trace=token:<Redacted>&fields=kind"},
      {"https://h/files/abc?alt=media", "https://h/files/abc?alt=media"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(RedactUrlForLog(url), expected);
}

}  // namespace
}  // namespace ombrel

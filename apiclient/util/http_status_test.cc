#include "apiclient/util/http_status.h"

#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

TEST(HttpStatusTest, MapsCodesToStatusesAndMessages) {
  struct Row {
    int http_code;
    absl::StatusCode code;
    const char* message;
  };
  const Row rows[] = {
      {404, absl::StatusCode::kNotFound, "Http(404) Not Found"},
      {401, absl::StatusCode::kPermissionDenied, "Http(401) Unauthorized"},
      {416, absl::StatusCode::kOutOfRange, "Http(416) Requested Range Not Satisfiable"},
      {429, absl::StatusCode::kResourceExhausted, "Http(429) Too Many Requests"},
      {503, absl::StatusCode::kUnavailable, "Http(503) Unavailable"},
      {418, absl::StatusCode::kUnknown, "Http(418) Unknown"},
      {308, absl::StatusCode::kUnknown, "Http(308) Unknown"},
      {204, absl::StatusCode::kOk, "Http(204) OK"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.http_code);
    auto [code, message] = HttpCodeToStatus(row.http_code);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(message, row.message);
  }
}

TEST(HttpStatusTest, StatusUsesTheGivenMessageOrTheGeneratedOne) {
  EXPECT_EQ(StatusFromHttpCode(404, ""), absl::NotFoundError("Http(404) Not Found"));
  EXPECT_EQ(StatusFromHttpCode(409, "clash"), absl::FailedPreconditionError("clash"));
  EXPECT_TRUE(StatusFromHttpCode(204, "whatever").ok());
}

}  // namespace
}  // namespace zarnokapis_client

#include "dataservice/status/status_text.h"

#include <gtest/gtest.h>

namespace plenko::ds {
namespace {

TEST(StatusText, NamesDeclaredValuesAndNothingElse) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {SUCCESS, "Status::SUCCESS"},
      {GENERIC_ERROR, "Status::GENERIC_ERROR"},
      {106, "Status::SQLITE_GENERIC_ERROR"},  // declared out of numeric order
      {244, "Status::SQLITE_UNKNOWN_PARAM"},
      {197, "Status::SQLITE_CANTOPEN_COLLATION_ERROR"},  // deprecated, still a value
      {255, "Status::FILE_TOO_SMALL"},
      {0, "Status::"},
      {256, "Status::"},
      {-3, "Status::"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.status), c.text) << c.status;
}

}  // namespace
}  // namespace plenko::ds

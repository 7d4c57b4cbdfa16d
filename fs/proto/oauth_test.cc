// The credential messages on the wire: the stored wrapper and the sign-in page's result.
#include <string>

#include "fs/proto/oauth.pb.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(OAuthMessagesTest, WireFormOfTheWrapperAndTheResult) {
  SerializedCredential empty;
  ASSERT_TRUE(empty.ParsePartialFromString(""));
  EXPECT_EQ(empty.value(), "");
  // A length-delimited record that claims more bytes than follow.
  SerializedCredential truncated;
  EXPECT_FALSE(truncated.ParsePartialFromString(std::string("\x0a\x05{}", 4)));

  OAuthResult result;
  result.set_auth_code("4/x");
  std::string wire;
  ASSERT_TRUE(result.SerializePartialToString(&wire));
  EXPECT_EQ(wire, std::string("\x0a\x03" "4/x", 5));
  OAuthResult parsed;
  ASSERT_TRUE(parsed.ParsePartialFromString(wire));
  EXPECT_FALSE(parsed.has_obfuscated_qesh_id());
  EXPECT_EQ(parsed.obfuscated_qesh_id(), "");
}

}  // namespace
}  // namespace ombrel::fs

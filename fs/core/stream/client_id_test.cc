#include "fs/core/stream/client_id.h"

#include <unistd.h>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

struct NameCase {
  const char* process_name;
  const char* tested;
  bool equal;
};

TEST(ClientIdTest, ProcessNameEqualsComparesWholeShortNamesAndSixteenCharactersOfLongOnes) {
  const NameCase cases[] = {
      {"finder", "finder", true},
      {"finder", "Finder", false},
      {"finder", "finder2", false},
      {"", "", true},
      // 15 characters: nothing was cut, so the whole name counts.
      {"abcdefghijklmno", "abcdefghijklmnoX", false},
      // Longer than 15: only the first 16 characters of each side count.
      {"abcdefghijklmnopqr", "abcdefghijklmnopZZZ", true},
      {"abcdefghijklmnopqr", "abcdefghijklmnoX", false},
      {"abcdefghijklmnopqr", "abcdefghijklmnop", true},
      {"abcdefghijklmnopqr", "abc", false},
  };
  for (const NameCase& c : cases) {
    const ClientId client{42, 1000, c.process_name};
    EXPECT_EQ(client.ProcessNameEquals(c.tested), c.equal) << c.process_name << " vs " << c.tested;
  }
}

TEST(ClientIdTest, InternalClientIsTheApplicationAsUser) {
  const ClientId client = InternalClientId();
  EXPECT_EQ(client.pid, 0);
  EXPECT_EQ(client.uid, getuid());
  EXPECT_TRUE(client.process_name.empty());
}

}  // namespace
}  // namespace ombrel::fs

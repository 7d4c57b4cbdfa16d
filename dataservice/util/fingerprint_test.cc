#include "dataservice/util/fingerprint.h"

#include <string>

#include <gtest/gtest.h>

namespace plenko::ds {
namespace {

// Published reference values of the fingerprint, covering every length class of the algorithm
// (0, 1-3, 4-7, 8-16, 17-32, 33-64 and longer inputs, including a multi-byte UTF-8 character).
TEST(Fingerprint64Test, MatchesReferenceValues) {
  struct Case {
    uint64_t expected;
    const char* input;
  };
  const Case cases[] = {
      {0x9ae16a3b2f90404fULL, ""},
      {0xb3454265b6df75e3ULL, "a"},
      {0x24a5b3a074e7f369ULL, "abc"},
      {0x1a5502de4a1f8101ULL, "abcd"},
      {0xfee9d22990c82909ULL, "abcdefgh"},
      {0x4283d4ef43627f64ULL, "0123456789'01234"},
      {0x46a7416ed4861e3bULL, "0123456789=012345"},
      {0x4dbd128af51d77e8ULL, "0123456789%0123456789\xC2\xA3"},
      {0xb944f8a16261e414ULL, "C is as portable as Stonehedge!!"},
      {0xe8f89ab6df9bdd25ULL, "Discard medicine more than two years old."},
      {0x786d7e1987023ca9ULL, "He who has a shady past knows that nice guys finish last."},
      {0x55182f8859eca4ceULL,
       "For every action there is an equal and opposite government program."},
      {0x098eff6958c5e91aULL,
       "The fugacity of a constituent in a mixture of gases at a given temperature is "
       "proportional to its mole fraction.  Lewis-Randall Rule"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fingerprint64(c.input), c.expected) << '"' << c.input << '"';
  }
}

TEST(Fingerprint64Test, EmbeddedZeroBytesCount) {
  EXPECT_NE(Fingerprint64(std::string("a\0b", 3)), Fingerprint64("a"));
}

}  // namespace
}  // namespace plenko::ds

#include "client/proto_util/vispel_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "client/proto_util/web_safe_base64.h"

namespace ombrel {
namespace {

TEST(VispelTraceTest, HeaderValueIsFortyThreeCharactersThatDecodeToTheContext) {
  const std::string value =
      EncodeVispelTraceHeaderValue(MakeVispelTraceContext(0x0102030405060708ULL, ~uint64_t{0}));
  EXPECT_EQ(value.size(), 43u);
  EXPECT_EQ(value.find_first_of("=+/"), std::string::npos);

  // The value padded back to a multiple of four decodes to the 32 wire bytes.
  const std::optional<std::string> bytes = StrictWebSafeBase64Decode(value + "=");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 32u);
  EXPECT_EQ((*bytes)[0], '\x09');
  EXPECT_EQ((*bytes)[9], '\x11');
  EXPECT_EQ((*bytes)[18], '\x1D');
  EXPECT_EQ((*bytes)[23], '\x21');

  VispelTraceContext context;
  ASSERT_TRUE(context.ParseFromString(*bytes));
  EXPECT_EQ(context.trace_id(), 0x0102030405060708ULL);
  EXPECT_EQ(context.span_id(), ~uint64_t{0});
  EXPECT_EQ(context.trace_mask(), 41u);
  EXPECT_TRUE(context.has_parent_span_id());
  EXPECT_EQ(context.parent_span_id(), 0u);
  EXPECT_FALSE(context.has_inverse_sampling_probability());
}

TEST(VispelTraceTest, ZeroIdsStillGiveTheFullLengthHeader) {
  // Fixed-width fields: the length does not depend on the ids drawn.
  EXPECT_EQ(EncodeVispelTraceHeaderValue(MakeVispelTraceContext(0, 0)),
            "CQAAAAAAAAAAEQAAAAAAAAAAHSkAAAAhAAAAAAAAAAA");
}

}  // namespace
}  // namespace ombrel

// Tests of the checked arithmetic on numbers from the file (pdf/checked).

#include "pdf/checked.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/pdf_expect.h"

namespace pdf {
namespace {

using testing_pdf::ExpectParseError;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Sums are clamped rather than wrapped: kMax + 1 stays kMax and kMin - 1 stays kMin, while kMin +
// kMax = -1 fits and comes back exact.
TEST(Checked, AddSaturated) {
  struct Case {
    int64_t a, b, want;
  };
  const Case cases[] = {
      {2, 3, 5},          {kMax, 0, kMax},  {kMax, 1, kMax},  {1, kMax, kMax},
      {kMax, kMax, kMax}, {kMin, -1, kMin}, {kMin, kMax, -1}, {-5, 3, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(addSaturated(c.a, c.b), c.want);
  }
}

// At the edge the result still fits. One step past it raises a parse error whose message names the
// quantity passed as the last argument.
TEST(Checked, SumsAndDifferencesThatDoNotFitAreMalformed) {
  EXPECT_EQ(checkedAdd(kMax - 1, 1, "x"), kMax);
  EXPECT_EQ(checkedSub(kMin + 1, 1, "x"), kMin);
  ExpectParseError([] { checkedAdd(kMax, 1, "object offset"); },
                   "malformed PDF: object offset out of range");
  // 1 - kMin would be kMax + 1, so it does not fit.
  ExpectParseError([] { checkedSub(1, kMin, "page tree Count"); },
                   "malformed PDF: page tree Count out of range");
}

// The largest value of the target type passes. One past it, or a negative value for an unsigned
// target, fails with the source value quoted, so 1 << 63 shows as kMax + 1 written in full.
TEST(Checked, Narrowing) {
  EXPECT_EQ(checkedCast<uint16_t>(int64_t{65535}, "g"), 65535);
  EXPECT_EQ(checkedCast<uint32_t>(uint64_t{4294967295u}, "s"), 4294967295u);
  EXPECT_EQ(checkedCast<int64_t>(uint64_t{kMax}, "o"), kMax);
  ExpectParseError([] { checkedCast<uint16_t>(int64_t{65536}, "xref generation"); },
                   "malformed PDF: xref generation out of range: 65536");
  ExpectParseError([] { checkedCast<uint16_t>(int64_t{-1}, "xref generation"); },
                   "malformed PDF: xref generation out of range: -1");
  ExpectParseError([] { checkedCast<uint32_t>(uint64_t{4294967296u}, "s"); },
                   "malformed PDF: s out of range: 4294967296");
  ExpectParseError([] { checkedCast<int64_t>(uint64_t{1} << 63, "xref offset"); },
                   "malformed PDF: xref offset out of range: 9223372036854775808");
}

}  // namespace
}  // namespace pdf

// Tests of the printed page labels (pdf/labels).

#include "pdf/labels.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/reader.h"
#include "support/pdf_builder.h"
#include "support/pdf_expect.h"

namespace pdf {
namespace {

using testing_pdf::MustOpen;
using testing_pdf::PdfBuilder;

// A document whose catalog has the PageLabels entry `labels` (empty: none) and objects `extra`.
std::string doc(const std::string& labels, const std::vector<std::pair<int, std::string>>& extra) {
  // The Pages node has no kids. PageLabels is given the page count separately, so the labels
  // depend only on the catalog entry.
  PdfBuilder b;
  b.Obj(1, fmt::format("<</Type /Catalog /Pages 2 0 R {}>>", labels));
  b.Obj(2, "<</Type /Pages /Count 0 /Kids []>>");
  for (const auto& [id, body] : extra)
    b.Obj(id, body);
  return b.Build("/Root 1 0 R");
}

std::string joined(const std::vector<std::string>& labels) {
  // Joined with "|", so unlabelled pages show as adjacent bars.
  return fmt::format("{}", fmt::join(labels, "|"));
}

TEST(PageLabels, RangesStylesPrefixesAndStarts) {
  struct Case {
    const char* name;
    std::string labels;
    int64_t count;
    const char* want;
  };
  // Ranges are keyed by their first page index. With St 25 the letters run Y, Z, then AA and BB
  // for 27 and 28, and 1998 in roman is MCMXCVIII. A start of int64's maximum comes out in
  // decimal, and the second page repeats that number instead of overflowing.
  const Case cases[] = {
      {"no labels", "", 3, ""},
      {"roman front matter, then decimal from 1", "/PageLabels <</Nums [0 <</S /r>> 3 <</S /D>>]>>",
       6, "i|ii|iii|1|2|3"},
      {"prefix and start", "/PageLabels <</Nums [0 <</S /D /P (A-) /St 8>>]>>", 3, "A-8|A-9|A-10"},
      {"letters repeat after Z", "/PageLabels <</Nums [0 <</S /A /St 25>>]>>", 4, "Y|Z|AA|BB"},
      {"lower-case letters", "/PageLabels <</Nums [0 <</S /a>>]>>", 2, "a|b"},
      {"upper-case roman", "/PageLabels <</Nums [0 <</S /R /St 1998>>]>>", 2, "MCMXCVIII|MCMXCIX"},
      {"no style: the prefix alone", "/PageLabels <</Nums [0 <</P (Cover)>> 1 <</S /D>>]>>", 3,
       "Cover|1|2"},
      {"pages before the first range are unlabelled", "/PageLabels <</Nums [2 <</S /D>>]>>", 3,
       "||1"},
      {"ranges past the count are ignored", "/PageLabels <</Nums [0 <</S /D>> 9 <</S /r>>]>>", 2,
       "1|2"},
      {"a start below 1 counts from 1", "/PageLabels <</Nums [0 <</S /D /St -5>>]>>", 2, "1|2"},
      {"roman too long to write comes out in decimal",
       "/PageLabels <</Nums [0 <</S /R /St 9223372036854775807>>]>>", 2,
       "9223372036854775807|9223372036854775807"},
      {"UTF-16 prefix", "/PageLabels <</Nums [0 <</S /D /P <FEFF0421002D>>>]>>", 1, "С-1"},
      {"keys out of order are sorted", "/PageLabels <</Nums [2 <</S /r>> 0 <</S /D>>]>>", 3,
       "1|2|i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = MustOpen(doc(c.labels, {}));
    ASSERT_TRUE(r);
    EXPECT_EQ(joined(PageLabels(*r, c.count)), c.want);
  }
}

// Pages 0 and 1 fall in the first kid's roman range. Pages 2 and 3 fall in the second kid's
// decimal range, whose prefix is an indirect string.
TEST(PageLabels, NumberTreeWithKidsAndCycles) {
  // Kids split the tree; the second kid points back at the root, which is read once.
  auto r = MustOpen(doc("/PageLabels 10 0 R",
                        {{10, "<</Kids [11 0 R 12 0 R 10 0 R]>>"},
                         {11, "<</Limits [0 1] /Nums [0 <</S /r>>]>>"},
                         {12, "<</Limits [2 2] /Nums [2 <</S /D /P 13 0 R>>] /Kids [10 0 R]>>"},
                         {13, "(p.)"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(joined(PageLabels(*r, 4)), "i|ii|p.1|p.2");
}

TEST(PageLabels, LongPrefixIsCutOnACharacterBoundary) {
  // "x" then 300 two-byte letters: the cut at 256 bytes would split a letter, so it takes 255.
  std::string hex = "FEFF0078";
  for (int i = 0; i < 300; i++)
    hex += "044F";
  auto r = MustOpen(doc(fmt::format("/PageLabels <</Nums [0 <</P <{}>>>]>>", hex), {}));
  ASSERT_TRUE(r);
  std::vector<std::string> labels = PageLabels(*r, 1);
  ASSERT_EQ(labels.size(), 1u);
  // A prefix alone is the label: 1 byte for "x" plus 127 two-byte letters gives 255 bytes, and the
  // last two bytes are a whole letter.
  EXPECT_EQ(labels[0].size(), kMaxLabelPrefix - 1);
  EXPECT_EQ(labels[0].substr(labels[0].size() - 2), "я");
}

}  // namespace
}  // namespace pdf

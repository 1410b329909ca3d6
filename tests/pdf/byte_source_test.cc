// Tests of the byte sources and readers over them (pdf/byte_source).

#include "pdf/byte_source.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pdf_expect.h"

namespace pdf {
namespace {

using testing_pdf::MustOpen;
using testing_pdf::PdfBuilder;
using testing_pdf::ReadStream;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Each case reads a section of the ten-byte source. The section is clipped at the source's end, so
// offset 2 with length 100 or kMax gives the same eight bytes. An offset plus length beyond int64
// (kMax with kMax, or 9 with kMax - 8) must not wrap. A zero or negative length, or an offset past
// the end, reads nothing and raises no error.
TEST(SectionReader, EndsAtTheSectionOrTheSource) {
  MemorySource src("0123456789");
  struct Case {
    int64_t offset, length;
    std::string want;
  };
  const Case cases[] = {
      {2, 3, "234"},
      {2, 100, "23456789"},
      {2, kMax, "23456789"},
      {0, kMax, "0123456789"},
      {kMax, kMax, ""},
      {9, kMax - 8, "9"},
      {2, 0, ""},
      {2, -5, ""},
      {20, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.length);
    auto rd = newSectionReader(&src, c.offset, c.length);
    Error err;
    bool truncated = false;
    EXPECT_EQ(readAll(*rd, 1000, &err, &truncated), c.want);
    EXPECT_FALSE(err) << err.Message();
  }
}

// A Length of int64's maximum makes the section run to the end of the file, past endstream, so the
// data holds every byte from "hello" onward.
TEST(SectionReader, StreamWithTheLargestLengthReadsToTheEndOfTheFile) {
  std::string f = PdfBuilder()
                      .Obj(1, "<</Type /Catalog>>")
                      .Obj(2, "<</Length 9223372036854775807>>\nstream\nhello\nendstream")
                      .Build("/Root 1 0 R");
  auto r = MustOpen(f);
  ASSERT_TRUE(r);
  std::string data = ReadStream(r->resolve({}, objptr{2, 0}));
  EXPECT_EQ(data.substr(0, 16), "hello\nendstream\n");
  EXPECT_EQ(data.size(), f.size() - f.find("hello"));
}

}  // namespace
}  // namespace pdf

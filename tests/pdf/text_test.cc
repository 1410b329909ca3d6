// Tests of text strings (pdf/text).

#include "pdf/text.h"

#include <string>

#include <gtest/gtest.h>

#include "pdf/value.h"

namespace pdf {
namespace {

std::string text(const std::string& bytes) {
  return Value(nullptr, objptr{}, Object(bytes)).Text();
}

TEST(Text, Decoding) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"Plain ASCII 123", "Plain ASCII 123"},
      {"\xC0\xE9", "\u00C0\u00E9"},
      {"\x18", "\u02D8"},
      {"\x80", "\u2022"},
      {"\xA0", "\u20AC"},
      {"\x8A\x93\x9E", "\u2212\uFB01\u017E"},
      // Bytes that are neither encoding's become U+FFFD; control characters, which no XML
      // text may hold, are dropped.
      {"a\xAD", "a\uFFFD"},
      {"\x7F", ""},
      {"a\x01"
       "b\tc",
       "ab\tc"},
      {"\xD0\x9F\xD1\x80\xFF", "\u041F\u0440\uFFFD"},
      {std::string("\xFE\xFF\x00\x01\x00\x41", 6), "A"},
      {std::string("\xFE\xFF\x04\x1F\x04\x40", 6), "\u041F\u0440"},
      {"\xFE\xFF\x41", "\u00FE\u00FF\u0041"},
      {"\xFE\xFF", ""},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\U0001F600"},
      {std::string("\xFE\xFF\xD8\x3D", 4), "\uFFFD"},
      {"\xEF\xBB\xBF\xD0\xA3\xD0\xB2\xD0\xBE\xD0\xB4", "\u0423\u0432\u043E\u0434"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xF0\x9F\x98\x80", "\U0001F600"},
      // Bytes outside a well-formed sequence: a lone continuation, a cut sequence, an
      // overlong form, a surrogate, a value above U+10FFFF.
      {"\xEF\xBB\xBF"
       "a\x80"
       "z\xD0",
       "a\uFFFDz\uFFFD"},
      {"\xEF\xBB\xBF\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xEF\xBB\xBF\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xEF\xBB\xBF\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(text(c.bytes), c.want);
  }
  EXPECT_EQ(Value(nullptr, objptr{}, Object(int64_t{5})).Text(), "");
}

TEST(Text, CutText) {
  EXPECT_EQ(CutText("abc", 3), "abc");
  EXPECT_EQ(CutText("abc", 2), "ab");
  EXPECT_EQ(CutText("\u041F\u0440", 3), "\u041F");  // never half of a character
  EXPECT_EQ(CutText("\U0001F600", 3), "");
}

TEST(Text, Predicates) {
  EXPECT_TRUE(isPDFDocEncoded(""));
  EXPECT_FALSE(isPDFDocEncoded("\xFE\xFF"));
  EXPECT_TRUE(isPDFDocEncoded("\xFE\xFF\x41"));
  EXPECT_FALSE(isPDFDocEncoded(std::string("\x01", 1)));
  EXPECT_FALSE(isUTF16("\xFE"));
  EXPECT_TRUE(isUTF16("\xFE\xFF"));
}

TEST(Text, FromUTF16) {
  auto v = [](const std::string& s) { return Value(nullptr, objptr{}, Object(s)); };
  EXPECT_EQ(v(std::string("\x04\x1F", 2)).TextFromUTF16(), "\u041F");
  EXPECT_EQ(v(std::string("\xFE\xFF\x00\x41", 4)).TextFromUTF16(), "\uFEFFA");
  EXPECT_EQ(v("abc").TextFromUTF16(), "");
  EXPECT_EQ(v("").TextFromUTF16(), "");
}

}  // namespace
}  // namespace pdf

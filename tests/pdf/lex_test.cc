// Tests of the lexer and object parser (pdf/lex).

#include "pdf/lex.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pdf/crypt.h"
#include "pdf/error.h"
#include "support/pdf_expect.h"

namespace pdf {
namespace {

using testing_pdf::ExpectParseError;

// The reader is declared before the buffer, so the buffer, which is given the reader's raw
// pointer, is destroyed first and never outlives it.
struct Parsed {
  std::unique_ptr<ReadCloser> src;
  std::unique_ptr<buffer> b;
};

// The buffer starts at offset 0 of s, and the reader reports eofError() when the text runs out;
// allow_eof decides whether that end becomes an EOF token or a parse error that names the offset.
Parsed makeBuffer(const std::string& s, bool allow_eof = true) {
  Parsed p;
  p.src = newReplayReader(std::make_shared<const std::string>(s), eofError());
  p.b = std::make_unique<buffer>(p.src.get(), 0);
  p.b->allowEOF = allow_eof;
  return p;
}

std::string objectText(const std::string& s) {
  auto p = makeBuffer(s);
  return objfmt(p.b->readObject());
}

// Prefixing the type name lets one string check both the kind and the text, so "5." prints
// "real:5" while "+5" prints "integer:5".
std::string tokenText(const std::string& s) {
  auto p = makeBuffer(s);
  Object t = p.b->readToken();
  return typeName(t) + ":" + objfmt(t);
}

// A '#' that starts no escape is kept with what follows it; the byte that ends the name is not
// swallowed.
TEST(Lex, NamesWithBrokenEscapes) {
  struct Case {
    const char* input;
    const char* name;
    const char* next;  // the token after the name
  } cases[] = {
      {"/A#2 x", "A#2", "x"}, {"/A#zz x", "A#zz", "x"}, {"/A#4/B", "A#4", "/B"},
      {"/A#", "A#", "EOF"},   {"/#", "#", "EOF"},       {"/A#41#2", "AA#2", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto p = makeBuffer(c.input);
    Object t = p.b->readToken();
    ASSERT_TRUE(t.is<name>());
    EXPECT_EQ(t.get<name>()->s, c.name);
    // The byte that ended the name must still be there: for "/A#4/B" the next token is the name
    // /B, with its slash.
    EXPECT_EQ(objfmt(p.b->readToken()), c.next);
  }
}

TEST(Lex, Tokens) {
  struct Case {
    const char* input;
    const char* want;
  };
  // Worked cases: "(\\0053)" shows that an octal escape takes at most three digits, so \005
  // becomes one byte and 3 stays a character; "1e5" and "1.2.3" are not numbers here and come back
  // as keywords; "1\v2" is one keyword because a vertical tab does not separate tokens.
  const Case cases[] = {
      {"+5", "integer:5"},
      {"-0", "integer:0"},
      {"5.", "real:5"},
      {"-.5", "real:-0.5"},
      {"1.2.3", "keyword:1.2.3"},
      {"1e5", "keyword:1e5"},
      {"true", "bool:true"},
      {"false", "bool:false"},
      {"/A#20B", "name:/A#20B"},  // messages write names as the file does
      {"/", "name:/"},
      {"/N/M", "name:/N"},
      {"{", "keyword:{"},
      {"}", "keyword:}"},
      {"<<", "keyword:<<"},
      {">>", "keyword:>>"},
      {"<48 65 6C6c 6F>", "string:\"Hello\""},
      {"<>", "string:\"\""},
      {"(a(b)c)", "string:\"a(b)c\""},
      {"(a\\)b)", "string:\"a)b\""},
      {"(\\101)", "string:\"A\""},
      {"(\\0053)", "string:\"\\x053\""},
      {"(a\\\nb)", "string:\"ab\""},
      {"(a\\\r\nb)", "string:\"ab\""},
      {"(a\r\nb)", "string:\"a\\r\\nb\""},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "string:\"\\n\\r\\t\\b\\f()\\\\\""},
      {"1\v2", "keyword:1\\x0b2"},
      {"% comment\n 7", "integer:7"},
      {"% comment to the end", "EOF:EOF"},
      {"", "EOF:EOF"},
      {"(unterminated", "string:\"unterminated\\n\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tokenText(c.input), c.want);
  }
}

// Some messages quote the text that follows the fault, as "<4x> rest" does, so the expected
// strings include it.
TEST(Lex, TokenErrors) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {")", "unexpected delimiter ')'"},
      {"> x", "unexpected delimiter '>'"},
      {"<486>", "malformed hex string 6 > "},
      {"<4x> rest", "malformed hex string 4 x > rest"},
      {"(\\400)", "invalid octal escape \\400"},
      {"(\\q)", "invalid escape sequence \\q"},
      {"99999999999999999999", "invalid integer 99999999999999999999"},
      {".", "invalid real ."},
      {"-.", "invalid real -."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto p = makeBuffer(c.input);
    ExpectParseError([&] { p.b->readToken(); }, c.message);
  }
}

// Without allowEOF, reaching the end while reading "12" is an error that names offset 2, the byte
// just past the digits.
TEST(Lex, EndOfDataWithoutAllowEOF) {
  auto p = makeBuffer("12", false);
  ExpectParseError([&] { p.b->readToken(); }, "malformed PDF: reading at offset 2: EOF");
}

// The end is sticky: after the last token every further read yields EofToken again instead of
// failing.
TEST(Lex, EndOfDataRepeats) {
  auto p = makeBuffer("1");
  EXPECT_EQ(objfmt(p.b->readToken()), "1");
  EXPECT_TRUE(p.b->readToken().is<EofToken>());
  EXPECT_TRUE(p.b->readToken().is<EofToken>());
}

// Dictionaries print their keys sorted and keep the last value of a repeated key. An object
// followed by "stream" prints the offset where its data begins: "<</S 1>>" is 8 bytes, " stream" 7
// more and "\r\n" 2, giving 17, while a lone "\r" or "\n" gives 16.
TEST(Lex, Objects) {
  struct Case {
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {"12 0 R", "12 0 R"},
      {"[1 2.5 /N (x) null true 3 0 R]", "[1 2.5 /N \"x\" <nil> true 3 0 R]"},
      {"<</Type /XRef /Size 6>>", "<</Size 6 /Type /XRef>>"},
      {"<</A 1 /A 2>>", "<</A 2>>"},
      {"<<>>", "<<>>"},
      {"[]", "[]"},
      {"7 0 obj (s) endobj", "{7 0 obj}\"s\""},
      // Without endobj the next definition or the cross-reference data ends the object.
      {"7 0 obj (s) 8 0 obj", "{7 0 obj}\"s\""},
      {"7 0 obj (s)\nxref", "{7 0 obj}\"s\""},
      {"7 0 obj (s)\ntrailer", "{7 0 obj}\"s\""},
      {"[4294967296 0 /R]", "[4294967296 0 /R]"},
      {"[1 65536]", "[1 65536]"},
      {"<</S 1>> stream\r\nxyz", "<</S 1>>@17"},
      {"<</S 1>> stream\rxyz", "<</S 1>>@16"},
      {"<</S 1>> stream\nxyz", "<</S 1>>@16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(objectText(c.input), c.want);
  }
}

// 4294967296 cannot be an object number, so no reference is formed, and the tokens read ahead are
// handed back in order: the integer, then 0, then the keyword R.
TEST(Lex, NotAReferenceKeepsTokenOrder) {
  auto p = makeBuffer("4294967296 0 R");
  EXPECT_EQ(typeName(p.b->readObject()), "integer");
  EXPECT_EQ(objfmt(p.b->readObject()), "0");
  EXPECT_TRUE(p.b->readToken().isKeyword("R"));
}

// In "<</A 1" the value 1 is read, then the end of data arrives where a key is expected, so the
// EOF token itself is reported as a non-name key.
TEST(Lex, ObjectErrors) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"endobj", "unexpected keyword \"endobj\" parsing object"},
      {"{", "unexpected keyword \"{\" parsing object"},
      {"7 0 obj (s) endstream", "missing endobj after indirect object definition"},
      {"<</S 1>> stream xyz", "stream keyword not followed by newline"},
      {"<<1 2>>", "unexpected non-name key integer(1) parsing dictionary"},
      {"<</A 1", "unexpected non-name key EOF(EOF) parsing dictionary"},
      {"[1 2", "malformed PDF: unexpected end of data in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto p = makeBuffer(c.input);
    ExpectParseError([&] { p.b->readObject(); }, c.message);
  }
}

// A run of 100000 brackets is refused, while exactly kMaxNesting open and close brackets still
// parse, so the limit admits kMaxNesting levels.
TEST(Lex, DeepNestingIsMalformed) {
  auto p = makeBuffer(std::string(100000, '['));
  ExpectParseError([&] { p.b->readObject(); }, "malformed PDF: objects nested too deeply");
  auto q = makeBuffer(std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']'));
  EXPECT_TRUE(q.b->readObject().is<std::shared_ptr<const array>>());
}

// The cipher text goes through the lexer as a hex string so that any byte value survives. Inside
// "7 0 obj" the buffer decrypts it with a key derived from its own key and the object's number {7,
// 0}.
TEST(Lex, StringsInsideDefinitionsAreDecrypted) {
  std::string key = "\x01\x02\x03\x04\x05";
  std::string plain = "secret";
  std::string enc = rc4(cryptKey(key, false, objptr{7, 0}), plain);
  std::string hex;
  for (char c : enc)
    hex += fmt::format("{:02x}", static_cast<uint8_t>(c));
  auto p = makeBuffer("7 0 obj <" + hex + "> endobj <" + hex + ">");
  p.b->key = key;
  Object def = p.b->readObject();
  EXPECT_EQ(*def.get<ObjDef>()->obj->get<std::string>(), plain);
  // Outside a definition the string is left as it is.
  EXPECT_EQ(*p.b->readObject().get<std::string>(), enc);
}

// 10000 bytes let the buffer move past its first window. Seeking back to offset 10 after reading
// from 5000 is refused, and seeking beyond the end is no error but leaves the next read at EOF.
TEST(Lex, SeekForwardAcrossWindows) {
  std::string data(10000, ' ');
  data.replace(5000, 3, "/Hi");
  auto p = makeBuffer(data);
  p.b->seekForward(5000);
  EXPECT_EQ(p.b->readOffset(), 5000);
  EXPECT_EQ(objfmt(p.b->readToken()), "/Hi");
  ExpectParseError([&] { p.b->seekForward(10); }, "malformed PDF: cannot seek back to offset 10");
  p.b->seekForward(20000);
  EXPECT_TRUE(p.b->readToken().is<EofToken>());
}

}  // namespace
}  // namespace pdf

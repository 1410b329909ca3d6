// Tests of cssmin::tokenize: token kinds and extents, bracket pairing and unreadable text.

#include "cssmin/tokenizer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cssmin {
namespace {

// Short tags for the expected token strings below; the tag together with the token's own text pins
// down each token.
const char* kindName(TokenType t) {
  switch (t) {
    case TokenType::kIdent:
      return "ident";
    case TokenType::kFunction:
      return "function";
    case TokenType::kAtKeyword:
      return "at";
    case TokenType::kHash:
      return "hash";
    case TokenType::kString:
      return "string";
    case TokenType::kUrl:
      return "url";
    case TokenType::kDelim:
      return "delim";
    case TokenType::kNumber:
      return "number";
    case TokenType::kPercentage:
      return "percentage";
    case TokenType::kDimension:
      return "dimension";
    case TokenType::kWhitespace:
      return "ws";
    case TokenType::kComment:
      return "comment";
    case TokenType::kCdo:
      return "cdo";
    case TokenType::kCdc:
      return "cdc";
    default:
      return "punct";  // : ; , and brackets, whose text says which
  }
}

// "kind:text" of each token, joined by " ".
std::string describe(std::string_view css) {
  std::vector<Token> tokens;
  Error err = tokenize(css, &tokens);
  // An error comes back as text, so a table case can expect a failure in the same column as a
  // token list.
  if (err) {
    return "error: " + err.Message();
  }
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) {
      out += ' ';
    }
    out += kindName(t.type);
    out += ':';
    // text() slices the source, so escapes, comments and blanks appear exactly as written.
    out += t.text(css);
  }
  return out;
}

TEST(TokenizerTest, Tokens) {
  struct Case {
    const char* css;
    const char* tokens;
  };
  // In 1e+ the exponent has no digit, so 1e is a dimension with unit e and + is a delim. In 1.x a
  // dot needs a digit after it, so 1 is a number. #1a is a hash though it starts with a digit, and
  // a lone @ is a delim. url( with a quoted argument is a function token and then a string. An
  // unquoted one is a single url token that keeps its inner blanks and escaped parenthesis, URL(
  // included. A leading byte-order mark yields no token.
  const Case cases[] = {
      {"a.b#c", "ident:a delim:. ident:b hash:#c"},
      {"#1a # x", "hash:#1a ws:  delim:# ws:  ident:x"},
      {"-x --y -- -1 -.5 - 1",
       "ident:-x ws:  ident:--y ws:  ident:-- ws:  number:-1 ws:  "
       "number:-.5 ws:  delim:- ws:  number:1"},
      {"1px 1e3 1e3px 1e-3 1e+ 1.5% +.5 .5e1em",
       "dimension:1px ws:  number:1e3 ws:  "
       "dimension:1e3px ws:  number:1e-3 ws:  "
       "dimension:1e delim:+ ws:  "
       "percentage:1.5% ws:  number:+.5 ws:  "
       "dimension:.5e1em"},
      {"1.x 2n-1", "number:1 delim:. ident:x ws:  dimension:2n-1"},
      {"@media @-x @ 1", "at:@media ws:  at:@-x ws:  delim:@ ws:  number:1"},
      {"calc( url(a.png) url( \"b\" ) URL(c.png\\)) )",
       "function:calc( ws:  url:url(a.png) ws:  function:url( ws:  string:\"b\" ws:  punct:) "
       "ws:  url:URL(c.png\\)) ws:  punct:)"},
      {"url(  x  )", "url:url(  x  )"},
      {"\"a'\\\"b\" 'c\\\nd' \"\"", "string:\"a'\\\"b\" ws:  string:'c\\\nd' ws:  string:\"\""},
      {"a/* x */b/**/", "ident:a comment:/* x */ ident:b comment:/**/"},
      {"<!-- --> <! -", "cdo:<!-- ws:  cdc:--> ws:  delim:< delim:! ws:  delim:-"},
      // Escapes: a hex escape swallows one blank; an escaped line break is no escape.
      {".\\31 0 \\9 x \\41x", "delim:. ident:\\31 0 ws:  ident:\\9 x ws:  ident:\\41x"},
      {"a\\\nb", "ident:a delim:\\ ws:\n ident:b"},
      // Bytes of UTF-8 and NUL are name characters.
      {"пр\xC3\xA9 a", "ident:пр\xC3\xA9 ws:  ident:a"},
      {"\r\n\f\t a", "ws:\r\n\f\t  ident:a"},
      {"\xEF\xBB\xBF"
       "a",
       "ident:a"},
      {"[a=\"b\"]:{;}",
       "punct:[ ident:a delim:= string:\"b\" punct:] punct:: punct:{ punct:; "
       "punct:}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    EXPECT_EQ(describe(c.css), c.tokens);
  }
  // An embedded NUL, which the table's C strings cannot hold.
  EXPECT_EQ(describe(std::string_view("a\0b", 3)), std::string("ident:a\0b", 9));
}

TEST(TokenizerTest, PairsBrackets) {
  // The ten tokens are a { b : f( [ c ] ), then }, at indices 0 to 9. match holds the partner's
  // index in both directions, here 1 and 9, 4 and 8, 5 and 7.
  std::string_view css = "a{b:f([c])}";
  std::vector<Token> t;
  ASSERT_FALSE(tokenize(css, &t));
  // Checked first so the indexing below stays in range.
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[1].match, 9u);  // { }
  EXPECT_EQ(t[9].match, 1u);
  EXPECT_EQ(t[4].match, 8u);  // f( )
  EXPECT_EQ(t[5].match, 7u);  // [ ]
}

TEST(TokenizerTest, Errors) {
  struct Case {
    const char* css;
    const char* message;
  };
  // Positions are 1-based and point at where the bad construct starts: the opening quote, the url(
  // or the unclosed {. Columns count characters, not bytes: in é{b:url the two-byte é is one
  // column, so url( is at column 5. \r\n and a lone \r each end one line. A closer that meets the
  // wrong opener names both positions.
  const Case cases[] = {
      {"a{}\n  /* open", "css: unclosed comment at line 2, column 3"},
      {"a{content:\"abc}", "css: unclosed string at line 1, column 11"},
      {"a{content:'ab\nc'}", "css: line break inside a string at line 1, column 11"},
      {"a{content:'ab\r\nc'}", "css: line break inside a string at line 1, column 11"},
      {"é{b:url(a b)}",
       "css: bad url(): white space inside an unquoted address at line 1, "
       "column 5"},
      {"a{b:url(a\"b)}",
       "css: bad url(): a quote, ( or control character inside an unquoted "
       "address at line 1, column 5"},
      {"a{b:url(a\\\n)}", "css: bad url(): a line break after \\ at line 1, column 5"},
      {"a{b:url(abc", "css: unclosed url( at line 1, column 5"},
      {"a{\n\nb:c", "css: unclosed { at line 1, column 2"},
      {"a{b:calc(1px}",
       "css: unexpected } at line 1, column 13: the calc( at line 1, column 5 "
       "is not closed"},
      {"a{}\r\n}", "css: unexpected } at line 2, column 1"},
      {"a{}\r}", "css: unexpected } at line 2, column 1"},
      {"a[b)]{}",
       "css: unexpected ) at line 1, column 4: the [ at line 1, column 2 is not "
       "closed"},
      {")", "css: unexpected ) at line 1, column 1"},
      {"a{b:(c}",
       "css: unexpected } at line 1, column 7: the ( at line 1, column 5 is not "
       "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    std::vector<Token> tokens;
    // Only the message is compared; whatever tokens are left in the vector on failure go
    // unchecked.
    EXPECT_EQ(tokenize(c.css, &tokens).Message(), c.message);
  }
}

}  // namespace
}  // namespace cssmin

// Tests of cssmin::Minify: what it drops, what it must keep, errors, and real stylesheets.

#include "cssmin/minify.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cssmin/tokenizer.h"

namespace cssmin {
namespace {

// The tokens of a sheet other than white space and comments, with whether white space stood
// before each one. Semicolons that may go (before "}", after "{" or ";") are left out.
struct Significant {
  std::vector<std::string> tokens;
  std::vector<bool> space_before;
};

Significant significant(std::string_view css) {
  std::vector<Token> all;
  Error err = tokenize(css, &all);
  EXPECT_FALSE(err) << err.Message();
  Significant s;
  std::vector<TokenType> types;
  bool space = false;
  for (const Token& t : all) {
    if (t.type == TokenType::kWhitespace) {
      space = true;
      continue;
    }
    if (t.type == TokenType::kComment) {
      continue;
    }
    if (t.type == TokenType::kSemicolon &&
        (types.empty() || types.back() == TokenType::kOpenCurly ||
         types.back() == TokenType::kSemicolon)) {
      continue;  // keeps `space` for the next token
    }
    while (t.type == TokenType::kCloseCurly && !types.empty() &&
           types.back() == TokenType::kSemicolon) {
      space = space || s.space_before.back();
      types.pop_back();
      s.tokens.pop_back();
      s.space_before.pop_back();
    }
    types.push_back(t.type);
    s.tokens.emplace_back(t.text(css));
    s.space_before.push_back(space);
    space = false;
  }
  return s;
}

// Minifies `css` and checks what must hold for any input: the same tokens in the same order,
// white space only where there was some, and a second pass that changes nothing.
std::string minifyChecked(std::string_view css) {
  std::string out;
  Error err = Minify("text/css", css, &out);
  EXPECT_FALSE(err) << err.Message();
  Significant in = significant(css);
  Significant min = significant(out);
  EXPECT_EQ(in.tokens, min.tokens) << out;
  if (in.tokens == min.tokens) {
    for (std::size_t i = 0; i < in.tokens.size(); ++i) {
      EXPECT_TRUE(in.space_before[i] || !min.space_before[i])
          << "white space added before token " << i << " (" << in.tokens[i] << ") in " << out;
    }
  }
  std::string again;
  EXPECT_FALSE(Minify("text/css", out, &again));
  EXPECT_EQ(again, out) << "a second pass changed the text";
  return out;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path sourceDir() {
  const char* dir = std::getenv("QEB_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

TEST(MinifyTest, DropsOnlyNeedlessBytes) {
  struct Case {
    const char* css;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"  /* only a comment */ \n", ""},
      {"\xEF\xBB\xBF"
       "a {}",
       "a{}"},
      {"a\r\n>\fb\r{c\t:\td}", "a>b{c:d}"},
      // Selectors: the descendant blank stays, blanks around other combinators go.
      {"a  b , c > d + e ~ f { }", "a b,c>d+e~f{}"},
      {"a :hover , .a .b , a [href] , a::before {}", "a :hover,.a .b,a [href],a::before{}"},
      {":not( a  b ) > c , :is( h1 , h2 ) {}", ":not(a b)>c,:is(h1,h2){}"},
      {"li:nth-child( 2n + 1 ) , li:nth-child( -n+ 3 ) {}",
       "li:nth-child(2n + 1),li:nth-child(-n+ 3){}"},
      {"a[ b ~= c ] [ d|=\"e\" i ] , [ f = g ] , [ h $ = i ] {}",
       "a[b~=c] [d|=\"e\" i],[f=g],[h $ =i]{}"},
      {"ns|a , *|* , a || b {}", "ns|a,*|*,a || b{}"},
      // A blank that keeps two tokens apart stays even where blanks are otherwise needless.
      {"a + .5 {}", "a+ .5{}"},
      {"a{b:1 / *x}", "a{b:1/ *x}"},
      // Comments: gone, unless the tokens on either side would glue.
      {"a/**/b , .a/**/.b , a /**/ b {}", "a/**/b,.a.b,a b{}"},
      {"a{b:1px/**/solid;c:-/**/-x}", "a{b:1px/**/solid;c:-/**/-x}"},
      {"a{b:</**/!--x;c:<!/**/--x}", "a{b:</**/!--x;c:<!/**/--x}"},
      // A hex escape at a token's end would take in the blank after it.
      {"a{b:\\5/**/ c;d:\\5  e}", "a{b:\\5/**/ c;d:\\5  e}"},
      // Declarations.
      {"a { color : red ! important ; }", "a{color:red!important}"},
      {"a{margin : 1px  solid ; font : 12px / 1.5 x , y}", "a{margin:1px solid;font:12px/1.5 x,y}"},
      {"a{width:calc( 1px + 2px ) ; height:calc(1px - -2px) ; c:calc( (1px + 2px) * 3 )}",
       "a{width:calc(1px + 2px);height:calc(1px - -2px);c:calc((1px + 2px) * 3)}"},
      {"a{b:url(  x.png  ) no-repeat , url( \"y z\" ) ; c:url (x)}",
       "a{b:url(  x.png  ) no-repeat,url(\"y z\");c:url (x)}"},
      {"a{content:\"  /* x */  \" '\\'' ; d:1px \\9 ; e:f\\\n;g:h\\\n}",
       "a{content:\"  /* x */  \" '\\'';d:1px \\9 ;e:f\\\n;g:h\\\n}"},
      {"a{filter:alpha(opacity = 50) ; b:progid:X.Y(a='b', c=1)}",
       "a{filter:alpha(opacity = 50);b:progid:X.Y(a='b',c=1)}"},
      // Semicolons: the last one in a declaration list and empty ones go; others stay.
      {"a{;b:c;;d:e;;}", "a{b:c;d:e}"},
      {"a{b{};c:d} e{f{};}", "a{b{};c:d}e{f{}}"},
      {"a{@apply --x ;} @import 'a.css' ; b{} ; c{}", "a{@apply --x;}@import 'a.css';b{};c{}"},
      // Custom properties keep their values, inner blanks and comments included.
      {"a{--x : { a  b } ; --y:  c  /* k */  ; --z: ;}", "a{--x:{ a  b };--y:c  /* k */;--z:}"},
      {"a{b:var( --x , 1px  2px )}", "a{b:var(--x,1px 2px)}"},
      // At-rules.
      {"@media screen and (max-width : 1px) , print { a { b : c } }",
       "@media screen and (max-width:1px),print{a{b:c}}"},
      {"@supports (a : b) and (not (c : d)) { e { f : g } }",
       "@supports (a:b) and (not (c:d)){e{f:g}}"},
      {"@supports selector( a :b ) {}", "@supports selector(a :b){}"},
      {"@keyframes k { from { a : b } 50% , to { c : d ; } }",
       "@keyframes k{from{a:b}50%,to{c:d}}"},
      {"@font-face { src : url(a) format( 'b' ) , url(c) ; }",
       "@font-face{src:url(a) format('b'),url(c)}"},
      {"@page :first { margin : 0 ; @top-left { content : 'x' ; } }",
       "@page :first{margin:0;@top-left{content:'x'}}"},
      {"@charset \"UTF-8\";", "@charset \"UTF-8\";"},
      {"@unknown a  b ( c ) { d : e ; f { g : h ; } }", "@unknown a b (c){d : e;f{g : h;}}"},
      // Nested rules: told from declarations by the block before the end.
      {".a{b : c ; &:hover  .d { e : f } .g  h{i:j} d :hover {e : f}}",
       ".a{b:c;&:hover .d{e:f}.g h{i:j}d :hover{e:f}}"},
      {".a{ @media (x : y) { b : c ; } }", ".a{@media (x:y){b:c}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    EXPECT_EQ(minifyChecked(c.css), c.want);
  }
}

TEST(MinifyTest, FeffBroughtToTheFrontStaysACodePoint) {
  // Without the escape a second pass would take it for a byte-order mark and drop it.
  std::string once;
  ASSERT_FALSE(Minify("text/css", "\n\xEF\xBB\xBF", &once));
  EXPECT_EQ(once, "\\feff ");
  std::string twice;
  ASSERT_FALSE(Minify("text/css", once, &twice));
  EXPECT_EQ(twice, once);
}

TEST(MinifyTest, AppendsToOutput) {
  std::string out = "x{}";
  ASSERT_FALSE(Minify("text/css", " a { } ", &out));
  EXPECT_EQ(out, "x{}a{}");
  // The text may be the output's own.
  std::string self = "b  {  c : d ; }";
  self.reserve(self.size());
  ASSERT_FALSE(Minify("text/css", self, &self));
  EXPECT_EQ(self, "b  {  c : d ; }b{c:d}");
}

TEST(MinifyTest, Errors) {
  struct Case {
    const char* media_type;
    const char* css;
    const char* message;
  };
  const Case cases[] = {
      {"text/html", "a{}", "css: unsupported media type \"text/html\""},
      {"", "a{}", "css: unsupported media type \"\""},
      {"text/css", "a{}\n/* x", "css: unclosed comment at line 2, column 1"},
      {"text/css", "a{b:\"c\n\"}", "css: line break inside a string at line 1, column 5"},
      {"text/css", "a{b:'c", "css: unclosed string at line 1, column 5"},
      {"text/css", "a{b:url(c d)}",
       "css: bad url(): white space inside an unquoted address at "
       "line 1, column 5"},
      {"text/css", "@media x {\n a{}", "css: unclosed { at line 1, column 10"},
      {"text/css", "a{}}", "css: unexpected } at line 1, column 4"},
      {"text/css", "a{b:f(}",
       "css: unexpected } at line 1, column 7: the f( at line 1, column 5 "
       "is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    std::string out = "kept";
    EXPECT_EQ(Minify(c.media_type, c.css, &out).Message(), c.message);
    EXPECT_EQ(out, "kept");
  }
}

// A hand-checked sheet with the tricky cases together, against its golden minified form.
TEST(MinifyTest, GoldenSheet) {
  std::filesystem::path dir = sourceDir() / "tests/testdata/css";
  std::string css = readFile(dir / "tricky-cases.css");
  ASSERT_FALSE(css.empty()) << "missing " << (dir / "tricky-cases.css");
  std::string want = readFile(dir / "tricky-cases.min.css");
  EXPECT_EQ(minifyChecked(css), want);
}

// Bootstrap 3 and Font Awesome 4 as installed by npm for the viewer, or from the node_modules
// folder named by QEB_NODE_MODULES.
TEST(MinifyTest, RealStylesheets) {
  const char* env = std::getenv("QEB_NODE_MODULES");
  std::filesystem::path modules = env != nullptr ? env : sourceDir() / "viewer/node_modules";
  struct Sheet {
    const char* path;
    const char* shipped_min;  // the package's own minified form, for scale
  };
  const Sheet sheets[] = {
      {"bootstrap/dist/css/bootstrap.css", "bootstrap/dist/css/bootstrap.min.css"},
      {"bootstrap/dist/css/bootstrap-theme.css", "bootstrap/dist/css/bootstrap-theme.min.css"},
      {"font-awesome/css/font-awesome.css", "font-awesome/css/font-awesome.min.css"},
  };
  int found = 0;
  for (const Sheet& sheet : sheets) {
    std::string css = readFile(modules / sheet.path);
    if (css.empty()) {
      continue;
    }
    ++found;
    SCOPED_TRACE(sheet.path);
    std::string out = minifyChecked(css);
    EXPECT_LT(out.size(), css.size() * 95 / 100);
    std::string shipped = readFile(modules / sheet.shipped_min);
    if (!shipped.empty()) {
      // That one also rewrites values (0.5em -> .5em, bold -> 700), which this minifier does not.
      EXPECT_LT(out.size(), shipped.size() * 103 / 100);
    }
  }
  if (found == 0) {
    GTEST_SKIP() << "Bootstrap and Font Awesome are not installed under " << modules
                 << " (run npm ci in viewer/, or set QEB_NODE_MODULES)";
  }
}

// Random sheets of fragments that are easy to glue together wrongly, with balanced brackets.
TEST(MinifyTest, RandomSheetsKeepTheirTokens) {
  const char* const fragments[] = {
      " ",        "  ",     "\n",     "/**/",  "/*c*/",      "a",          "b",         "-",
      "--x",      "+",      ">",      "~",     ".",          "5",          "1px",       "e",
      "%",        "/",      "*",      "!",     "\\",         "\\\n",       ";",         ":",
      ",",        "#",      "@media", "@x",    "<",          "=",          "|",         "$",
      "&",        "n",      "@",      "0",     "\\5",        "\r\n",       "\f",        "-->",
      "<!--",     "u",      "+5",     "@page", "@font-face", "@keyframes", "@supports", "from",
      "url( a )", "and",    "--",     "\\41 ", "important",  "url(a)",     "\"s\"",     "'t'",
      "--y:",     ":hover",
  };
  const char* const openers[] = {"(", "[", "{", "calc(", "not(", "url(", "nth-child(", "selector("};
  std::mt19937 rng(20261216);
  auto below = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  int tested = 0;
  for (int n = 0; n < 5000; ++n) {
    std::string css;
    std::string closers;
    for (std::size_t k = 1 + below(30); k > 0; --k) {
      std::size_t r = below(10);
      if (r == 0) {
        std::string_view opener = openers[below(std::size(openers))];
        css += opener;
        closers += opener == "{" ? '}' : opener == "[" ? ']' : ')';
      } else if (r == 1 && !closers.empty()) {
        css += closers.back();
        closers.pop_back();
      } else {
        css += fragments[below(std::size(fragments))];
      }
    }
    css.append(closers.rbegin(), closers.rend());
    std::vector<Token> tokens;
    if (tokenize(css, &tokens)) {
      continue;  // e.g. an unquoted url( with a blank in it
    }
    ++tested;
    SCOPED_TRACE(css);
    minifyChecked(css);
    if (HasFailure()) {
      break;
    }
  }
  EXPECT_GT(tested, 2500) << tested;
}

}  // namespace
}  // namespace cssmin

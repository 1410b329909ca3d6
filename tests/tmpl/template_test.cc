// Tests of tmpl::Template: parsing, execution, value formatting and error messages.

#include "tmpl/template.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <stdlib.h>

namespace tmpl {
namespace {

// Covers each value kind the tests use. Off, Empty, Zero and ZeroD are the false-like values for
// conditions. The Cyrillic title and the markup in Content check that text passes through byte for
// byte, without escaping.
Record pageRecord() {
  return Record{
      {"Title", std::string("Оглавление")},
      {"Content", std::string("<p class=\"x\">a & b</p>")},
      {"Height", 0.0},
      {"Width", 595.28},
      {"PageNum", std::int64_t{12}},
      {"Flag", true},
      {"Off", false},
      {"Empty", std::string()},
      {"Zero", std::int64_t{0}},
      {"ZeroD", 0.0},
  };
}

// A parse error is recorded as a test failure, but execution still runs, so the case also reports
// its output.
std::string run(std::string_view text, const Record& data) {
  Template t;
  Error err = Template::Parse("t", text, &t);
  EXPECT_FALSE(err) << err.Message();
  std::string out;
  err = t.Execute(data, &out);
  EXPECT_FALSE(err) << err.Message();
  return out;
}

TEST(TemplateTest, Executes) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain { text } with }} and single { braces", "plain { text } with }} and single { braces"},
      {"<div>{{ .Content}}</div>", "<div><p class=\"x\">a & b</p></div>"},
      {"{{.Title}}|{{   .PageNum   }}|{{\t.Width\n}}", "Оглавление|12|595.28"},
      {"{{.Height}} {{.Flag}} {{.Off}} [{{.Empty}}] {{.Zero}}", "0 true false [] 0"},
      // Trimming takes all white space, line breaks included, and only on the marked side.
      {"a  \n\t {{- .PageNum -}} \n\n b", "a12b"},
      {"a  {{- .PageNum }}  b", "a12  b"},
      {"a  {{ .PageNum -}}  b", "a  12b"},
      {"a {{.PageNum}}{{- .PageNum}}", "a 1212"},
      // Comments.
      {"a{{/* note */}}b", "ab"},
      {"a\n{{/* two\nlines */}}\nb", "a\n\nb"},
      {"a \n {{- /* trimmed */ -}} \n b", "ab"},
      // Conditions: empty text, zero and false are false; everything else is true.
      {"{{if .Flag}}yes{{else}}no{{end}}", "yes"},
      {"{{if .Off}}yes{{else}}no{{end}}", "no"},
      {"{{if .Empty}}yes{{else}}no{{end}}", "no"},
      {"{{if .Zero}}yes{{else}}no{{end}}", "no"},
      {"{{if .ZeroD}}yes{{else}}no{{end}}", "no"},
      {"{{if .Width}}yes{{else}}no{{end}}", "yes"},
      {"{{if .Title}}yes{{end}}", "yes"},
      {"[{{if .Off}}yes{{end}}]", "[]"},
      {"{{if .Flag}}{{if .Off}}A{{else}}B{{if .PageNum}}C{{end}}{{end}}D{{end}}E", "BCDE"},
      {"{{if .Off}}1{{else if .Zero}}2{{else if .Flag}}3{{else}}4{{end}}", "3"},
      {"{{if .Off}}1{{else if .Zero}}2{{else}}4{{end}}", "4"},
      {"<ul>\n  {{- if .Flag }}\n  <li>{{ .PageNum }}</li>\n  {{- end }}\n</ul>",
       "<ul>\n  <li>12</li>\n</ul>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.text, pageRecord()), c.want);
  }
}

// Execute appends to `out` instead of replacing it, so two runs after "before" give two copies.
TEST(TemplateTest, ExecuteAppends) {
  Template t;
  ASSERT_FALSE(Template::Parse("t", "<{{.PageNum}}>", &t));
  std::string out = "before";
  ASSERT_FALSE(t.Execute(pageRecord(), &out));
  ASSERT_FALSE(t.Execute(pageRecord(), &out));
  EXPECT_EQ(out, "before<12><12>");
}

TEST(TemplateTest, StylesheetTemplate) {
  const char* text = "\n.page {\n  margin: auto;\n}\n\n{{ .FancyCSS}}\n{{ .IncludeCSS}}\n";
  Record data{{"FancyCSS", std::string(".f{}")}, {"IncludeCSS", std::string("")}};
  // An empty value still leaves the line break that follows its action.
  EXPECT_EQ(run(text, data), "\n.page {\n  margin: auto;\n}\n\n.f{}\n\n");
}

// Doubles print with the shortest digits that round-trip. They use plain notation while the
// exponent is below 21 and at least -4, and exponent form otherwise with a sign and at least two
// digits (0.00001 gives "1e-05"). Negative zero keeps its sign, and infinities print as
// "+Inf"/"-Inf". Integers print in full, the int64 minimum included.
TEST(TemplateTest, FormatsNumbers) {
  struct Case {
    FieldValue value;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {595.28, "595.28"},
      {841.89, "841.89"},
      {0.0, "0"},
      {-0.0, "-0"},
      {612.0, "612"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
      {std::int64_t{612}, "612"},
      {std::int64_t{-7}, "-7"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {true, "true"},
      {false, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(run("{{.V}}", Record{{"V", c.value}}), c.want);
  }
}

TEST(TemplateTest, ParseErrors) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"page.tpl", "a\nb\n{{ .X", "template: page.tpl:3: unclosed action"},
      {"page.tpl", "a\n{{\n.X\n", "template: page.tpl:2: unclosed action"},
      {"x", "{{if .A}}\n{{end}}{{end}}", "template: x:2: unexpected {{end}}"},
      {"x", "{{end}}", "template: x:1: unexpected {{end}}"},
      {"x", "a\n{{if .A}}b\n{{if .B}}{{end}}", "template: x:2: unclosed {{if}}"},
      {"x", "{{if .A}}{{else if .B}}", "template: x:1: unclosed {{if}}"},
      {"x", "\n{{else}}", "template: x:2: unexpected {{else}}"},
      {"x", "{{if .A}}{{else}}{{else}}{{end}}", "template: x:1: unexpected {{else}}"},
      {"x", "{{if .A}}{{else}}{{else if .B}}{{end}}", "template: x:1: unexpected {{else}}"},
      {"x", "{{if .A}}{{else .B}}{{end}}", "template: x:1: unexpected \".B\" in else"},
      {"x", "{{if .A}}{{end .B}}", "template: x:1: unexpected \".B\" in end"},
      {"x", "a\n\n{{/* open", "template: x:3: unclosed comment"},
      {"x", "{{/* c */ }}", "template: x:1: comment ends before closing delimiter"},
      {"x", "{{ /* c */ }}",
       "template: x:1: misplaced comment: a comment action is written {{/* ... */}}"},
      {"x", "{{}}", "template: x:1: missing value for command"},
      {"x", "{{ \n }}", "template: x:1: missing value for command"},
      {"x", "{{if}}", "template: x:1: missing value for if"},
      {"x", "{{if .A .B}}{{end}}", "template: x:1: unexpected \".B\" in if"},
      {"x", "{{if A}}{{end}}", "template: x:1: bad field name \"A\" in if"},
      {"x", "{{ range .A }}", "template: x:1: unexpected \"range\" in action"},
      {"x", "{{.A.B}}", "template: x:1: bad field name \".A.B\""},
      {"x", "{{ . }}", "template: x:1: bad field name \".\""},
      {"x", "{{.1A}}", "template: x:1: bad field name \".1A\""},
      {"x", "{{.A .B}}", "template: x:1: unexpected \".B\" after .A"},
      // The dash is a trim marker only when a blank follows (or precedes) it.
      {"x", "{{-.A}}", "template: x:1: unexpected \"-.A\" in action"},
      {"x", "{{.A-}}", "template: x:1: bad field name \".A-\""},
      // Lines count inside actions, comments and trimmed text alike.
      {"x", "{{/*\n\n*/}}\n {{- .A -}} \n\n{{end}}", "template: x:6: unexpected {{end}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Template t;
    // Parsing "kept" first under the name "old" lets the check below show that a failed parse
    // leaves the earlier template in place.
    ASSERT_FALSE(Template::Parse("old", "kept", &t));
    Error err = Template::Parse(c.name, c.text, &t);
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(t.Name(), "old");  // a failed parse leaves the target alone
  }
}

TEST(TemplateTest, UnknownFieldKeepsEarlierOutput) {
  struct Case {
    const char* text;
    const char* output;
    const char* message;
  };
  // Execution stops at an unknown field but keeps the output written before it. Field names match
  // case by case, so "a" is not "A".
  const Case cases[] = {
      {"a\n{{.A}}\n{{.Foo}}tail", "a\nx\n", "template: page.tpl:3: unknown field \"Foo\""},
      {"<{{if .Flag}}\n{{.Nope}}{{end}}", "<\n", "template: page.tpl:2: unknown field \"Nope\""},
      {"{{if .A}}\n{{else if .Maybe}}{{end}}", "\n", ""},
      {"{{if .Off}}\n{{else if .Maybe}}{{end}}", "",
       "template: page.tpl:2: unknown field \"Maybe\""},
      // A branch that is not taken is not looked into.
      {"{{if .Off}}{{.Nope}}{{end}}ok", "ok", ""},
      {"{{.a}}", "", "template: page.tpl:1: unknown field \"a\""},
  };
  const Record data{{"A", std::string("x")}, {"Flag", true}, {"Off", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Template t;
    ASSERT_FALSE(Template::Parse("page.tpl", c.text, &t));
    // Starting with ">" shows that output is appended even when execution fails.
    std::string out = ">";
    Error err = t.Execute(data, &out);
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(out, std::string(">") + c.output);
  }
}

// A template that was never parsed fails on Execute and writes nothing.
TEST(TemplateTest, UnparsedTemplateFails) {
  Template t;
  std::string out;
  EXPECT_TRUE(t.Execute(Record{}, &out));
  EXPECT_EQ(out, "");
}

class TemplateFileTest : public ::testing::Test {
 protected:
  // Each test gets its own mkdtemp folder, and an ASSERT in SetUp stops the test if that folder
  // cannot be made.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qeb_tmpl_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The folder and everything written into it are removed after each test.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(TemplateFileTest, ParsesFileUnderItsBaseName) {
  std::filesystem::path path = dir_ / "page.tpl";
  std::ofstream(path) << "<h1>{{ .Title }}</h1>\n{{ .Nope }}";
  Template t;
  ASSERT_FALSE(Template::ParseFile(path.string(), &t));
  EXPECT_EQ(t.Name(), "page.tpl");
  std::string out;
  EXPECT_EQ(t.Execute(pageRecord(), &out).Message(),
            "template: page.tpl:2: unknown field \"Nope\"");
  EXPECT_EQ(out, "<h1>Оглавление</h1>\n");
}

TEST_F(TemplateFileTest, FileErrors) {
  std::filesystem::path bad = dir_ / "bad.tpl";
  std::ofstream(bad) << "ok\n{{ .A";
  const std::string missing = (dir_ / "page.tpl").string();
  struct Case {
    std::string path;
    std::string message;
  };
  // Open and read failures carry the system's error text and the full path. A folder opens but
  // fails on read. A parse error uses only the base name.
  const Case cases[] = {
      {missing, "open " + missing + ": No such file or directory"},
      {dir_.string(), "read " + dir_.string() + ": Is a directory"},
      {bad.string(), "template: bad.tpl:2: unclosed action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Template t;
    EXPECT_EQ(Template::ParseFile(c.path, &t).Message(), c.message);
  }
}

}  // namespace
}  // namespace tmpl

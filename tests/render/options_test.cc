// Tests of the command line of qeb35-render: options, values and page file name patterns.
#include "render/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace render {
namespace {

// Breaks `s` at each single blank into an argument vector: two blanks in a row give an empty
// argument, one trailing blank adds none, and an empty `s` gives no arguments.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(' ', pos);
    if (end == std::string::npos) {
      end = s.size();
    }
    out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// A full set of the main run's options. Only the fields checked below are tested; the values of
// --split-pages, --embed, --bg-format and --fallback are accepted but not checked here.
TEST(ParseOptions, MainRunArguments) {
  RenderOptions o;
  Error e = ParseOptions(split("--split-pages 1 --page-filename %03d.page --embed cifjO "
                               "--dest-dir /home/u/work/export --bg-format png --css-filename "
                               "qeb.css --hdpi 200 --vdpi 150 --debug 1 --zoom 1.5 --fallback 1 "
                               "/home/u/work/book.pdf index.xhtml"),
                         &o);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(o.PageFilename, "%03d.page");
  EXPECT_EQ(o.DestDir, "/home/u/work/export");
  EXPECT_EQ(o.CssFilename, "qeb.css");
  EXPECT_EQ(o.Hdpi, 200);
  EXPECT_EQ(o.Vdpi, 150);
  EXPECT_TRUE(o.Debug);
  EXPECT_EQ(o.Zoom, 1.5);
  EXPECT_EQ(o.LastPage, 0);
  EXPECT_EQ(o.PdfPath, "/home/u/work/book.pdf");
  EXPECT_EQ(o.MainFile, "index.xhtml");
  EXPECT_TRUE(o.ZoomRaster);  // the main run's arguments leave it on
  // `o` keeps what the first parse set. This parse shows that --zoom-raster 0 turns off a
  // ZoomRaster that was on before.
  ASSERT_FALSE(ParseOptions(split("--zoom-raster 0 a.pdf i.xhtml"), &o));
  EXPECT_FALSE(o.ZoomRaster);
}

// Arguments of the cover run: -l sets LastPage and --jobs sets Workers. With no --debug given,
// Debug stays false.
TEST(ParseOptions, CoverRunArgumentsAndJobs) {
  RenderOptions o;
  Error e =
      ParseOptions(split("-l 1 --split-pages 1 --page-filename %03d.page --embed cifjO "
                         "--dest-dir /w/cover --bg-format png --css-filename qeb.css --hdpi "
                         "200 --vdpi 200 --zoom 1 --fallback 1 --jobs 3 book.pdf index.xhtml"),
                   &o);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(o.LastPage, 1);
  EXPECT_EQ(o.Workers, 3);
  EXPECT_FALSE(o.Debug);
  EXPECT_EQ(o.DestDir, "/w/cover");
}

TEST(ParseOptions, Errors) {
  struct Case {
    const char* args;
    const char* message;
  };
  // Each case must fail with a message that begins with the given text. The cases cover unknown
  // options before and after the files, and an option with no value at the end. They separate
  // values that are known but not supported from values that are invalid. They also test number
  // limits such as 0, negatives, exponents, nan, 5000 dpi and 99 jobs, and names that climb out
  // with "..".
  const Case cases[] = {
      {"--unknown 1 a.pdf i.xhtml", "unknown option --unknown"},
      {"--first-page 2 a.pdf i.xhtml", "unknown option --first-page"},
      {"a.pdf i.xhtml --unknown", "unknown option --unknown"},
      {"a.pdf i.xhtml --hdpi", "option --hdpi needs a value"},
      {"--split-pages 0 a.pdf i.xhtml", "--split-pages 0 is not supported"},
      {"--split-pages yes a.pdf i.xhtml",
       "invalid value \"yes\" for --split-pages: expected 0 or 1"},
      {"--fallback 0 a.pdf i.xhtml", "--fallback 0 is not supported"},
      {"--fallback 2 a.pdf i.xhtml", "invalid value \"2\" for --fallback"},
      {"--embed cfijo a.pdf i.xhtml", "--embed cfijo is not supported"},
      {"--bg-format jpg a.pdf i.xhtml", "--bg-format jpg is not supported"},
      {"--bg-format gif a.pdf i.xhtml", "invalid value \"gif\" for --bg-format"},
      {"--hdpi 0 a.pdf i.xhtml", "invalid value \"0\" for --hdpi"},
      {"--vdpi -5 a.pdf i.xhtml", "invalid value \"-5\" for --vdpi"},
      {"--vdpi 1e3 a.pdf i.xhtml", "invalid value \"1e3\" for --vdpi"},
      {"--hdpi nan a.pdf i.xhtml", "invalid value \"nan\" for --hdpi"},
      {"--hdpi 5000 a.pdf i.xhtml", "invalid value \"5000\" for --hdpi"},
      {"--zoom 1.2.3 a.pdf i.xhtml", "invalid value \"1.2.3\" for --zoom"},
      {"--zoom . a.pdf i.xhtml", "invalid value \".\" for --zoom"},
      {"--debug 2 a.pdf i.xhtml", "invalid value \"2\" for --debug"},
      {"-l 0 a.pdf i.xhtml", "invalid value \"0\" for -l"},
      {"-l 3x a.pdf i.xhtml", "invalid value \"3x\" for -l"},
      {"--jobs 99 a.pdf i.xhtml", "invalid value \"99\" for --jobs"},
      {"--css-filename ../x.css a.pdf i.xhtml", "invalid value \"../x.css\" for --css-filename"},
      {"--page-filename %s.page a.pdf i.xhtml", "invalid value \"%s.page\" for --page-filename"},
      {"a.pdf", "expected the PDF file and the main file name, got 1 argument"},
      {"a.pdf b c", "expected the PDF file and the main file name, got 3 arguments"},
      {"a.pdf ../index.xhtml", "invalid main file name \"../index.xhtml\""},
      {"a.pdf ..", "invalid main file name \"..\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RenderOptions o;
    Error e = ParseOptions(split(c.args), &o);
    ASSERT_TRUE(e);
    // Compares only a prefix, so a longer message still matches. A message shorter than the
    // expected text gives all of itself and fails.
    EXPECT_EQ(e.Message().substr(0, std::string(c.message).size()), c.message) << e.Message();
  }
}

// With no arguments at all, the count in the message is 0 and the noun is plural.
TEST(ParseOptions, NoArguments) {
  RenderOptions o;
  Error e = ParseOptions({}, &o);
  EXPECT_EQ(e.Message(), "expected the PDF file and the main file name, got 0 arguments");
}

// CheckPageFilename returns an Error that is false on success, so `!Check` equals `ok`. The
// accepted patterns hold exactly one %d, with an optional 0 flag and a width up to 20, plus any
// literal %%. Other conversions, the - + and space flags, length modifiers, precision, *,
// positional arguments, a second %d, no %d at all, and a slash are all rejected.
TEST(PageFilename, Patterns) {
  struct Case {
    const char* pattern;
    bool ok;
  };
  // "%%d" is a literal percent followed by d, so it has no conversion. "p%03" ends before any
  // conversion letter.
  const Case cases[] = {
      {"%03d.page", true},  {"%d.page", true}, {"page%5d", true},  {"100%%-%d", true},
      {"%020d", true},      {"%021d", false},  {"%s.page", false}, {"%x.page", false},
      {"%-3d.page", false}, {"%+d", false},    {"% d", false},     {"%ld", false},
      {"%n", false},        {"%d%d", false},   {"page", false},    {"%%d", false},
      {"%", false},         {"p%03", false},   {"a/%d", false},    {"%.3d", false},
      {"%*d", false},       {"%2$d", false},   {"", false},        {"%99999999999d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(!CheckPageFilename(c.pattern), c.ok);
  }
}

// The width is only a minimum: 1000 under %03d keeps all four digits. A width without 0 pads with
// blanks, as "p   7" shows, and %% comes out as a single %.
TEST(PageFilename, Format) {
  struct Case {
    const char* pattern;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {"%03d.page", 1, "001.page"}, {"%03d.page", 10, "010.page"}, {"%03d.page", 1000, "1000.page"},
      {"%d.page", 7, "7.page"},     {"p%4d", 7, "p   7"},          {"100%%-%d", 3, "100%-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatPageFilename(c.pattern, c.number), c.name);
  }
}

}  // namespace
}  // namespace render

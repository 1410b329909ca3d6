// Tests of the text layer: grouping words into lines and the page fragment markup.
#include "render/text_layer.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace render {
namespace {

// Builds a Word from its box (x0, y0, x1, y1 in points), its text, whether a blank follows it, and
// its rotation, with the trailing string field left empty.
Word word(double x0, double y0, double x1, double y1, const char* text, bool space = true,
          int rotation = 0) {
  return Word{x0, y0, x1, y1, text, space, rotation, ""};
}

// Eight words become five lines. "world" sits 1 pt lower than "Hello" and still joins it. "col"
// starts at 200, left of the end of "right" at 330, so it opens a new line. The empty word is
// dropped. The rotated "up" takes a line of its own, and "after" begins another.
TEST(GroupLines, SplitsByBaselineColumnAndDirection) {
  std::vector<Word> words = {
      word(10, 10, 40, 22, "Hello"),
      word(45, 11, 80, 23, "world"),  // same line, jitter
      word(10, 30, 40, 42, "Next"),   // next line
      word(300, 30, 330, 42, "right"),
      word(200, 31, 230, 43, "col"),        // moves left: new line
      word(10, 50, 40, 62, ""),             // empty: dropped
      word(50, 50, 62, 90, "up", true, 1),  // rotated: own line
      word(70, 50, 90, 62, "after"),
  };
  std::vector<TextLine> lines = GroupLines(words);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(LineText(lines[0]), "Hello world");
  // A line's box is the union of its words' boxes: x from 10 to 80, y from 10 (Hello) to 23
  // (world).
  EXPECT_EQ(lines[0].X0, 10);
  EXPECT_EQ(lines[0].Y0, 10);
  EXPECT_EQ(lines[0].X1, 80);
  EXPECT_EQ(lines[0].Y1, 23);
  EXPECT_EQ(LineText(lines[1]), "Next right");
  EXPECT_EQ(LineText(lines[2]), "col");
  EXPECT_EQ(LineText(lines[3]), "up");
  EXPECT_EQ(LineText(lines[4]), "after");
}

TEST(LineText, BlankFromReadingOrderOrFromAGap) {
  struct Case {
    std::vector<Word> words;
    const char* text;
  };
  // A blank comes from the word's space flag, or from a wide gap when that flag is false. A 50 pt
  // gap gives "3 Chapter", while touching boxes give "ax2". With the flag set, a 1 pt gap is
  // enough.
  const Case cases[] = {
      {{word(0, 0, 10, 10, "ax", false), word(10, 0, 14, 10, "2")}, "ax2"},             // touching
      {{word(0, 0, 10, 10, "3", false), word(60, 0, 90, 10, "Chapter")}, "3 Chapter"},  // gap
      {{word(0, 0, 10, 10, "a", true), word(11, 0, 20, 10, "b")}, "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<TextLine> lines = GroupLines(c.words);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(LineText(lines[0]), c.text);
  }
}

TEST(EscapeText, MarkupAndControlCharacters) {
  // The markup characters become entities, and the control bytes 0x01 and 0x7f are dropped. The
  // tab is kept.
  EXPECT_EQ(EscapeText("a<b>&c\x01\td\x7f"), "a&lt;b&gt;&amp;c\td");
  // Non-ASCII letters and both quote marks pass through unchanged.
  EXPECT_EQ(EscapeText("Ура \"'"), "Ура \"'");
}

TEST(PageFragment, HexNamesPositionsAndText) {
  PageLayout layout;
  // Page number 10 is written in hex, as "a" in the id and in data-page-no. The frame is the page
  // size times Scale: 300 * 2 = 600 px and 200.5 * 2 = 401 px.
  layout.Number = 10;
  layout.Width = 300;
  layout.Height = 200.5;
  layout.Scale = 2;
  layout.Background = "bga.png";
  std::vector<TextLine> lines =
      GroupLines({word(10, 20, 40, 30, "x<y"), word(50, 20, 80, 30, "&z")});
  std::string html = PageFragment(layout, lines);
  EXPECT_EQ(html.rfind("<div id=\"pfa\" class=\"pf w0 h0\" data-page-no=\"a\" "
                       "style=\"width:600px;height:401px\"><div class=\"pc pca\">"
                       "<img class=\"bi x0 y0 w1 h1\" alt=\"\" src=\"bga.png\"/>",
                       0),
            0u)
      << html;
  // The line box is scaled by 2: left 10 gives 20px, top 20 gives 40px, and its 10 pt height gives
  // both height and font-size of 20px.
  EXPECT_NE(html.find("<div class=\"t\" style=\"left:20px;top:40px;height:20px;font-size:20px\">"),
            std::string::npos)
      << html;
  // Second word 40 pt right of the line start; width 60 px over 2 chars * 0.6 * 20 px.
  EXPECT_NE(html.find("<span style=\"left:80px;transform:scaleX(2.500)\">&amp;z</span>"),
            std::string::npos)
      << html;
  // The first word's span holds its trailing blank, because its space flag is true.
  EXPECT_NE(html.find(">x&lt;y </span><span"), std::string::npos) << html;
  EXPECT_EQ(html.substr(html.size() - 13), "</div></div>\n");
}

// The text of a fragment's spans as it reads, and their number.
std::pair<std::string, int> spanText(const std::string& html) {
  std::string text;
  int spans = 0;
  bool in_tag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    // Each opening "<span" counts once. Entities are left as written, and only characters outside
    // tags are kept.
    if (html.compare(i, 5, "<span") == 0) {
      ++spans;
    }
    if (html[i] == '<') {
      in_tag = true;
    } else if (html[i] == '>') {
      in_tag = false;
    } else if (!in_tag && html[i] != '\n') {
      text += html[i];
    }
  }
  return {text, spans};
}

TEST(PageFragment, DottedLeaderIsOneSpanThatReadsAsBefore) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    int spans;
    const char* leader;  // the leader's span as written, or null
  };
  // Lays out "Intro" at 0 to 40 pt, then one 2 pt dot at each given left, then "12" at 120 pt, all
  // on one baseline.
  auto dots = [](std::vector<double> lefts, bool space = true) {
    std::vector<Word> out = {word(0, 0, 40, 10, "Intro")};
    for (double x : lefts) {
      out.push_back(word(x, 0, x + 2, 10, ".", space));
    }
    out.push_back(word(120, 0, 130, 10, "12"));
    return out;
  };
  // Only the five evenly pitched dots merge into one leader, giving three spans: Intro, leader,
  // 12. Two dots, an uneven pitch, touching dots or mixed marks each keep one span per word.
  const Case cases[] = {
      // Pitch 6 pt at scale 2 over mark and blank, 2 * 0.6 * 20 px: 12 / 24.
      {"even", dots({50, 56, 62, 68, 74}), 3,
       "<span style=\"left:100px;transform:scaleX(0.500)\">. . . . . </span>"},
      {"two only", dots({50, 56}), 4, nullptr},
      {"uneven", dots({50, 56, 70, 72}), 6, nullptr},
      {"touching dots", dots({50, 52, 54, 56}, false), 6, nullptr},
      {"mixed marks",
       {word(0, 0, 40, 10, "A"), word(50, 0, 52, 10, "."), word(56, 0, 58, 10, "-"),
        word(62, 0, 64, 10, "."), word(120, 0, 130, 10, "1")},
       5,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageLayout layout;
    layout.Width = 200;
    layout.Height = 20;
    layout.Scale = 2;
    std::vector<TextLine> lines = GroupLines(c.words);
    ASSERT_EQ(lines.size(), 1u);
    std::string html = PageFragment(layout, lines);
    auto [text, spans] = spanText(html);
    // Merging dots into a leader must not change the reading text of the line.
    EXPECT_EQ(text, LineText(lines[0]));
    EXPECT_EQ(spans, c.spans) << html;
    if (c.leader != nullptr) {
      EXPECT_NE(html.find(c.leader), std::string::npos) << html;
    }
  }
}

TEST(PageFragment, LinksHoldTheirWordsInReadingOrder) {
  PageLayout layout;
  layout.Number = 3;
  layout.Width = 100;
  layout.Height = 100;
  layout.Scale = 2;
  // The Ctm is not applied to the positions. It is written out verbatim in the trailing "pi" div's
  // data.
  layout.Ctm = {2, 0, 0, 2, -10, 0};
  std::vector<TextLine> lines = GroupLines({
      word(0, 20, 8, 30, "see"), word(10, 20, 30, 30, "3.4.6"), word(40, 20, 50, 30, "and"),
      word(60, 20, 90, 30, "<tug>"),                                // line 1
      word(60, 40, 80, 50, "site"), word(100, 40, 110, 50, "end"),  // line 2
  });
  ASSERT_EQ(lines.size(), 2u);
  // The destination's null entry is written as null, and 0.0 as 0. Page 16 becomes the target
  // "#pf10" in hex.
  Link page_link{10, 18, 32, 31, 16, "XYZ", {72.5, std::nullopt, 0.0}, "", ""};
  Link web_link;  // over the end of line 1 and the start of line 2
  web_link.X0 = 55;
  web_link.Y0 = 18;
  web_link.X1 = 95;
  web_link.Y1 = 51;
  web_link.Uri = "https://tug.org/?a=1&b=\"";
  Link picture_link;  // over no words
  picture_link.X0 = 0;
  picture_link.Y0 = 80;
  picture_link.X1 = 10;
  picture_link.Y1 = 90;
  picture_link.Page = 2;
  picture_link.Kind = "Fit";
  std::vector<Link> links = {page_link, web_link, picture_link};
  // Each link's label is the text of the words inside its box, joined across lines, as in "<tug>
  // site".
  LabelLinks(lines, &links);
  EXPECT_EQ(links[0].Label, "3.4.6");
  EXPECT_EQ(links[1].Label, "<tug> site");
  std::string html = PageFragment(layout, lines, links);

  // In document order: each link between the words before and after it, its click box placed
  // from the corner of its line, a piece on the next line out of the keyboard's way.
  const std::vector<std::string> in_order = {
      ">see </span>",
      "<a class=\"l\" href=\"#pf10\" data-dest-detail=\"[16,&#34;XYZ&#34;,72.5,null,0]\">"
      "<div class=\"d\" style=\"left:20px;top:-4px;width:44px;height:26px\"></div><span",
      ">3.4.6 </span></a><span",
      ">and </span>",
      "<a class=\"l\" href=\"https://tug.org/?a=1&amp;b=&#34;\"><div class=\"d\" "
      "style=\"left:110px;top:-4px;width:80px;height:66px\"></div><span",
      ">&lt;tug&gt;</span></a></div>\n<div class=\"t\"",
      "<a class=\"l\" href=\"https://tug.org/?a=1&amp;b=&#34;\" tabindex=\"-1\"><span",
      ">site </span></a><span",
      ">end</span></div>\n",
      "<a class=\"l\" href=\"#pf2\" data-dest-detail=\"[2,&#34;Fit&#34;]\"><div class=\"d\" "
      "style=\"left:0px;top:160px;width:20px;height:20px\"></div></a>\n</div>",
      "<div class=\"pi\" data-data=\"{&quot;ctm&quot;:[2.000000,0.000000,0.000000,2.000000,"
      "-10.000000,0.000000]}\"></div></div>\n",
  };
  // Each part is searched for from the end of the previous match, so the parts must appear in this
  // order.
  size_t at = 0;
  for (const std::string& part : in_order) {
    size_t found = html.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\nin\n" << html;
    at = found + part.size();
  }
  // Labels are computed but never written as aria-label.
  EXPECT_EQ(html.find("aria-label"), std::string::npos) << html;
}

TEST(StyleSheet, FrameClassesAndTransparentText) {
  PageLayout first;
  first.Width = 419.53;
  first.Height = 595.28;
  std::string css = StyleSheet(first);
  // The frame classes take the first page's size as given, with its two decimals kept. The text is
  // transparent, so only the background image shows.
  EXPECT_NE(css.find(".w0{width:419.53px}"), std::string::npos);
  EXPECT_NE(css.find(".h0{height:595.28px}"), std::string::npos);
  EXPECT_NE(css.find(".h1{height:100%}"), std::string::npos);
  EXPECT_NE(css.find("color:transparent"), std::string::npos);
}

}  // namespace
}  // namespace render

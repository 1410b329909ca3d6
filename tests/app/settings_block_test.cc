// Tests for the book settings block, the generation comment and the contents snippet.

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/toc.h"

namespace app {
namespace {

TEST(BookDataScript, ExactText) {
  // Every field other than the page height and width is fixed, and each number is printed with two
  // decimals.
  EXPECT_EQ(bookDataScript(841.89, 595.28),
            "\n<script type=\"text/javascript\">var BookData = {bleedBottom: 0.00,bleedIn: "
            "0.00,bleedOut: 0.00,bleedTop: 0.00,doubleBleed: false,marginBottom: "
            "0.00,marginInside: 0.00,marginOutside: 0.00,marginTop: 0.00,pageHeight: "
            "841.89,pageWidth: 595.28,zoom: 1.00,qorin: false,pagesMode: true,toolbar: "
            "true};</script>\n");
  // Zero sizes are still written as numbers.
  EXPECT_NE(bookDataScript(0, 0).find("pageHeight: 0.00,pageWidth: 0.00,"), std::string::npos);
  // 0.125 is an exact half and goes to the even 0.12. 2.675 is stored slightly below its written
  // value, so it goes down to 2.67.
  EXPECT_NE(bookDataScript(0.125, 2.675).find("pageHeight: 0.12,pageWidth: 2.67,"),
            std::string::npos);  // correctly rounded from the binary value
}

TEST(GenerationComment, Format) {
  // Forcing UTC makes the local-time date text predictable. The variable is cleared afterwards so
  // later tests see the default zone.
  setenv("TZ", "UTC0", 1);
  tzset();
  // The date is in the asctime style, with the day of the month padded by a space.
  EXPECT_EQ(generationComment(1614928272),
            "\n<!-- 1.3.1. Generated at Fri Mar  5 07:11:12 UTC 2021 -->\n");
  unsetenv("TZ");
  tzset();
}

// An outline shape with the member names Title, PageNum and Child. getToc and anyTitle accept it
// below, as getToc also accepts pdf::Outline.
struct Node {
  std::string Title;
  std::int64_t PageNum = 0;
  std::vector<Node> Child;
};

TEST(BuildToc, LevelsEscapingAndUntitledEntries) {
  // Children of the root become h2, their children h3, and the next level h4. The untitled entry
  // makes no heading, but its child keeps its depth as h4. The title of spaces, a no-break space
  // and a tab counts as blank.
  Node root{"",
            0,
            {Node{"Глава 1 & <введение>",
                  5,
                  {Node{"§1 \"Числа\"", 6, {}}, Node{"", 7, {Node{"Deep", 0, {}}}}}},
             Node{" \u00A0\t", 9, {Node{"Under blanks", 10, {}}}}}};
  std::vector<TocItem> items;
  // A title of blanks alone is no title: no empty heading, no entry; its children stay.
  EXPECT_EQ(getToc(root, &items),
            "<h2><a href=\"pages/page5.xhtml\">Глава 1 &amp; &lt;введение&gt;</a></h2>"
            "<h3><a href=\"pages/page6.xhtml\">§1 &#34;Числа&#34;</a></h3>"
            "<h4><a href=\"pages/page0.xhtml\">Deep</a></h4>"
            "<h3><a href=\"pages/page10.xhtml\">Under blanks</a></h3>");
  // anyTitle counts a title made only of a space. getToc treats such a title as blank.
  EXPECT_TRUE(anyTitle(root));
  EXPECT_TRUE(anyTitle(Node{"", 0, {Node{" ", 1, {}}}}));
  EXPECT_FALSE(anyTitle(Node{"", 0, {Node{"", 1, {}}}}));
  // items gets one entry per heading, in output order, with the unescaped title and the page, even
  // page 0.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Title, "Глава 1 & <введение>");
  EXPECT_EQ(items[0].Page, 5);
  EXPECT_EQ(items[2].Page, 0);
}

TEST(BuildToc, EntriesThatNameAPlaceOpenThePageThere) {
  pdf::Outline root;
  root.Child.resize(3);
  // A place with left and top gives "#dest=left,top". A place with only top gives "#dest=,top". An
  // entry with no place links to the bare page.
  root.Child[0] = {"Top and left", 3, {1.5, 700}, {}};
  root.Child[1] = {"Top only", 4, {std::nullopt, 120}, {}};
  root.Child[2] = {"Whole page", 5, {}, {}};
  std::vector<TocItem> items;
  EXPECT_EQ(getToc(root, &items),
            "<h2><a href=\"pages/page3.xhtml#dest=1.5,700\">Top and left</a></h2>"
            "<h2><a href=\"pages/page4.xhtml#dest=,120\">Top only</a></h2>"
            "<h2><a href=\"pages/page5.xhtml\">Whole page</a></h2>");
}

TEST(GetPageTitle, SectionInEffectOnThePage) {
  struct Case {
    std::int64_t page;
    const char* title;
  };
  struct Outline {
    const char* name;
    std::vector<TocItem> items;
    std::vector<Case> cases;
  };
  // The title for a page comes from the entry with the greatest start page not after it, and the
  // later-stored entry wins a tie. Pages before every entry get "". An entry at page 0 is never
  // chosen here, because Intro at page 1 starts later and covers page 1.
  const Outline outlines[] = {
      {"in page order",
       {{"A", 5}, {"B", 7}, {"C", 7}, {"D", 12}},
       {{1, ""}, {4, ""}, {5, "A"}, {6, "A"}, {7, "C"}, {11, "C"}, {100, "D"}}},
      // An index entry stored last but pointing near the front names only its own pages.
      {"out of page order",
       {{"Intro", 1}, {"Part 1", 3}, {"Part 2", 8}, {"Index", 5}, {"Unresolved", 0}},
       {{1, "Intro"},
        {2, "Intro"},
        {3, "Part 1"},
        {5, "Index"},
        {7, "Index"},
        {8, "Part 2"},
        {50, "Part 2"}}},
      {"same page, stored apart", {{"X", 4}, {"Y", 9}, {"Z", 4}}, {{4, "Z"}, {8, "Z"}, {9, "Y"}}},
  };
  for (const Outline& o : outlines) {
    for (const Case& c : o.cases) {
      SCOPED_TRACE(fmt::format("{}: page {}", o.name, c.page));
      EXPECT_EQ(getPageTitle(o.items, c.page), c.title);
    }
  }
}

}  // namespace
}  // namespace app

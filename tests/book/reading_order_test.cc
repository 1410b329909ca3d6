/*
 * Checks the reading-order script in both directions. ReadingOrderScript turns page entries into
 * JavaScript assignments for the viewer, and ReadReadingOrder parses such a script back into
 * document paths or fails with a message. The json string helpers are checked on their own, as is
 * PageOfDocument, which takes a page number only from a name of the exact form page<digits>.xhtml.
 */
#include "book/reading_order.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book/layout.h"
#include "common/json.h"

namespace book {
namespace {

// The viewer reads these exact variables: a change to a name here is a change to the viewer.
TEST(ReadingOrderScript, TheViewersVariablesInReadingOrder) {
  // index.xhtml leads both arrays, and page names gain a pages/ prefix. KorvelPaths drops the
  // .xhtml, and with every label empty no KorvelLabels line is written.
  EXPECT_EQ(ReadingOrderScript({{"page1.xhtml", ""}, {"page2.xhtml", ""}}),
            "window.KorvelSpin=[\"index.xhtml\",\"pages/page1.xhtml\",\"pages/page2.xhtml\"]\n"
            "window.KorvelPaths=[\"index\",\"pages/page1\",\"pages/page2\"]\n");
  // One non-empty label is enough for KorvelLabels, which then has one slot per spine entry; the
  // index and unlabelled pages get "".
  EXPECT_EQ(ReadingOrderScript({{"page1.xhtml", "i"}, {"page2.xhtml", ""}}),
            "window.KorvelSpin=[\"index.xhtml\",\"pages/page1.xhtml\",\"pages/page2.xhtml\"]\n"
            "window.KorvelPaths=[\"index\",\"pages/page1\",\"pages/page2\"]\n"
            "window.KorvelLabels=[\"\",\"i\",\"\"]\n");
  EXPECT_EQ(ReadingOrderScript({}),
            "window.KorvelSpin=[\"index.xhtml\"]\nwindow.KorvelPaths=[\"index\"]\n");
}

TEST(ReadReadingOrder, GivesBackWhatTheWriterWrote) {
  // Quotes, backslashes, a tab, a control byte and Cyrillic test that escaping survives the round
  // trip. page10 after page1 checks that order is kept, not sorted.
  const std::vector<ReadingEntry> entries = {{"page1.xhtml", "A-\"1\""},
                                             {"page10.xhtml", ""},
                                             {"stray \"name\"\\.xhtml", ""},
                                             {"tab\there\x01.xhtml", ""},
                                             {"страница.xhtml", "ii"}};
  std::vector<std::string> documents;
  ASSERT_FALSE(ReadReadingOrder(ReadingOrderScript(entries), &documents));
  // The reader gives back the KorvelSpin list: index.xhtml, then each name unchanged under pages/.
  std::vector<std::string> want = {"index.xhtml"};
  for (const ReadingEntry& e : entries) {
    want.push_back("pages/" + e.name);
  }
  EXPECT_EQ(documents, want);
}

TEST(ReadReadingOrder, ScriptsWithoutAWholeReadingOrderFail) {
  struct Case {
    const char* script;
    const char* message;
  };
  // A script that is empty, has only KorvelPaths, or misspells the name by case counts as having
  // no reading order. A cut array, a missing comma or an unknown escape counts as malformed.
  const Case cases[] = {
      {"", "no reading order in scripts/spinArray.js"},
      {"window.KorvelPaths=[\"index\"]\n", "no reading order in scripts/spinArray.js"},
      {"window.korvelSpin=[\"index.xhtml\"]\n", "no reading order in scripts/spinArray.js"},
      {"window.KorvelSpin=[\"index.xhtml\",\"pages/pa",
       "the reading order in scripts/spinArray.js is cut or malformed"},
      {"window.KorvelSpin=[\"index.xhtml\" \"x\"]",
       "the reading order in scripts/spinArray.js is cut or malformed"},
      {"window.KorvelSpin=[\"bad \\q escape\"]",
       "the reading order in scripts/spinArray.js is cut or malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> documents;
    EXPECT_EQ(ReadReadingOrder(c.script, &documents).Message(), c.message);
  }
}

TEST(Json, EscapedStringsReadBack) {
  EXPECT_EQ(json::Escape("a\"b\\c\x01\x1f"), "a\\\"b\\\\c\\u0001\\u001f");
  EXPECT_EQ(json::Escape("уравнение"), "уравнение");
  struct Case {
    std::string literal;
    std::string text;
  };
  const Case cases[] = {{"\"a\\\"b\\u0001\"", "a\"b\x01"},
                        {"\"\\u0416\\ud83d\\ude00\"", "Ж\xf0\x9f\x98\x80"},
                        {"\"\\ud83d\"", "\xef\xbf\xbd"},  // a lone surrogate
                        {"\"\\/\\n\\t\"rest", "/\n\t"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    std::string out;
    size_t used = 0;
    ASSERT_TRUE(json::ReadString(c.literal, &out, &used));
    EXPECT_EQ(out, c.text);
    // used counts bytes through the closing quote, so only the text after the literal, here
    // "rest", is left.
    EXPECT_EQ(c.literal.substr(used), c.literal.ends_with("rest") ? "rest" : "");
  }
  std::string out;
  size_t used = 0;
  for (const char* bad : {"", "x\"", "\"open", "\"\\u12\"", "\"\\x\""}) {
    EXPECT_FALSE(json::ReadString(bad, &out, &used)) << bad;
  }
}

TEST(PageOfDocument, OnlyPageDocumentNames) {
  struct Case {
    const char* name;
    std::int64_t page;
  };
  // 0 means not a page, so page0 can't be told from a non-page. Leading zeros are read, while a
  // sign, the wrong case or extension, trailing letters or an overlong number all give 0.
  const Case cases[] = {{"page1.xhtml", 1},  {"page007.xhtml", 7},
                        {"page0.xhtml", 0},  {"page-1.xhtml", 0},
                        {"page+1.xhtml", 0}, {"page.xhtml", 0},
                        {"page1.html", 0},   {"Page1.xhtml", 0},
                        {"page1a.xhtml", 0}, {"page99999999999999999999.xhtml", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PageOfDocument(c.name), c.page);
  }
  EXPECT_EQ(PageOfDocument(PageDocumentName(42)), 42);
}

}  // namespace
}  // namespace book

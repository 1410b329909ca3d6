// Tests for the search text base: cleaning of page texts and the written script.

#include "app/textbase.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "process/process.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

namespace app {
namespace {

using testing_support::ReadFileOrEmpty;
using testing_support::ScopedChdir;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

TEST(CleanPageText, Cases) {
  struct Case {
    std::int64_t page;
    const char* raw;
    const char* want;
  } cases[] = {
      {12, "12Глава 1", "Глава 1"},
      {12, "12 Text", "Text"},
      {12, "\n12 Text", "12 Text"},
      {3, "345 words", "45 words"},
      {1, "Раздел5", "Раздел 5"},
      {1, "ab12", "ab 12"},
      {1, "a1b2", "a 1b 2"},
      {1, "one\xee\x98\x80\xee\x9b\xbftwo", "one two"},  // U+E600 U+E6FF
      {1, "a\t\r\nb   c", "a b c"},
      {7, "  7Über", "Über"},                   // U+00C0..U+00FF after the number
      {7, "x\xc2\xa0", "x"},                    // no-break space trimmed at the end
      {7, "x\xe2\x80\x83y", "x\xe2\x80\x83y"},  // em space inside is kept
      {2, "", ""},
      {5, "Ё5ё", "Ё 5ё"},
      {5, "_5", "_ 5"},  // the ASCII range A-z holds the underscore
      {12, "12\n\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(cleanPageText(c.page, c.raw), c.want);
  }
}

// createTextBase replaces any existing scripts/textbase.js. It writes one record per map entry in
// ascending page order, running each text through the page cleaning first. The current folder is
// the temporary one, so anything logged lands there.
TEST(CreateTextBase, WritesOneRecordPerPage) {
  TempDir tmp;
  ScopedChdir cd(tmp.path());
  App a;
  a.Verbose = false;
  a.ExportPath = tmp.path();
  WriteFileOrDie(tmp.Sub("scripts/textbase.js"), "old");
  std::map<std::int64_t, std::string> texts;
  // An empty map still overwrites the stale "old" content, here with an empty array.
  ASSERT_FALSE(a.createTextBase(texts));
  EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("scripts/textbase.js")), "window.KorvelTextBase = [];");

  // The leading "2" and the trailing newline are cleaned away, and the quotes are escaped with
  // backslashes. Page 10, whose text is empty, still gets a record with an empty content string.
  texts[2] = "2Глава \"один\"\n";
  texts[10] = "";
  ASSERT_FALSE(a.createTextBase(texts));
  EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("scripts/textbase.js")),
            "window.KorvelTextBase = [{\"page\":2, \"content\": \"Глава \\\"один\\\"\"},"
            "{\"page\":10, \"content\": \"\"}];");
  // When ExportPath names a folder that does not exist, the write fails and createTextBase returns
  // an error.
  App missing;
  missing.Verbose = false;
  missing.ExportPath = tmp.Sub("missing");
  EXPECT_TRUE(missing.createTextBase(texts));
}

// createSections writes one record per contents entry, in the order given, and escapes quotes and
// backslashes in titles. It returns nothing, so failures are seen only in the log.
TEST(CreateSections, ListsTheContentsEntries) {
  TempDir tmp;
  ScopedChdir cd(tmp.path());
  App a;
  a.Verbose = false;
  a.ExportPath = tmp.path();
  WriteFileOrDie(tmp.Sub("scripts/sections.js"), "old");
  a.createSections({});
  EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("scripts/sections.js")), "window.KorvelSections = [];");

  a.createSections({{"Глава \"1\"", 1}, {"1.2 Дроби\\", 3}});
  EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("scripts/sections.js")),
            "window.KorvelSections = [{\"page\":1, \"title\": \"Глава \\\"1\\\"\"},"
            "{\"page\":3, \"title\": \"1.2 Дроби\\\\\"}];");

  // A folder that cannot take the file: the error is logged, the book goes on.
  App missing;
  missing.Verbose = false;
  missing.ExportPath = tmp.Sub("missing");
  // ScopedChdir made the temporary folder current, so convert.error.log is looked for there.
  missing.createSections({});
  EXPECT_NE(ReadFileOrEmpty(tmp.Sub("convert.error.log")), "");
}

// The written file must load in a real JavaScript engine and give back exactly the cleaned text.
TEST(CreateTextBase, LoadsInNode) {
  // The whole test is skipped when `node --version` cannot be run.
  process::PosixRunner runner;
  if (runner.run({"node", "--version"}, true).error) {
    GTEST_SKIP() << "node is not installed";
  }
  TempDir tmp;
  ScopedChdir cd(tmp.path());
  App a;
  a.Verbose = false;
  std::map<std::int64_t, std::string> texts;
  // The text holds a quote, a backslash, a control character, a line separator and a closing
  // script tag. Each must survive inside a JavaScript file and be read back as the cleaned text.
  texts[1] = "1Кавычки \"x\" и \\ обратная\x01черта\xe2\x80\xa8</script>";
  texts[2] = "2\t\tдва";
  a.ExportPath = tmp.path();
  // Unlike the tests above, nothing has created scripts/ yet, and createTextBase does not create
  // it.
  ASSERT_EQ(mkdir(tmp.Sub("scripts").c_str(), 0755), 0);
  ASSERT_FALSE(a.createTextBase(texts));
  process::Result r = runner.run({"node", "-e",
                                  "global.window = {}; require(process.argv[1]); "
                                  "process.stdout.write(JSON.stringify(window.KorvelTextBase));",
                                  tmp.Sub("scripts/textbase.js")},
                                 true);
  ASSERT_FALSE(r.error) << r.output;
  EXPECT_EQ(r.output,
            "[{\"page\":1,\"content\":\"Кавычки \\\"x\\\" и \\\\ обратная\\u0001черта\xe2\x80\xa8"
            "</script>\"},{\"page\":2,\"content\":\"два\"}]");
}

}  // namespace
}  // namespace app

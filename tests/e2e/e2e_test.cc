// End-to-end runs of the qeb35 program with the fake converter.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process/process.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing_support::Exists;
using testing_support::ReadFileOrEmpty;
using testing_support::ScopedChdir;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

// A one-page PDF with a classic cross-reference table and, optionally, a one-entry outline.
std::string MinimalPdf(bool with_outline, const char* outline_item = nullptr,
                       const char* pages = nullptr) {
  std::vector<std::string> objects = {
      with_outline ? "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>"
                   : "<< /Type /Catalog /Pages 2 0 R >>",
      pages != nullptr ? pages : "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] >>",
      "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
      outline_item != nullptr ? outline_item
                              : "<< /Title (Chapter) /Parent 4 0 R /Dest [3 0 R /Fit] >>"};
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  for (size_t i = 0; i < objects.size(); ++i) {
    pdf.Obj(static_cast<int>(i + 1), objects[i]);
  }
  // The trailer names object 1, the catalog, as the document root; Build lays out the objects and
  // their cross-reference table.
  return pdf.Build(" /Root 1 0 R ");
}

// Each test gets a fresh temporary HOME holding a minimal data folder and a "work" folder that
// becomes the current directory. PATH is prefixed with the fake-binary folder. TearDown puts PATH
// and HOME back and clears the variables the tests set.
class QebRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv may return null, so an unset variable is kept as an empty string, which TearDown
    // writes back.
    old_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    old_home_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    // HOME points into the temporary tree before the data folder is written;
    // ConverterWithoutManifestFails removes a file from home/qeb3data/qeb35 and sees the run fail,
    // so the program reads its data from this HOME.
    setenv("HOME", tmp_.Sub("home").c_str(), 1);
    testing_support::WriteMinimalDataFolder(tmp_.Sub("home"));
    mkdir(tmp_.Sub("work").c_str(), 0755);
    // The working folder must exist before ScopedChdir enters it, hence the unique_ptr made here
    // rather than a member built with the fixture. Because Qeb runs in this directory, short names
    // such as "book.pdf" resolve inside "work".
    chdir_ = std::make_unique<ScopedChdir>(tmp_.Sub("work"));
    UseFakeDocker();
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    setenv("HOME", old_home_.c_str(), 1);
    unsetenv("QEB_FAKE_ARGS_FILE");
    unsetenv("QEB_CONVERTER");
  }
  void UseFakeDocker() {
    // A program in QEB_FAKEBIN_DIR is found before one of the same name later in the old PATH.
    // DockerMissingFromPath replaces PATH altogether to make the lookup fail.
    setenv("PATH", (std::string(QEB_FAKEBIN_DIR) + ":" + old_path_).c_str(), 1);
  }

  // args is taken by value, so putting the binary in front as argv[0] leaves the caller's vector
  // unchanged.
  process::Result Qeb(std::vector<std::string> args) {
    args.insert(args.begin(), QEB35_BIN);
    process::PosixRunner runner;
    return runner.run(args, true);
  }
  // Empty when the run wrote no error log, so tests can search it without checking that it exists.
  std::string ErrorLog() { return ReadFileOrEmpty(tmp_.Sub("work/convert.error.log")); }

  TempDir tmp_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::string old_path_, old_home_;
};

// Version requests must print exactly the banner and exit 0. Every other case must exit 1 with a
// timestamped message. "--version" with a file still prints the version; "-V", "--ver", an
// upper-case "Book.PDF" and a bare "pdf" fail the name check; "missing.pdf" passes it and fails
// when its path is examined.
TEST_F(QebRun, ArgumentCheck) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;
  } cases[] = {
      {{"--version", "book.pdf"}, 0, "QEB 1.5 (3.5) Vavarur 1.3.1\n"},
      {{"-v"}, 0, "QEB 1.5 (3.5) Vavarur 1.3.1\n"},
      {{"--v"}, 0, "QEB 1.5 (3.5) Vavarur 1.3.1\n"},
      {{"-version"}, 0, "QEB 1.5 (3.5) Vavarur 1.3.1\n"},
      {{}, 1, "Указан не PDF-файл\n"},
      {{"-V"}, 1, "Указан не PDF-файл\n"},
      {{"--ver"}, 1, "Указан не PDF-файл\n"},
      {{"Book.PDF"}, 1, "Указан не PDF-файл\n"},
      {{"pdf"}, 1, "Указан не PDF-файл\n"},
      {{"missing.pdf"}, 1, "Ошибка получения информации о пути: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    // An empty argument list has no first element, so "(none)" labels that case instead of
    // indexing the vector.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    process::Result r = Qeb(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.output, c.output);
    } else {
      // "YYYY/MM/DD hh:mm:ss " then the message.
      ASSERT_GT(r.output.size(), 20u);
      EXPECT_EQ(r.output[4], '/');
      EXPECT_EQ(r.output[13], ':');
      EXPECT_EQ(r.output.substr(20), c.output);
    }
  }
  // None of these argument failures creates the run log.
  EXPECT_FALSE(Exists(tmp_.Sub("work/convert.log")));
}

// A folder with a .pdf name passes the argument check and fails only when it is read: the error
// log is written, and no export folder appears.
TEST_F(QebRun, FolderNamedLikeAPdfFailsInTheReader) {
  mkdir(tmp_.Sub("work/x.pdf").c_str(), 0755);
  process::Result r = Qeb({"x.pdf"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(ErrorLog().empty());
  EXPECT_FALSE(Exists(tmp_.Sub("work/export")));
}

// export/keep.txt exists before the run and must survive unchanged, which shows the missing
// outline is found before anything touches the export folder. The message appears both on the
// output and in the error log.
TEST_F(QebRun, PdfWithoutOutlineIsRejectedBeforeTheExportFolder) {
  WriteFileOrDie(tmp_.Sub("work/plain.pdf"), MinimalPdf(false));
  WriteFileOrDie(tmp_.Sub("work/export/keep.txt"), "earlier book");
  process::Result r = Qeb({"plain.pdf"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.output.find("TOC not found in PDF"), std::string::npos);
  EXPECT_NE(ErrorLog().find(" ERROR: TOC not found in PDF\n"), std::string::npos);
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("work/export/keep.txt")), "earlier book");
}

TEST_F(QebRun, MalformedObjectMetDuringTheSurveyEndsTheRun) {
  WriteFileOrDie(tmp_.Sub("work/broken.pdf"),
                 MinimalPdf(true, "<< /Title (Chapter) /Dest [3 0 R >>"));
  process::Result r = Qeb({"broken.pdf"});
  EXPECT_EQ(r.exit_status, 1);
  std::string log = ErrorLog();
  EXPECT_NE(log.find(" ERROR: PDF broken.pdf "), std::string::npos) << log;
  EXPECT_NE(r.output.find("PDF broken.pdf "), std::string::npos) << r.output;
  EXPECT_FALSE(Exists(tmp_.Sub("work/export")));
}

// The only outline title is a space and a tab: the index must hold no link, and page 1 gets an
// empty <title>.
TEST_F(QebRun, OutlineOfABlankTitleIsABookWithoutAnEmptyEntry) {
  WriteFileOrDie(tmp_.Sub("work/blank.pdf"),
                 MinimalPdf(true, "<< /Title ( \t ) /Parent 4 0 R /Dest [3 0 R /Fit] >>"));
  // QEB_FAKE_PAGES is set only around the run and unset right after it, so later runs in this
  // process do not inherit it.
  setenv("QEB_FAKE_PAGES", "1", 1);
  process::Result r = Qeb({"blank.pdf"});
  unsetenv("QEB_FAKE_PAGES");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("work/export/index.xhtml")).find("<a"), std::string::npos);
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/export/pages/page1.xhtml")).find("<title></title>"),
            std::string::npos);
}

// /Count claims four thousand million pages while /Kids holds one; the run must still succeed. The
// MediaBox width 595.276 appears on page 1 rounded to two places as 595.28.
TEST_F(QebRun, ForgedPageCountDoesNotHangTheSurvey) {
  WriteFileOrDie(tmp_.Sub("work/forged.pdf"),
                 MinimalPdf(true, nullptr, "<< /Type /Pages /Kids [3 0 R] /Count 4000000000 >>"));
  setenv("QEB_FAKE_PAGES", "1", 1);
  process::Result r = Qeb({"forged.pdf"});
  unsetenv("QEB_FAKE_PAGES");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/export/pages/page1.xhtml")).find("pageWidth: 595.28,"),
            std::string::npos);
}

TEST_F(QebRun, DamagedCrossReferenceIsRebuiltAndLogged) {
  std::string good = MinimalPdf(true);
  // Prepending "upload junk\n" shifts every object by 12 bytes, and startxref is rewritten to
  // point at byte 7, so the cross-reference table cannot be used as written. The run must succeed,
  // log that the table was rebuilt by scanning, and still find the title "Chapter".
  std::string damaged =
      "upload junk\n" + good.substr(0, good.rfind("startxref")) + "startxref\n7\n%%EOF\n";
  WriteFileOrDie(tmp_.Sub("work/damaged.pdf"), damaged);
  setenv("QEB_FAKE_PAGES", "1", 1);
  process::Result r = Qeb({"damaged.pdf"});
  unsetenv("QEB_FAKE_PAGES");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/convert.log"))
                .find("PDF damaged.pdf repaired: cross-reference rebuilt by scanning the file ("),
            std::string::npos);
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/export/index.xhtml")).find("Chapter"),
            std::string::npos);
}

TEST_F(QebRun, TreeOfABillionPagesFromThreeObjectsIsRefused) {
  // Returns 1000 copies of " ref 0 R", the Kids of one level of the tree.
  auto thousand = [](const char* ref) {
    std::string kids;
    for (int i = 0; i < 1000; ++i) {
      kids += fmt::format(" {} 0 R", ref);
    }
    return kids;
  };
  // 2 -> 1000 x 6 -> 1000 x 7 -> 1000 x page 3.
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  // Object 2 has 1000 kids, each object 6; each 6 has 1000 kids, each object 7; each 7 has 1000
  // kids, each page 3. That is 1000 x 1000 x 1000 = 1,000,000,000 leaf references from four
  // objects. The run must refuse the file, quoting a limit of 100000 pages, before making an
  // export folder.
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>")
      .Obj(2, "<< /Type /Pages /Count 1000000000 /Kids [" + thousand("6") + "] >>")
      .Obj(3, "<< /Type /Page /MediaBox [0 0 100 100] >>")
      .Obj(4, "<< /Type /Outlines /First 5 0 R /Last 5 0 R >>")
      .Obj(5, "<< /Title (Chapter) /Parent 4 0 R /Dest [3 0 R /Fit] >>")
      .Obj(6, "<< /Type /Pages /Count 1000000 /Kids [" + thousand("7") + "] >>")
      .Obj(7, "<< /Type /Pages /Count 1000 /Kids [" + thousand("3") + "] >>");
  WriteFileOrDie(tmp_.Sub("work/huge.pdf"), pdf.Build(" /Root 1 0 R "));
  process::Result r = Qeb({"huge.pdf"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.output.find("PDF huge.pdf has more than 100000 pages: refused"), std::string::npos)
      << r.output;
  EXPECT_FALSE(Exists(tmp_.Sub("work/export")));
}

TEST_F(QebRun, FifoNamedLikeAPdfIsRefused) {
  // ASSERT ends the test if the FIFO cannot be made, since without it the case tests nothing. The
  // run must refuse the file as not a regular file.
  ASSERT_EQ(mkfifo(tmp_.Sub("work/pipe.pdf").c_str(), 0644), 0);
  process::Result r = Qeb({"pipe.pdf"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(ErrorLog().find("open pipe.pdf: not a regular file"), std::string::npos) << ErrorLog();
}

TEST_F(QebRun, TerminalEscapesFromTheFileAndItsNameAreWrittenEscaped) {
  // The file name holds a newline and an ESC sequence. The outline title is a hex string with
  // non-hex bytes, ESC and BEL among them, so parsing fails and the run exits 1.
  std::string name = "bo\nok\x1b[2J.pdf";
  WriteFileOrDie(tmp_.Sub("work/" + name),
                 MinimalPdf(true, "<< /Title <41\x1b]0;owned\x07> /Parent 4 0 R >>"));
  process::Result r = Qeb({name});
  EXPECT_EQ(r.exit_status, 1);
  std::string logs = r.output + ErrorLog();
  // Output and error log together must hold no raw ESC or BEL byte, and the name must appear with
  // its newline and ESC written as the escapes \n and \x1b.
  EXPECT_EQ(logs.find('\x1b'), std::string::npos) << logs;
  EXPECT_EQ(logs.find('\x07'), std::string::npos) << logs;
  EXPECT_NE(logs.find("PDF bo\\nok\\x1b[2J.pdf malformed hex string"), std::string::npos) << logs;
}

TEST_F(QebRun, DockerMissingFromPath) {
  WriteFileOrDie(tmp_.Sub("work/book.pdf"), MinimalPdf(true));
  mkdir(tmp_.Sub("emptybin").c_str(), 0755);
  // PATH now holds only an empty folder, so no program named docker can be found. The error log
  // must quote "docker" and mention QEB_CONVERTER=builtin.
  setenv("PATH", tmp_.Sub("emptybin").c_str(), 1);
  process::Result r = Qeb({"book.pdf"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(ErrorLog().find("\"docker\""), std::string::npos) << ErrorLog();
  EXPECT_NE(ErrorLog().find("QEB_CONVERTER=builtin"), std::string::npos) << ErrorLog();
  // A failed first run leaves no half-made book.
  EXPECT_FALSE(Exists(tmp_.Sub("work/export")));
  // The run log, if one was written, lacks the closing "End convert." line.
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("work/convert.log")).find("End convert."), std::string::npos);
}

TEST_F(QebRun, PrintedPageLabelsReachTheReadingOrderAndABrokenTreeIsLeftOut) {
  struct Case {
    const char* labels;  // object 6, the catalog's /PageLabels
    const char* line;    // the reading order's labels, or "" for none
  };
  // Object 6 is the labels tree. In the first case page index 0 is lower-case roman and index 1 is
  // decimal with the prefix "A-", giving "i" and "A-1"; the leading "" is for index.xhtml, the
  // first entry of the reading order. Plain decimal labels from the start must give no labels
  // line, and the third tree, cut short, must be left out while the run still succeeds.
  const Case cases[] = {
      {"<< /Nums [0 << /S /r >> 1 << /S /D /P (A-) >>] >>",
       "window.KorvelLabels=[\"\",\"i\",\"A-1\"]\n"},
      {"<< /Nums [0 << /S /D >>] >>", ""},
      {"<< /Nums [0 << /S /r >> ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels);
    testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
    pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /PageLabels 6 0 R >>")
        .Obj(2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>")
        .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] >>")
        .Obj(4, "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>")
        .Obj(5, "<< /Title (Chapter) /Parent 4 0 R /Dest [7 0 R /XYZ 0 400 0] >>")
        .Obj(6, c.labels)
        .Obj(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] >>");
    WriteFileOrDie(tmp_.Sub("work/labels.pdf"), pdf.Build(" /Root 1 0 R "));
    setenv("QEB_FAKE_PAGES", "2", 1);
    process::Result r = Qeb({"labels.pdf"});
    unsetenv("QEB_FAKE_PAGES");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    std::string spin = ReadFileOrEmpty(tmp_.Sub("work/export/scripts/spinArray.js"));
    if (*c.line != '\0') {
      EXPECT_NE(spin.find(c.line), std::string::npos) << spin;
    } else {
      EXPECT_EQ(spin.find("KorvelLabels"), std::string::npos) << spin;
    }
    // In every case the /XYZ destination on object 7, the second page, must become a link to
    // page2.xhtml carrying the 0,400 position.
    EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/export/index.xhtml"))
                  .find("href=\"pages/page2.xhtml#dest=0,400\""),
              std::string::npos);
  }
}

TEST_F(QebRun, ConverterWithoutManifestFails) {
  WriteFileOrDie(tmp_.Sub("work/book.pdf"), MinimalPdf(true));
  // Without the manifest in the data folder, the error log must report exit status 1.
  std::remove(tmp_.Sub("home/qeb3data/qeb35/manifest").c_str());
  process::Result r = Qeb({"book.pdf"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(ErrorLog().find("exit status 1"), std::string::npos) << ErrorLog();
}

TEST_F(QebRun, BuiltinConverterFailureSaysWhyInTheErrorLog) {
  std::string bin = QEB35_BIN;
  // bin.rfind('/') + 1 keeps the folder of QEB35_BIN with its trailing slash; the test is skipped
  // unless qeb35-render sits beside that binary.
  if (!Exists(bin.substr(0, bin.rfind('/') + 1) + "qeb35-render")) {
    GTEST_SKIP() << "qeb35-render is not built";
  }
  // The survey accepts an outline over an empty page tree; the converter has nothing to draw.
  WriteFileOrDie(tmp_.Sub("work/book.pdf"),
                 MinimalPdf(true, nullptr, "<< /Type /Pages /Kids [] /Count 0 >>"));
  // QEB_CONVERTER is cleared again by TearDown.
  setenv("QEB_CONVERTER", "builtin", 1);
  process::Result r = Qeb({"book.pdf"});
  EXPECT_EQ(r.exit_status, 1);
  std::string log = ErrorLog();
  size_t status = log.find("ERROR: exit status 1");
  size_t why = log.find("Converter output:\nqeb35-render: the PDF ");
  EXPECT_NE(status, std::string::npos) << log;
  EXPECT_NE(why, std::string::npos) << log;
  // The search starts at the "Converter output" header, so "has no pages" must come after it,
  // inside the converter's own text.
  EXPECT_NE(log.find("book.pdf has no pages\n", why), std::string::npos) << log;
}

TEST_F(QebRun, WholeBookFromTheSample) {
  std::string sample = std::string(QEB_SAMPLES_DIR) + "/textbook.pdf";
  if (!Exists(sample)) {
    GTEST_SKIP() << "no sample book at " << sample;
  }
  // The sample is copied under a Cyrillic name, so the name must pass through the arguments
  // unchanged.
  WriteFileOrDie(tmp_.Sub("work/книга.pdf"), ReadFileOrEmpty(sample));
  // The expected text has one argument per line, so the file given here receives the converter's
  // arguments. They show the work folder mounted as /pdf and the data folder mounted as the
  // converter's share folder.
  setenv("QEB_FAKE_ARGS_FILE", tmp_.Sub("args.txt").c_str(), 1);
  process::Result r = Qeb({"книга.pdf"});
  ASSERT_EQ(r.exit_status, 0) << r.output << ErrorLog();
  std::string exp = tmp_.Sub("work/export");
  for (const char* path :
       {"pages/page1.xhtml", "index.xhtml", "scripts/spinArray.js", "scripts/textbase.js",
        "styles/qeb.css", "styles/base.min.css", "images/bg1.png", "icons/cover.jpg", "fonts"}) {
    EXPECT_TRUE(Exists(exp + "/" + path)) << path;
  }
  // 001.page and qeb.css are the names asked of the converter; neither may remain at the top of
  // export, while pages/ and styles/ hold the book.
  EXPECT_FALSE(Exists(exp + "/001.page"));
  EXPECT_FALSE(Exists(exp + "/qeb.css"));
  std::string args = ReadFileOrEmpty(tmp_.Sub("args.txt"));
  std::string want = fmt::format(
      "run\n--rm\n-v\n{}:/pdf\n-v\n{}:/usr/local/share/pdf2htmlEX\nbwits/pdf2htmlex-alpine\n"
      "pdf2htmlEX\n--split-pages\n1\n--page-filename\n%03d.page\n--embed\ncifjO\n--dest-dir\n"
      "/pdf/export\n--bg-format\npng\n--css-filename\nqeb.css\n--hdpi\n200\n--vdpi\n200\n"
      "--debug\n0\n--zoom\n1\n--fallback\n1\nкнига.pdf\nindex.xhtml\n--\n",
      tmp_.Sub("work"), tmp_.Sub("home/qeb3data/qeb35"));
  EXPECT_EQ(args, want);
  // The two scripts load in a real JavaScript engine and hold the book's reading order and text.
  process::PosixRunner runner;
  // global.window is set first, so both scripts can assign to it. The engine prints the reading
  // order, the paths, the sorted page numbers of the text base, and whether every text entry is
  // non-empty and free of newlines and tabs.
  process::Result node = runner.run(
      {"node", "-e",
       "global.window = {}; require(process.argv[1]); require(process.argv[2]); "
       "const w = window; process.stdout.write(JSON.stringify([w.KorvelSpin, w.KorvelPaths, "
       "w.KorvelTextBase.map(r => r.page).sort((a, b) => a - b), "
       "w.KorvelTextBase.every(r => r.content.length > 0 && !/[\\n\\t]/.test(r.content))]));",
       exp + "/scripts/spinArray.js", exp + "/scripts/textbase.js"},
      true);
  ASSERT_FALSE(node.error) << node.error.Message() << node.output;
  // The sample's expected results are index.xhtml then pages 1 to 11, with page numbers 1 to 11 in
  // the text base.
  std::string spin = "[\"index.xhtml\"", paths = "[\"index\"", pages = "[";
  for (int i = 1; i <= 11; ++i) {
    spin += fmt::format(",\"pages/page{}.xhtml\"", i);
    paths += fmt::format(",\"pages/page{}\"", i);
    pages += fmt::format("{}{}", i == 1 ? "" : ",", i);
  }
  EXPECT_EQ(node.output, "[" + spin + "]," + paths + "]," + pages + "],true]");
  std::string log = ReadFileOrEmpty(tmp_.Sub("work/convert.log"));
  EXPECT_NE(log.find(" INFO: Get toc data...\n"), std::string::npos);
  EXPECT_NE(log.find(" INFO: End.\n"), std::string::npos);
  // Index 4 is '/' only when the log line starts with the date stamp, as checked in ArgumentCheck.
  EXPECT_EQ(log[4], '/');
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/convert.debug.log")).find(" DEBUG: "),
            std::string::npos);
}

// Runs qeb35 on `pdf` in the background, its output in `out`; with `file_limit` its files may
// not grow past that many bytes, which fails a write as a full disk does.
pid_t StartQeb(const std::string& pdf, const std::string& out, rlim_t file_limit = 0) {
  // The child points its stdout and stderr at `out` and exits with 127 if that fails, so the
  // parent's WaitFor sees a failure. _exit skips the atexit handlers and stdio buffers copied from
  // the test process.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
      _exit(127);
    }
    // Only the soft limit is lowered. SIGXFSZ is ignored, so a write past the limit fails with
    // "File too large" instead of killing the process; both settings carry through execl.
    if (file_limit > 0) {
      struct rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = file_limit;
      signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execl(QEB35_BIN, QEB35_BIN, pdf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The exit status of `pid`, or 128 + the signal that ended it.
int WaitFor(pid_t pid) {
  int status = 0;
  // waitpid is retried only when a signal interrupts it; any other error leaves status at 0, which
  // reads as exit 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A SIGKILL ends as 128 + SIGKILL, which AfterAKill... expects; a normal exit gives its own
  // status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The process id the fake converter wrote into `path`, once it is there.
pid_t WaitForPid(const std::string& path) {
  // Polls at most 400 times, 50 ms apart, about 20 seconds, and returns -1 if no pid appears. Only
  // a line ending in '\n' counts, so a number still being written is not read half done.
  for (int i = 0; i < 400; ++i) {
    std::string text = ReadFileOrEmpty(path);
    if (!text.empty() && text.back() == '\n') {
      return static_cast<pid_t>(std::stol(text));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// SetUp first makes a complete book from a one-chapter PDF and records its snapshot. Each test
// then runs again in ways that must fail and checks that the snapshot is unchanged. A fatal
// failure in SetUp skips the test body.
class PreviousBook : public QebRun {
 protected:
  void SetUp() override {
    QebRun::SetUp();
    WriteFileOrDie(tmp_.Sub("work/book.pdf"), MinimalPdf(true));
    process::Result first = Qeb({"book.pdf"});
    ASSERT_EQ(first.exit_status, 0) << first.output << ErrorLog();
    book_ = Snapshot();
    ASSERT_NE(book_.find("index.xhtml"), std::string::npos);
  }
  void TearDown() override {
    // These are the fake converter's settings a test may leave set; clearing them keeps one test
    // from leaking into the next.
    for (const char* knob : {"QEB_FAKE_PLANT_LINK", "QEB_FAKE_PID_FILE", "QEB_FAKE_HANG_ON",
                             "QEB_FAKE_IGNORE_TERM", "QEB_FAKE_PAGES"}) {
      unsetenv(knob);
    }
    QebRun::TearDown();
  }
  // Every file of the book with its bytes, and the folders beside it.
  std::string Snapshot() {
    process::PosixRunner runner;
    // `ls -d export*` lists export and any neighbours such as export.previous or export.moved. The
    // md5 of every file, sorted by path, follows. An added folder, a missing file or one changed
    // byte therefore changes the string.
    process::Result r = runner.run({"sh", "-c",
                                    "cd " + tmp_.Sub("work") +
                                        " && ls -d export* && find export -type f "
                                        "| sort | xargs md5sum"},
                                   true);
    return r.output;
  }
  void ExpectThePreviousBook() { EXPECT_EQ(Snapshot(), book_); }

  std::string book_;
};

// The converter writes by path into a folder others may share; whatever link it leaves in
// place of a page, a folder or the book folder itself is refused, and nothing outside changes.
TEST_F(PreviousBook, LinksPlantedByTheConverterAreRefusedAndNothingOutsideIsWritten) {
  // The mode 0600 file outside the book is the target of the planted links. It must still read
  // "secret", and its folder must hold nothing else, after each case.
  WriteFileOrDie(tmp_.Sub("victim/settings"), "secret");
  ASSERT_EQ(chmod(tmp_.Sub("victim/settings").c_str(), 0600), 0);
  std::string exported = tmp_.Sub("work/export");
  struct Case {
    std::string plant;
    std::string message;
  };
  // Each plant is "name=target": a link to target left in export in place of a page, the pages
  // folder or a background image. "." replaces the export folder itself, which the program must
  // report as replaced during the run.
  const Case cases[] = {
      {"001.page=" + tmp_.Sub("victim/settings"),
       exported + "/001.page is a symbolic link, which this program did not make"},
      {"pages=" + tmp_.Sub("victim"),
       exported + "/pages is a symbolic link, which this program did not make"},
      {"bg1.png=" + tmp_.Sub("victim/settings"),
       exported + "/bg1.png is a symbolic link, which this program did not make"},
      {".=" + tmp_.Sub("victim"), "The export folder " + exported + " was replaced during the run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant);
    setenv("QEB_FAKE_PLANT_LINK", c.plant.c_str(), 1);
    process::Result r = Qeb({"book.pdf"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("victim/settings")), "secret");
    std::vector<std::string> names;
    process::PosixRunner runner;
    EXPECT_EQ(runner.run({"ls", tmp_.Sub("victim")}, true).output, "settings\n");
    // The snapshot lists every export* name, so any export.moved left by a case is removed first;
    // rm -rf succeeds when there is none.
    ASSERT_EQ(system(("rm -rf " + exported + ".moved").c_str()), 0);
    ExpectThePreviousBook();
  }
}

TEST_F(PreviousBook, AFullDiskEndsInAFailureAndKeepsThePreviousBook) {
  // Forty pages of text make a search base larger than the limit, every other file fits.
  setenv("QEB_FAKE_PAGES", "40", 1);
  // The soft limit is 48 * 1024 = 49152 bytes. By the comment above, forty pages make only
  // textbase.js exceed it. The write must fail with "File too large", and the output must say the
  // previous book is kept.
  pid_t pid = StartQeb("book.pdf", tmp_.Sub("out.txt"), 48 * 1024);
  EXPECT_EQ(WaitFor(pid), 1);
  std::string out = ReadFileOrEmpty(tmp_.Sub("out.txt"));
  EXPECT_NE(out.find("write " + tmp_.Sub("work/export/scripts/textbase.js") + ": File too large"),
            std::string::npos)
      << out << ErrorLog();
  EXPECT_NE(out.find("The previous book is kept in " + tmp_.Sub("work/export")), std::string::npos);
  ExpectThePreviousBook();
}

TEST_F(PreviousBook, AnInterruptedRunStopsTheConverterAndKeepsThePreviousBook) {
  setenv("QEB_FAKE_HANG_ON", "book", 1);
  // Each signal writes its own pid file, so the second pass cannot read the first pass's pid.
  // WaitForPid returning shows the converter is running before the signal is sent.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::string pid_file = tmp_.Sub("fake.pid." + std::to_string(sig));
    setenv("QEB_FAKE_PID_FILE", pid_file.c_str(), 1);
    pid_t pid = StartQeb("book.pdf", tmp_.Sub("out.txt"));
    pid_t fake = WaitForPid(pid_file);
    ASSERT_GT(fake, 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_EQ(WaitFor(pid), 1);
    // The signal must end the run within 20 seconds, with exit status 1 and a message naming the
    // signal.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    std::string out = ReadFileOrEmpty(tmp_.Sub("out.txt"));
    EXPECT_NE(out.find(sig == SIGINT ? "Stopped by a signal (interrupt)"
                                     : "Stopped by a signal (terminated)"),
              std::string::npos)
        << out;
    EXPECT_NE(kill(fake, 0), 0);  // reaped by qeb35: the converter ended with the run
    ExpectThePreviousBook();
  }
}

TEST_F(PreviousBook, AfterAKillTheLockLastsAsLongAsTheConverterAndTheNextRunRestores) {
  setenv("QEB_FAKE_HANG_ON", "book", 1);
  // The fake also ignores SIGTERM, and SIGKILL cannot be caught, so nothing stops the converter
  // when qeb35 dies. That orphan keeps the book busy for the next run.
  setenv("QEB_FAKE_IGNORE_TERM", "1", 1);
  setenv("QEB_FAKE_PID_FILE", tmp_.Sub("fake.pid").c_str(), 1);
  pid_t pid = StartQeb("book.pdf", tmp_.Sub("out.txt"));
  pid_t fake = WaitForPid(tmp_.Sub("fake.pid"));
  ASSERT_GT(fake, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(WaitFor(pid), 128 + SIGKILL);
  unsetenv("QEB_FAKE_HANG_ON");
  unsetenv("QEB_FAKE_IGNORE_TERM");
  unsetenv("QEB_FAKE_PID_FILE");
  // The converter that outlived its run still holds the book.
  process::Result second = Qeb({"book.pdf"});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.output.find("another conversion of this book is running"), std::string::npos)
      << second.output;
  // The earlier book is set aside in export.previous while the orphan runs, and the second run
  // must not touch it.
  EXPECT_TRUE(Exists(tmp_.Sub("work/export.previous/index.xhtml")));
  ASSERT_EQ(kill(fake, SIGKILL), 0);
  // Once it is gone, the next run puts the previous book back first and says so.
  process::Result third;
  // Killing the converter may not free the book at once, so the run is retried up to 100 times, 50
  // ms apart, while it still reports another conversion.
  for (int i = 0; i < 100; ++i) {
    third = Qeb({"book.pdf"});
    if (third.output.find("another conversion") == std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(third.exit_status, 0) << third.output;
  EXPECT_NE(third.output.find("Restored the previous book " + tmp_.Sub("work/export") +
                              ": the run that put it aside did not finish"),
            std::string::npos)
      << third.output;
  EXPECT_TRUE(Exists(tmp_.Sub("work/export/index.xhtml")));
  // The restore moves export.previous back to export, so no export.previous remains.
  EXPECT_FALSE(Exists(tmp_.Sub("work/export.previous")));
}

}  // namespace

// Tests for the application record, the data folder and the converter runs.

#include "app/convertor.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#include "app/fake_runner.h"
#include "app/files.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

using testing_support::Exists;
using testing_support::ReadFileOrEmpty;
using testing_support::ScopedChdir;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

// Checks how an App is built from a PDF path, where the data folder is looked up, the exact
// argument lists of the main and cover converter runs in container and host form, and how convert,
// Run and createCover behave. ConvertTest moves into a fresh work folder holding book.pdf and
// builds app_ with a World whose runner is runner_, so each converter run is recorded in
// runner_.calls instead of starting a process. Each scripted behaviour writes files, plants links
// or sets the exit status and error. The tests then read convert.log, convert.error.log and
// convert.debug.log in the work folder. Split turns a space-separated command into the expected
// argv, which works because no expected argument holds a space.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) {
    out.push_back(w);
  }
  return out;
}

TEST(New, ExportFolderBesideThePdf) {
  TempDir tmp;
  ASSERT_EQ(mkdir(tmp.Sub("work").c_str(), 0755), 0);
  ScopedChdir cd(tmp.Sub("work"));
  std::unique_ptr<App> a;
  // New returns an Error that is false on success, so ASSERT_FALSE stops the test before a is
  // dereferenced. PathPDF keeps the text as given, while ExportPath is absolute: run from
  // tmp/work, "../b/book.pdf" gives tmp/b/export.
  ASSERT_FALSE(New("../b/book.pdf", true, true, false, &a));
  EXPECT_EQ(a->PathPDF, "../b/book.pdf");
  EXPECT_EQ(a->ExportPath, tmp.Sub("b/export"));
  // The same unique_ptr is handed to New again and the checks read the new record. A bare file
  // name puts the export folder in the current folder, and the flags given here show up as
  // Fallback false and Debug true.
  ASSERT_FALSE(New("book.pdf", false, false, true, &a));
  EXPECT_EQ(a->ExportPath, tmp.Sub("work/export"));
  EXPECT_FALSE(a->Fallback);
  EXPECT_TRUE(a->Debug);
  // Through a link the system opens other/book.pdf, so the book goes beside that one.
  ASSERT_EQ(mkdir(tmp.Sub("other").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp.Sub("other/deep").c_str(), 0755), 0);
  // work/lnk points at other/deep, so the system resolves lnk/.. to tmp/other, not to tmp/work.
  ASSERT_EQ(symlink(tmp.Sub("other/deep").c_str(), tmp.Sub("work/lnk").c_str()), 0);
  ASSERT_FALSE(New("lnk/../book.pdf", true, true, false, &a));
  EXPECT_EQ(a->PathPDF, "lnk/../book.pdf");
  // The expected folder is resolved with realpath because ExportPath here comes from the folder as
  // the system resolves it.
  char real_other[PATH_MAX];
  ASSERT_NE(realpath(tmp.Sub("other").c_str(), real_other), nullptr);
  EXPECT_EQ(a->ExportPath, std::string(real_other) + "/export");
}

// HOME is pointed at an empty temp folder, so the first lookup falls back to the /opt path. Once
// HOME/qeb3data/qeb35 exists, the home path wins, and HOME is set back at the end.
TEST(GetDataPath, HomeFolderFirstThenOpt) {
  TempDir tmp;
  const char* old = std::getenv("HOME");
  std::string saved = old != nullptr ? old : "";
  setenv("HOME", tmp.path().c_str(), 1);
  EXPECT_EQ(getDataPath(), "/opt/qeb3data/qeb35");
  // Only existence is checked: the entry written here is a plain file, and it still counts.
  WriteFileOrDie(tmp.Sub("qeb3data/qeb35"), "any kind of entry counts");
  EXPECT_EQ(getDataPath(), tmp.Sub("qeb3data/qeb35"));
  setenv("HOME", saved.c_str(), 1);
}

TEST(ConverterArgs, MainRunMatchesTheDocumentedCommand) {
  App a;
  a.pathData = "/opt/qeb3data/qeb35";
  // The container form mounts the PDF's folder at /pdf and the data folder at the converter's
  // share folder, and writes into /pdf/export.
  EXPECT_EQ(convertCommand(a, "/home/u/work", "book.pdf").ContainerArgs(),
            Split("run --rm -v /home/u/work:/pdf -v "
                  "/opt/qeb3data/qeb35:/usr/local/share/pdf2htmlEX bwits/pdf2htmlex-alpine "
                  "pdf2htmlEX --split-pages 1 --page-filename %03d.page --embed cifjO "
                  "--dest-dir /pdf/export --bg-format png --css-filename qeb.css --hdpi 200 "
                  "--vdpi 200 --debug 0 --zoom 1 --fallback 1 book.pdf index.xhtml"));
  // Flipping Debug and Fallback changes only two values. In the 32-entry argv, index 24 is --debug
  // and 25 its value, and index 28 is --fallback and 29 its value.
  a.Debug = true;
  a.Fallback = false;
  std::vector<std::string> args = convertCommand(a, "/home/u/work", "book.pdf").ContainerArgs();
  ASSERT_EQ(args.size(), 32u);
  EXPECT_EQ(args[25], "1");
  EXPECT_EQ(args[29], "0");
}

TEST(ConverterArgs, CoverRun) {
  App a;
  a.pathData = "/d";
  a.Fallback = false;
  // Unlike the main run, the cover run adds "-l 1", writes into /pdf/ plus the folder name it is
  // given, and leaves out --debug. It passes "--fallback 1" even though a.Fallback is false.
  EXPECT_EQ(coverCommand(a, "/w", "book.pdf", "cover").ContainerArgs(),
            Split("run --rm -v /w:/pdf -v /d:/usr/local/share/pdf2htmlEX "
                  "bwits/pdf2htmlex-alpine pdf2htmlEX -l 1 --split-pages 1 --page-filename "
                  "%03d.page --embed cifjO --dest-dir /pdf/cover --bg-format png "
                  "--css-filename qeb.css --hdpi 200 --vdpi 200 --zoom 1 --fallback 1 "
                  "book.pdf index.xhtml"));
}

// Our own converter runs on the host: the same options, with the container's paths made the
// host's through the mounts.
TEST(ConverterArgs, HostForm) {
  App a;
  a.pathData = "/d";
  // HostArgs puts the given program first and drops the container part. The relative input
  // "./-x.pdf" is resolved against the host folder mounted at /pdf, giving /w/-x.pdf, and the
  // cover folder becomes /w/cover-2.
  EXPECT_EQ(coverCommand(a, "/w", "./-x.pdf", "cover-2").HostArgs("/usr/bin/qeb35-render"),
            Split("/usr/bin/qeb35-render -l 1 --split-pages 1 --page-filename %03d.page --embed "
                  "cifjO --dest-dir /w/cover-2 --bg-format png --css-filename qeb.css --hdpi 200 "
                  "--vdpi 200 --zoom 1 --fallback 1 /w/-x.pdf index.xhtml"));
  ConverterCommand c;
  // Each option equal to a container mount point, or starting with it plus "/", is rewritten to
  // the host folder. So "/pdf" becomes /home/u and "/data/x/y" becomes /d/x/y, while "/pdfx" and
  // "/other" stay as they are.
  c.mounts = {{"/home/u", "/pdf"}, {"/d", "/data"}};
  c.options = {"--a", "/pdf", "--b", "/data/x/y", "--c", "/pdfx", "--d", "/other"};
  c.input = "sub/book.pdf";
  c.output = "index.xhtml";
  EXPECT_EQ(c.HostArgs("r"), Split("r --a /home/u --b /d/x/y --c /pdfx --d /other "
                                   "/home/u/sub/book.pdf index.xhtml"));
}

TEST(ConverterArgs, PdfNameThatLooksLikeAnOption) {
  // Only the base name is passed, because the converter sees the PDF's folder at /pdf.
  EXPECT_EQ(converterPdfName("../b/book.pdf"), "book.pdf");
  // A name starting with '-' gets "./" so the converter cannot read it as an option, even when the
  // path had a folder before it.
  EXPECT_EQ(converterPdfName("-x.pdf"), "./-x.pdf");
  EXPECT_EQ(converterPdfName("/a/--help.pdf"), "./--help.pdf");
}

TEST(ConverterArgs, EnvironmentChoice) {
  Converter c = Converter::kBuiltin;
  unsetenv("QEB_CONVERTER");
  // With QEB_CONVERTER unset, the result is kDocker even though c started as kBuiltin, so the
  // output is always written on success.
  EXPECT_FALSE(converterFromEnvironment(&c));
  EXPECT_EQ(c, Converter::kDocker);
  setenv("QEB_CONVERTER", "builtin", 1);
  EXPECT_FALSE(converterFromEnvironment(&c));
  EXPECT_EQ(c, Converter::kBuiltin);
  setenv("QEB_CONVERTER", "podman", 1);
  // Any value other than the two listed gives an error that quotes the variable and its value.
  EXPECT_EQ(converterFromEnvironment(&c).Message(),
            "QEB_CONVERTER=podman: unknown converter (use \"docker\" or \"builtin\")");
  unsetenv("QEB_CONVERTER");
}

// Members are destroyed in reverse order. So app_, which holds a pointer to runner_, goes first,
// and the working folder is restored before tmp_ removes the folder tree.
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(tmp_.Sub("work").c_str(), 0755), 0);
    chdir_ = std::make_unique<ScopedChdir>(tmp_.Sub("work"));
    // A bare PDF header is enough, since the fake runner, not this file, decides what the export
    // holds.
    WriteFileOrDie(tmp_.Sub("work/book.pdf"), "%PDF-1.4\n");
    // The third World field sends every process run to runner_. The clock and console are left
    // empty.
    ASSERT_FALSE(New("book.pdf", true, false, false, &app_, World{{}, nullptr, &runner_}));
    // These data folders do not exist unless a test writes them with WriteMinimalDataFolder and
    // points the paths there.
    app_->pathData = tmp_.Sub("data/qeb35");
    app_->pathAssets = tmp_.Sub("data");
  }
  // Returns an empty string when the run never wrote the error log.
  std::string ErrorLog() { return ReadFileOrEmpty(tmp_.Sub("work/convert.error.log")); }

  TempDir tmp_;
  std::unique_ptr<ScopedChdir> chdir_;
  FakeProcessRunner runner_;
  std::unique_ptr<App> app_;
};

TEST_F(ConvertTest, StartFailureKeepsThePreviousBook) {
  WriteFileOrDie(tmp_.Sub("work/export/index.xhtml"), "the previous book");
  // An exit status of -1 together with an error is how the fake reports a converter that never
  // started.
  runner_.behaviour = [](const std::vector<std::string>&, process::Result* r) {
    r->exit_status = -1;
    r->error = Error("exec: \"docker\": executable file not found in $PATH");
  };
  Error err = app_->convert({});
  EXPECT_EQ(err.Message(), "exec: \"docker\": executable file not found in $PATH");
  EXPECT_NE(ErrorLog().find("ERROR: exec: \"docker\": executable file not found in $PATH\n"),
            std::string::npos);
  // Exactly one run is recorded and its output was captured. Index 4 is the work mount because the
  // runner's argv has "docker" in front of "run --rm -v".
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(runner_.calls[0][0], "docker");
  EXPECT_TRUE(runner_.captured[0]);
  EXPECT_EQ(runner_.calls[0][4], tmp_.Sub("work") + ":/pdf");
  // The old export survives, no export.previous folder is left behind, and the info log says where
  // the old book is.
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("work/export/index.xhtml")), "the previous book");
  EXPECT_FALSE(Exists(tmp_.Sub("work/export.previous")));
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/convert.log"))
                .find("INFO: The previous book is kept in " + tmp_.Sub("work/export") + "\n"),
            std::string::npos);
}

// The converter runs with the user's rights over a folder others may share, and a hostile PDF
// may steer it: whatever it leaves in place of a file or of the folder itself is never followed.
TEST_F(ConvertTest, LinksTheConverterLeftAreRefusedAndNothingOutsideIsWritten) {
  WriteFileOrDie(tmp_.Sub("work/export/index.xhtml"), "the previous book");
  WriteFileOrDie(tmp_.Sub("victim/settings"), "secret");
  // The data folder lets the run get past the converter step, so the post-export pass meets the
  // planted link.
  testing_support::WriteMinimalDataFolder(tmp_.path());
  app_->pathData = tmp_.Sub("qeb3data/qeb35");
  app_->pathAssets = tmp_.Sub("qeb3data");
  std::string victim = tmp_.Sub("victim");
  std::string exported = tmp_.Sub("work/export");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string message;
  };
  const Case cases[] = {
      {"a page",
       [&] {
         // The page is a link to the victim file, so writing through it would change settings.
         ASSERT_EQ(symlink((victim + "/settings").c_str(), (exported + "/001.page").c_str()), 0);
       },
       exported + "/001.page is a symbolic link, which this program did not make: refused, "
                  "nothing was written through it"},
      {"a folder the pass fills",
       [&] { ASSERT_EQ(symlink(victim.c_str(), (exported + "/pages").c_str()), 0); },
       exported + "/pages is a symbolic link, which this program did not make: refused, "
                  "nothing was written through it"},
      {"the book folder itself",
       [&] {
         // The real export is moved aside and a link to victim takes its name, so the run must
         // notice the folder was swapped.
         ASSERT_EQ(rename(exported.c_str(), (exported + ".moved").c_str()), 0);
         ASSERT_EQ(symlink(victim.c_str(), exported.c_str()), 0);
       },
       "The export folder " + exported + " was replaced during the run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each behaviour first writes a main file and a page, so the run gets past the
    // missing-main-file check and reaches the plant.
    runner_.behaviour = [&](const std::vector<std::string>&, process::Result*) {
      WriteFileOrDie(exported + "/index.xhtml", "<html></html>");
      WriteFileOrDie(exported + "/002.page", "<div class=\"pf\"></div>");
      c.plant();
    };
    EXPECT_EQ(app_->convert({}).Message(), c.message);
    // For each case the victim keeps its content, and index.xhtml holds the previous book again.
    EXPECT_EQ(ReadFileOrEmpty(victim + "/settings"), "secret");
    EXPECT_EQ(ReadFileOrEmpty(exported + "/index.xhtml"), "the previous book");
    (void)system(("rm -rf " + exported + ".moved").c_str());
  }
}

TEST_F(ConvertTest, MissingMainFileFailsBeforeThePostExportPass) {
  // The converter exits 0 but writes nothing. Its output still goes to the debug log with a DEBUG
  // prefix.
  runner_.behaviour = [](const std::vector<std::string>&, process::Result* r) {
    r->output = "Working: 1/1";
  };
  Error err = app_->convert({});
  EXPECT_EQ(err.Message(), "PDF book.pdf is not exported.");
  EXPECT_NE(ErrorLog().find("ERROR: PDF book.pdf is not exported.\n"), std::string::npos);
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/convert.debug.log")).find("DEBUG: Working: 1/1\n"),
            std::string::npos);
  // The pass that makes export/pages never starts once the main file is missing.
  EXPECT_FALSE(Exists(tmp_.Sub("work/export/pages")));
}

// The function that fails logs it: whichever step a run fails in, its failure reaches the error
// log once, and then the line that says the book was not made.
TEST_F(ConvertTest, EveryFailureIsLoggedOnce) {
  // The data folder is needed for the template case to reach the contents page.
  testing_support::WriteMinimalDataFolder(tmp_.path());
  app_->pathData = tmp_.Sub("qeb3data/qeb35");
  app_->pathAssets = tmp_.Sub("qeb3data");
  std::string exported = tmp_.Sub("work/export");
  // A main file plus one page is the least that carries a run past the converter step.
  auto book = [&] {
    WriteFileOrDie(exported + "/index.xhtml", "<html></html>");
    WriteFileOrDie(exported + "/001.page", "<div class=\"pf\"></div>");
  };
  struct Case {
    const char* what;
    std::function<void(process::Result*)> converter;
    std::function<void()> before;
    std::string failure;  ///< what the one failure line holds
  };
  const Case cases[] = {
      {"the converter does not start",
       [](process::Result* r) {
         r->exit_status = -1;
         r->error = Error("exec: \"docker\": executable file not found in $PATH");
       },
       [] {}, "exec: \"docker\": executable file not found in $PATH"},
      {"the converter leaves no main file", [](process::Result*) {}, [] {},
       "PDF book.pdf is not exported."},
      {"the converter leaves a link",
       [&](process::Result*) {
         book();
         // Only the start of the refusal message is matched as the failure.
         ASSERT_EQ(symlink("/etc/passwd", (exported + "/002.page").c_str()), 0);
       },
       [] {}, exported + "/002.page is a symbolic link"},
      {"the contents page's template is broken", [&](process::Result*) { book(); },
       [&] { WriteFileOrDie(tmp_.Sub("qeb3data/qeb35/toc.tpl"), "<html>{{ .Content </html>"); },
       "template: toc.tpl:"},
  };
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    // Searching again one past each hit counts every occurrence, including overlapping ones.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++n;
    }
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The broken template stays in place afterwards, which leaves the other cases untouched only
    // because this case is last.
    c.before();
    runner_.behaviour = [&](const std::vector<std::string>&, process::Result* r) {
      c.converter(r);
    };
    // The error log is removed before each case so the counts cover one run. ENOENT is accepted
    // because the first case starts without the file.
    ASSERT_EQ(unlink(tmp_.Sub("work/convert.error.log").c_str()) == 0 || errno == ENOENT, true);
    EXPECT_TRUE(app_->convert({}));
    std::string log = ErrorLog();
    EXPECT_EQ(count(log, c.failure), 1u) << log;
    // In the missing-main-file case the failure and this closing line are the same text, so a
    // count of one shows it is not written twice.
    EXPECT_EQ(count(log, "ERROR: PDF book.pdf is not exported.\n"), 1u) << log;
  }
}

TEST_F(ConvertTest, FolderWithAColonIsRefusedBeforeAnythingIsRemoved) {
  // A folder whose path holds ':' cannot be named in a mount argument. The run must refuse it
  // before starting the converter or clearing export.
  ASSERT_EQ(mkdir(tmp_.Sub("a:b").c_str(), 0755), 0);
  WriteFileOrDie(tmp_.Sub("a:b/export/keep.txt"), "keep");
  WriteFileOrDie(tmp_.Sub("a:b/book.pdf"), "%PDF-1.4\n");
  ASSERT_FALSE(
      New(tmp_.Sub("a:b/book.pdf"), true, false, false, &app_, World{{}, nullptr, &runner_}));
  app_->pathData = tmp_.Sub("data/qeb35");
  Error err = app_->convert({});
  EXPECT_EQ(err.Message(), "Folder " + tmp_.Sub("a:b") +
                               " cannot be mounted into the container: its path holds ':'");
  EXPECT_NE(ErrorLog().find(err.Message()), std::string::npos);
  // No run is recorded and keep.txt survives, so the check comes before the old export is removed.
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(Exists(tmp_.Sub("a:b/export/keep.txt")));
}

TEST_F(ConvertTest, ExportFolderThatIsALinkOrHoldsThePdfIsRefusedBeforeAnythingIsRemoved) {
  WriteFileOrDie(tmp_.Sub("victim/sub/keep.txt"), "keep");
  WriteFileOrDie(tmp_.Sub("book-dir/export/book.pdf"), "%PDF-1.4\n");
  // linked.pdf is a relative link to export/book.pdf. The export folder is made beside the link,
  // so the PDF the system opens lies inside the folder a run would clear.
  ASSERT_EQ(symlink("export/book.pdf", tmp_.Sub("book-dir/linked.pdf").c_str()), 0);
  struct Case {
    std::function<void()> prepare;
    std::string pdf;
    std::string message;
    std::string kept;
  };
  const Case cases[] = {
      {[&] { ASSERT_EQ(symlink(tmp_.Sub("victim").c_str(), tmp_.Sub("work/export").c_str()), 0); },
       "book.pdf",
       "The export folder " + tmp_.Sub("work/export") +
           " is a symbolic link: refused, nothing was removed",
       tmp_.Sub("victim/sub/keep.txt")},
      {[] {}, tmp_.Sub("book-dir/linked.pdf"),
       "The PDF " + tmp_.Sub("book-dir/export/book.pdf") + " lies inside the export folder " +
           tmp_.Sub("book-dir/export") + ": refused, nothing was removed",
       tmp_.Sub("book-dir/export/book.pdf")},
      {[&] {
         // The cases run in order: this one removes the export link that the first case left, then
         // puts a plain file there.
         ASSERT_EQ(unlink(tmp_.Sub("work/export").c_str()), 0);
         WriteFileOrDie(tmp_.Sub("work/export"), "a file");
       },
       "book.pdf",
       "The export folder " + tmp_.Sub("work/export") +
           " is not a folder: refused, nothing was removed",
       tmp_.Sub("work/export")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    c.prepare();
    // Each case builds a new App, so the refusal is decided from that case's own paths.
    ASSERT_FALSE(New(c.pdf, true, false, false, &app_, World{{}, nullptr, &runner_}));
    Error err = app_->convert({});
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_NE(ErrorLog().find(c.message), std::string::npos);
    // The fixture's runner is shared by all cases, so an empty list shows that no case ever
    // started the converter.
    EXPECT_TRUE(runner_.calls.empty());
    EXPECT_TRUE(Exists(c.kept));
  }
}

TEST_F(ConvertTest, SecondRunOnTheSameBookFailsAtOnceAndALockOfAnEndedRunDoesNotBlock) {
  std::unique_ptr<App> second;
  ASSERT_FALSE(New("book.pdf", true, false, false, &second, World{{}, nullptr, &runner_}));
  Error second_err;
  // The second run starts while the first one's converter is running.
  runner_.behaviour = [&](const std::vector<std::string>&, process::Result* r) {
    second_err = second->convert({});
    r->exit_status = 1;
    r->error = Error("exit status 1");
  };
  EXPECT_EQ(app_->convert({}).Message(), "exit status 1");
  // The second run fails at once and logs why.
  EXPECT_EQ(second_err.Message(), "another conversion of this book is running");
  EXPECT_NE(ErrorLog().find("ERROR: another conversion of this book is running\n"),
            std::string::npos);
  // One call means the second run never reached its converter.
  EXPECT_EQ(runner_.calls.size(), 1u);
  // The lock file stays on disk after both runs, so the file merely existing is not what blocks a
  // run.
  EXPECT_TRUE(Exists(tmp_.Sub("work/export.lock")));

  app_.reset();  // the first run ends: its lock goes with it
  // With no behaviour the fake exits 0 with no output. The third run then gets past the lock and
  // fails only on the missing main file.
  runner_.behaviour = nullptr;
  std::unique_ptr<App> third;
  ASSERT_FALSE(New("book.pdf", true, false, false, &third, World{{}, nullptr, &runner_}));
  EXPECT_EQ(third->convert({}).Message(), "PDF book.pdf is not exported.");
}

TEST_F(ConvertTest, ConverterFailureLogsTheLastLinesOfItsOutputAndReturnsThemEscaped) {
  std::string output;
  for (int i = 1; i <= 30; ++i) {
    output += "line " + std::to_string(i) + "\n";
  }
  // The final line holds an ESC byte, to check that control characters are escaped in both the
  // message and the log.
  output += "Error: page 3 is \x1b[31mbroken\n";
  runner_.behaviour = [&](const std::vector<std::string>&, process::Result* r) {
    r->output = output;
    r->exit_status = 1;
    r->error = Error("exit status 1");
  };
  // The terminal gets the last lines too, bounded, with the control characters shown.
  EXPECT_EQ(app_->convert({}).Message(),
            "exit status 1\nConverter output:\nline 27\nline 28\nline 29\nline 30\n"
            "Error: page 3 is \\x1b[31mbroken");
  std::string log = ErrorLog();
  EXPECT_NE(log.find("ERROR: exit status 1\n"), std::string::npos);
  EXPECT_NE(log.find("ERROR: Converter output:\nline 12\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("line 11\n"), std::string::npos);
  EXPECT_NE(log.find("line 30\nError: page 3 is \\x1b[31mbroken\n"), std::string::npos);
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("work/convert.debug.log")).find("line 1\n"),
            std::string::npos);
}

TEST_F(ConvertTest, OutOfMemoryIsLoggedWithItsStepAndReturned) {
  // A parseable one-page PDF with a one-entry outline.
  WriteFileOrDie(tmp_.Sub("work/book.pdf"),
                 testing_pdf::PdfBuilder()
                     .Obj(1, "<</Type /Catalog /Pages 2 0 R /Outlines 3 0 R>>")
                     .Obj(2, "<</Type /Pages /Kids [5 0 R] /Count 1>>")
                     .Obj(3, "<</Type /Outlines /First 4 0 R /Last 4 0 R>>")
                     .Obj(4, "<</Title (One) /Parent 3 0 R /Dest [5 0 R /Fit]>>")
                     .Obj(5, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 100 100]>>")
                     .Build("/Root 1 0 R"));
  runner_.behaviour = [](const std::vector<std::string>&, process::Result*) {
    // The fake throws bad_alloc from inside the converter run.
    throw std::bad_alloc();
  };
  Error err;
  // Run catches the failure into err and returns the run's collected log text. The message names
  // the step the run had reached.
  std::string logs = app_->Run(&err);
  EXPECT_EQ(err.Message(), "out of memory at the step \"Start convert...\": stopped");
  EXPECT_NE(ErrorLog().find("ERROR: out of memory at the step \"Start convert...\": stopped\n"),
            std::string::npos)
      << ErrorLog();
  // Run returns the run's whole log, the failure once among it.
  EXPECT_EQ(logs.find(" ERROR: out of memory"), logs.rfind(" ERROR: out of memory")) << logs;
  EXPECT_NE(logs.find(" ERROR: PDF book.pdf is not exported.\n"), std::string::npos) << logs;
}

TEST_F(ConvertTest, TheBuiltinConvertersWarningsReachTheErrorLog) {
  app_->converter = Converter::kBuiltin;
  app_->builtinConverter = "/usr/lib/qeb35-render";
  // The builtin converter exits 0 here; only its output differs.
  runner_.behaviour = [](const std::vector<std::string>&, process::Result* r) {
    r->output =
        "Working: 1/2\nWarning: page 2 is drawn blank: its graphics states nest over 20000 "
        "deep\x1b[2J\nWorking: 2/2\n";
  };
  (void)app_->convert({});
  std::string log = ErrorLog();
  // A warning line from the builtin converter reaches the error log with its control bytes
  // escaped.
  EXPECT_NE(log.find("ERROR: Warning: page 2 is drawn blank: its graphics states nest over "
                     "20000 deep\\x1b[2J\n"),
            std::string::npos)
      << log;
  // Progress lines ("Working") are kept out of the error log.
  EXPECT_EQ(log.find("Working"), std::string::npos) << log;
}

TEST_F(ConvertTest, WithoutADockerEngineTheLogNamesTheBuiltinConverter) {
  struct Case {
    const char* what;
    std::string output;
    Error error;
    bool told;
  };
  const Case cases[] = {
      {"no client", "", Error("exec: \"docker\": executable file not found in $PATH"), true},
      {"no engine",
       "docker: Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the "
       "docker daemon running?\n",
       Error("exit status 125"), true},
      {"newer client", "failed to connect to the docker API at unix:///var/run/docker.sock\n",
       Error("exit status 1"), true},
      {"the converter failed", "Error: Cannot read the file /pdf/book.pdf\n",
       Error("exit status 1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runner_.behaviour = [&](const std::vector<std::string>&, process::Result* r) {
      r->output = c.output;
      r->exit_status = 1;
      // A fresh Error is built from the message, because the behaviour fills the result on every
      // run.
      r->error = Error(c.error.Message());
    };
    // The error log grows across cases, so only the part written by this run is inspected.
    std::string before = ErrorLog();
    // The expected message is the error, then the heading, then the output without its final
    // newline. This holds because each output here is a single line.
    EXPECT_EQ(app_->convert({}).Message(),
              c.error.Message() + (c.output.empty() ? ""
                                                    : "\nConverter output:\n" +
                                                          c.output.substr(0, c.output.size() - 1)));
    std::string log = ErrorLog().substr(before.size());
    // The hint appears only when docker itself is missing or cannot reach its engine, not when the
    // converter ran and failed.
    EXPECT_EQ(log.find(std::string(kNoDockerMessage)) != std::string::npos, c.told) << log;
  }
  // The hint names the setting that switches to the builtin converter.
  EXPECT_NE(std::string(kNoDockerMessage).find("QEB_CONVERTER=builtin"), std::string::npos);
}

TEST(OutputTail, LastLinesWithinTheBound) {
  struct Case {
    std::string output;
    std::string tail;
  };
  std::string long_line(5000, 'x');
  // Trailing empty lines are dropped. The long case is cut to 4096 characters: the last 4092 x's,
  // then "\n" and "end", so the first line "a" falls out.
  const Case cases[] = {
      {"", ""},
      {"one\ntwo\n\n", "one\ntwo"},
      {"a\n" + long_line + "\nend", long_line.substr(5000 - 4092) + "\nend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.substr(0, 20));
    EXPECT_EQ(outputTail(c.output), c.tail);
  }
}

TEST_F(ConvertTest, BuiltinConverterGetsHostPaths) {
  // With the builtin converter the host form is used and no container mounts apply.
  app_->converter = Converter::kBuiltin;
  app_->builtinConverter = "/usr/lib/qeb35-render";
  runner_.behaviour = [](const std::vector<std::string>&, process::Result* r) {
    r->error = Error("exit status 2");
    r->exit_status = 2;
  };
  EXPECT_EQ(app_->convert({}).Message(), "exit status 2");
  ASSERT_EQ(runner_.calls.size(), 1u);
  std::vector<std::string> argv = runner_.calls[0];
  // The 32 container entries lose their first 8 ("run" through the converter name) and gain the
  // program path, giving 25.
  ASSERT_EQ(argv.size(), 25u);
  EXPECT_EQ(argv[0], "/usr/lib/qeb35-render");
  EXPECT_EQ(argv[1], "--split-pages");
  EXPECT_EQ(argv[7], "--dest-dir");
  // The destination and the input become host paths under the work folder.
  EXPECT_EQ(argv[8], tmp_.Sub("work/export"));
  EXPECT_EQ(argv[23], tmp_.Sub("work/book.pdf"));
  EXPECT_EQ(argv[24], "index.xhtml");
}

TEST_F(ConvertTest, CoverWithFallbackCopiesTheFirstBackground) {
  // The bytes are copied as they are into cover.jpg, with no conversion and no converter run.
  WriteFileOrDie(tmp_.Sub("work/export/images/bg1.png"), "\x89PNG bytes");
  ASSERT_EQ(mkdir(tmp_.Sub("work/export/icons").c_str(), 0755), 0);
  EXPECT_FALSE(app_->createCover());
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("work/export/icons/cover.jpg")), "\x89PNG bytes");
  EXPECT_TRUE(runner_.calls.empty());
  // Without a background image there is simply no cover.
  ASSERT_EQ(unlink(tmp_.Sub("work/export/icons/cover.jpg").c_str()), 0);
  ASSERT_EQ(unlink(tmp_.Sub("work/export/images/bg1.png").c_str()), 0);
  // Without a background image, createCover still reports no error and writes no cover.
  EXPECT_FALSE(app_->createCover());
  EXPECT_FALSE(Exists(tmp_.Sub("work/export/icons/cover.jpg")));
}

TEST_F(ConvertTest, CoverWithoutFallbackRunsItsOwnConversionInAFreeFolder) {
  app_->Fallback = false;
  // A "cover" folder already exists, so the run must pick another free name, here cover-2.
  WriteFileOrDie(tmp_.Sub("work/cover/mine.txt"), "the user's own folder");
  ASSERT_EQ(mkdir(tmp_.Sub("work/export").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp_.Sub("work/export/icons").c_str(), 0755), 0);
  std::string work = tmp_.Sub("work");
  runner_.behaviour = [work](const std::vector<std::string>& argv, process::Result*) {
    // argv[18] is "/pdf/cover-2". Dropping "/pdf/" gives the folder name, where the fake writes
    // the page background.
    WriteFileOrDie(work + "/" + argv[18].substr(5) + "/bg1.png", "cover image");
  };
  EXPECT_FALSE(app_->createCover());
  ASSERT_EQ(runner_.calls.size(), 1u);
  // The cover run's output is not captured, and index 30 holds the value after --fallback.
  EXPECT_FALSE(runner_.captured[0]);
  EXPECT_EQ(runner_.calls[0][9], "-l");
  EXPECT_EQ(runner_.calls[0][18], "/pdf/cover-2");
  EXPECT_EQ(runner_.calls[0][30], "1");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("work/export/icons/cover.jpg")), "cover image");
  // After success the cover-2 work folder is removed and the user's own cover folder is left as it
  // was.
  EXPECT_FALSE(Exists(tmp_.Sub("work/cover-2")));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("work/cover/mine.txt")), "the user's own folder");
}

TEST_F(ConvertTest, FailedCoverRunKeepsItsWorkFolder) {
  app_->Fallback = false;
  runner_.behaviour = [](const std::vector<std::string>&, process::Result* r) {
    r->exit_status = 1;
    r->error = Error("exit status 1");
  };
  EXPECT_EQ(app_->createCover().Message(), "exit status 1");
  // With no "cover" folder present, that name is free and used. After the failure the folder is
  // left in place.
  EXPECT_TRUE(Exists(tmp_.Sub("work/cover")));
}

}  // namespace
}  // namespace app

// Tests of the EPUB packaging (epub/epub).

#include "epub/epub.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "book/layout.h"
#include "book/reading_order.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace epub {
namespace {

using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

// A PDF of four pages with a nested outline (an entry titled with blanks whose child is lifted, an
// entry without a destination) and printed labels: i, ii, then 1, 2.
std::string bookPdf() {
  // Labels: page index 0 starts lower-case roman and index 2 restarts decimal, so pages read i,
  // ii, 1, 2. Objects 3 to 6 are pages 1 to 4, and the outline's destinations name objects 5 and
  // 6, pages 3 and 4.
  testing_pdf::PdfBuilder b;
  b.Obj(1,
        "<</Type /Catalog /Pages 2 0 R /Outlines 20 0 R "
        "/PageLabels <</Nums [0 <</S /r>> 2 <</S /D>>]>>>>");
  b.Obj(2, "<</Type /Pages /Count 4 /Kids [3 0 R 4 0 R 5 0 R 6 0 R]>>");
  for (int i = 3; i <= 6; i++)
    b.Obj(i, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 420 595]>>");
  b.Obj(20, "<</First 21 0 R>>");
  b.Obj(21, "<</Title (Chapter 1) /Dest [5 0 R /Fit] /First 22 0 R /Next 24 0 R>>");
  // The title holds <, &, > and double quotes, which the nav must write as entities.
  b.Obj(22, "<</Title (1.1 <&> \"quoted\") /Dest [5 0 R /Fit] /Next 23 0 R>>");
  // /missing names no destination anywhere, and PackagesTheBook expects this entry to be absent
  // from the nav.
  b.Obj(23, "<</Title (Nowhere) /Dest /missing>>");
  b.Obj(24, "<</Title ( \t ) /First 25 0 R>>");  // a title of blanks: its child takes its place
  // \001 puts byte 0x01 between "Chapter" and " 2"; the nav must show "Chapter 2".
  b.Obj(25, "<</Title (Chapter\\001 2) /Dest [6 0 R /Fit]>>");
  b.Obj(30, "<</Title <FEFF0423044704350431043D0438043A>>>");  // Учебник
  return b.Build("/Root 1 0 R /Info 30 0 R");
}

std::string pageDoc(int num, const std::string& inner) {
  // {0} is the page number in the title, the page frame id and the background name; {1} is put
  // inside the page frame. The header, the script and the 420 x 595 size are what the EPUB must
  // drop or turn into a viewport.
  return fmt::format(
      "<!DOCTYPE html><html><head><title>Page {0}</title><script src=\"x.js\"></script></head>"
      "<body><header>toolbar</header><div id=\"page-container\">"
      "<div id=\"pf{0}\" class=\"pf w0 h0\" data-width=\"420\" data-height=\"595\">"
      "<div class=\"pc\"><img class=\"bi\" alt=\"\" src=\"../images/bg{0}.png\"/>"
      "<div class=\"t\">Text {0}</div>{1}</div></div></div></body></html>",
      num, inner);
}

// The book folder as qeb35 leaves it, for pages 1 to `pages`; the reading order by qeb35's own
// writer, so that the two programs cannot drift apart.
void writeBook(const std::string& dir, int pages) {
  // PageDocumentName and ReadingOrderScript write the reading order, so a change to either is seen
  // here too.
  std::vector<book::ReadingEntry> order;
  for (int i = 1; i <= pages; i++) {
    order.push_back({book::PageDocumentName(i), ""});
    WriteFileOrDie(fmt::format("{}/export/pages/page{}.xhtml", dir, i), pageDoc(i, ""));
    WriteFileOrDie(fmt::format("{}/export/images/bg{}.png", dir, i), "\x89PNG");
  }
  WriteFileOrDie(dir + "/export/scripts/spinArray.js", book::ReadingOrderScript(order));
  // The stylesheet names f1.woff relative to styles/ and holds a data URL; both must survive
  // packaging.
  WriteFileOrDie(dir + "/export/styles/qeb.css",
                 "@font-face{font-family:f1;src:url('f1.woff')format(\"woff\");}"
                 ".x{background:url(data:image/png;base64,AAAA)}");
  WriteFileOrDie(dir + "/export/styles/f1.woff", "wOFF");
  // The cover named .jpg holds PNG signature bytes; PackagesTheBook expects the package to list it
  // as cover.png of type image/png.
  WriteFileOrDie(dir + "/export/icons/cover.jpg", "\x89PNG");
  WriteFileOrDie(dir + "/export/index.xhtml", "<html></html>");
  WriteFileOrDie(dir + "/book.pdf", bookPdf());
}

// Every entry of the archive in order: name -> (stored uncompressed, content).
struct Entry {
  // Entry name inside the archive, whether it was stored without compression, and its uncompressed
  // bytes.
  std::string name;
  bool stored;
  std::string data;
};
// Reads every entry in archive order, so position 0 is the first entry written. If the archive
// cannot be opened, a non-fatal failure is recorded and the list is empty.
std::vector<Entry> readZip(const std::string& path) {
  std::vector<Entry> entries;
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the uncompressed size, so the buffer holds the whole content.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    entries.push_back({st.name, st.comp_method == ZIP_CM_STORE, data});
  }
  zip_close(z);
  return entries;
}

// Returns the first entry with that name; a missing one is a non-fatal failure, returning "" so
// the caller's checks fail on their own.
std::string entry(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries) {
    if (e.name == name)
      return e.data;
  }
  ADD_FAILURE() << "no entry " << name;
  return "";
}

// Names in a folder, "." and ".." left out, sorted so that the lists compare with fixed vectors;
// empty if the folder cannot be opened.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..")
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MakeEpub, PackagesTheBook) {
  TempDir tmp;
  writeBook(tmp.path(), 4);
  std::string page2_before = ReadFileOrEmpty(tmp.Sub("export/pages/page2.xhtml"));
  // The fixed second argument makes the package's dcterms:modified value the same on every run.
  ASSERT_FALSE(MakeEpub(tmp.Sub("book.pdf"), 1700000000));

  std::vector<Entry> zip = readZip(tmp.Sub("book.epub"));
  ASSERT_FALSE(zip.empty());
  // mimetype must be the first entry, stored without compression; every later entry is checked to
  // be compressed.
  EXPECT_EQ(zip[0].name, "mimetype");
  EXPECT_TRUE(zip[0].stored);
  EXPECT_EQ(zip[0].data, "application/epub+zip");
  for (size_t i = 1; i < zip.size(); i++)
    EXPECT_FALSE(zip[i].stored) << zip[i].name;

  std::string opf = entry(zip, "EPUB/package.opf");
  for (const char* want : {
           "<dc:title>Учебник</dc:title>",
           "<dc:language>ru</dc:language>",
           "<meta property=\"dcterms:modified\">2023-11-14T22:13:20Z</meta>",
           "<meta property=\"rendition:layout\">pre-paginated</meta>",
           "<meta property=\"rendition:spread\">auto</meta>",
           "<meta property=\"schema:accessibilityFeature\">pageNavigation</meta>",
           "<meta property=\"schema:accessibilityHazard\">none</meta>",
           "href=\"cover.png\" media-type=\"image/png\" properties=\"cover-image\"",
           "href=\"styles/f1.woff\" media-type=\"font/woff\"",
           "<spine page-progression-direction=\"ltr\">\n<itemref idref=\"page1\"/>\n"
           "<itemref idref=\"page2\"/>\n<itemref idref=\"page3\"/>\n<itemref idref=\"page4\"/>\n",
       }) {
    EXPECT_NE(opf.find(want), std::string::npos) << want << "\n" << opf;
  }
  // The same PDF gives the same identifier, a different one another.
  std::string id = opf.substr(opf.find("urn:uuid:"), 45);
  EXPECT_EQ(id.size(), 45u);
  ASSERT_FALSE(MakeEpub(tmp.Sub("book.pdf"), 1700000000));
  EXPECT_NE(entry(readZip(tmp.Sub("book.epub")), "EPUB/package.opf").find(id), std::string::npos);

  std::string nav = entry(zip, "EPUB/nav.xhtml");
  // Chapter 1 keeps its child 1.1 with escaped text, the entry with the missing destination is
  // gone, and the blank-titled entry is replaced by its child on page 4.
  EXPECT_NE(nav.find("<ol>\n<li><a href=\"pages/page3.xhtml\">Chapter 1</a>\n<ol>\n"
                     "<li><a href=\"pages/page3.xhtml\">1.1 &lt;&amp;&gt; &#34;quoted&#34;</a>"
                     "</li>\n</ol>\n</li>\n<li><a href=\"pages/page4.xhtml\">Chapter 2</a></li>\n"
                     "</ol>\n</nav>"),
            std::string::npos)
      << nav;
  // The page list follows the labels: i, ii, 1, 2.
  EXPECT_NE(nav.find("<li><a href=\"pages/page1.xhtml\">i</a></li>\n"
                     "<li><a href=\"pages/page2.xhtml\">ii</a></li>\n"
                     "<li><a href=\"pages/page3.xhtml\">1</a></li>\n"
                     "<li><a href=\"pages/page4.xhtml\">2</a></li>\n"),
            std::string::npos)
      << nav;
  // The bodymatter landmark points to page3, the page labeled 1 and the target of Chapter 1.
  EXPECT_NE(nav.find("epub:type=\"bodymatter\" href=\"pages/page3.xhtml\""), std::string::npos);

  std::string page = entry(zip, "EPUB/pages/page2.xhtml");
  // The viewport comes from data-width and data-height; the script and the header with its toolbar
  // text are removed.
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=420, height=595\"/>"),
            std::string::npos);
  EXPECT_NE(page.find("<img class=\"bi\" alt=\"\" src=\"../images/bg2.png\"/>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("toolbar"), std::string::npos);
  EXPECT_EQ(entry(zip, "EPUB/images/bg2.png"), "\x89PNG");

  // The book folder is only read; nothing is left beside the book but the book.
  EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("export/pages/page2.xhtml")), page2_before);
  EXPECT_EQ(listDir(tmp.path()), (std::vector<std::string>{"book.epub", "book.pdf", "export"}));
}

TEST(MakeEpub, TitleAndLanguageOfTheBook) {
  const std::string ukrainian =
      "Ця книжка розповідає, як набирати тексти українською мовою. Її автори пояснюють, що "
      "кожен розділ має свою назву.";
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description><dc:title><rdf:Alt>"
      "<rdf:li xml:lang=\"x-default\">Фізика &amp; хімія</rdf:li></rdf:Alt></dc:title>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  struct Case {
    const char* name;
    std::string catalog;  // entries added to the catalog
    std::string info;     // the document information dictionary
    std::string text;     // the words of every page
    const char* title;
    const char* lang;
  };
  // The PDF's own /Lang and Info title come first. A blank Info title gives way to the XMP title,
  // whose &amp; stays escaped, and the language is judged from the Ukrainian text. With no
  // metadata and one word of text, the title comes from the first non-blank outline entry and the
  // language is ru.
  const Case cases[] = {
      {"the PDF's own", "/Lang (be-BY) /Metadata 40 0 R", "<</Title (Book)>>", ukrainian, "Book",
       "be-BY"},
      {"XMP title, language from the text", "/Metadata 40 0 R", "<</Title ( )>>", ukrainian,
       "Фізика &amp; хімія", "uk"},
      {"first outline entry, too little text to tell", "", "<<>>", "Текст", "Chapter 1", "ru"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeBook(tmp.path(), 2);
    for (int i = 1; i <= 2; i++) {
      WriteFileOrDie(fmt::format("{}/export/pages/page{}.xhtml", tmp.path(), i),
                     pageDoc(i, "<div class=\"t\">" + c.text + "</div>"));
    }
    testing_pdf::PdfBuilder b;
    b.Obj(1, "<</Type /Catalog /Pages 2 0 R /Outlines 20 0 R " + c.catalog + ">>");
    b.Obj(2, "<</Type /Pages /Count 2 /Kids [3 0 R 4 0 R]>>");
    for (int i = 3; i <= 4; i++)
      b.Obj(i, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 420 595]>>");
    b.Obj(20, "<</First 21 0 R>>");
    b.Obj(21, "<</Title ( ) /Next 22 0 R>>");
    b.Obj(22, "<</Title (Chapter 1) /Dest [3 0 R /Fit]>>");
    b.Obj(30, c.info);
    // The metadata stream is written in every case, but only the first two catalogs name object
    // 40.
    b.Stream(40, "/Type /Metadata /Subtype /XML", xmp);
    WriteFileOrDie(tmp.Sub("book.pdf"), b.Build("/Root 1 0 R /Info 30 0 R"));
    ASSERT_FALSE(MakeEpub(tmp.Sub("book.pdf"), 1700000000));
    std::vector<Entry> zip = readZip(tmp.Sub("book.epub"));
    std::string opf = entry(zip, "EPUB/package.opf");
    EXPECT_NE(opf.find(fmt::format("<dc:title>{}</dc:title>", c.title)), std::string::npos) << opf;
    EXPECT_NE(opf.find(fmt::format("<dc:language>{}</dc:language>", c.lang)), std::string::npos)
        << opf;
    // The chosen language must appear as xml:lang in the package and as lang and xml:lang on the
    // pages.
    EXPECT_NE(opf.find(fmt::format("xml:lang=\"{}\"", c.lang)), std::string::npos) << opf;
    EXPECT_NE(entry(zip, "EPUB/pages/page2.xhtml")
                  .find(fmt::format("lang=\"{0}\" xml:lang=\"{0}\"", c.lang)),
              std::string::npos);
  }
}

TEST(MakeEpub, RefusesAMissingOrIncompleteFolder) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& dir);
    const char* message;
  };
  // Each case spoils one part of a complete two-page book. MakeEpub must fail with a message
  // naming that part and, where given, the page or stylesheet that needs it.
  const Case cases[] = {
      {"no folder", [](const std::string& d) { std::filesystem::remove_all(d + "/export"); },
       "/export not found: make the book with qeb35 "},
      {"no reading order",
       [](const std::string& d) { std::remove((d + "/export/scripts/spinArray.js").c_str()); },
       "/export is incomplete: scripts/spinArray.js is missing; make the book again with qeb35 "},
      {"a page missing",
       [](const std::string& d) { std::remove((d + "/export/pages/page2.xhtml").c_str()); },
       "/export is incomplete: pages/page2.xhtml is missing"},
      {"an image missing",
       [](const std::string& d) { std::remove((d + "/export/images/bg1.png").c_str()); },
       "/export is incomplete: images/bg1.png is missing (an image of page 1)"},
      {"a font missing",
       [](const std::string& d) { std::remove((d + "/export/styles/f1.woff").c_str()); },
       "/export is incomplete: styles/f1.woff is missing (named by styles/qeb.css)"},
      {"a page without its frame",
       [](const std::string& d) { WriteFileOrDie(d + "/export/pages/page1.xhtml", "<p>x</p>"); },
       "/export is incomplete: pages/page1.xhtml has no page"},
      {"an empty reading order",
       [](const std::string& d) {
         WriteFileOrDie(d + "/export/scripts/spinArray.js", "window.KorvelSpin=[\"index.xhtml\"]");
       },
       "/export is incomplete: it has no pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeBook(tmp.path(), 2);
    WriteFileOrDie(tmp.Sub("book.epub"), "the old book");
    c.spoil(tmp.path());
    Error err = MakeEpub(tmp.Sub("book.pdf"), 0);
    EXPECT_NE(err.Message().find(c.message), std::string::npos) << err.Message();
    // The old book stays as it was, and no temporary file is left.
    EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("book.epub")), "the old book");
    std::vector<std::string> names = listDir(tmp.path());
    // Sorted, the names are book.epub, book.pdf and export; only the "no folder" case has two. Any
    // temporary file left behind would add a name.
    EXPECT_EQ(names.size(), names.back() == "export" ? 3u : 2u);
  }
}

TEST(MakeEpub, RefusesTheBookOfARunThatDidNotFinish) {
  TempDir tmp;
  writeBook(tmp.path(), 1);
  // An export.previous beside export marks a run that did not finish, as in the end-to-end kill
  // test; no EPUB is made.
  WriteFileOrDie(tmp.Sub("export.previous/index.xhtml"), "the book before the run");
  EXPECT_NE(MakeEpub(tmp.Sub("book.pdf"), 0)
                .Message()
                .find("/export is incomplete: a run that remade it did not finish"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tmp.Sub("book.epub")));
}

// A full disk fails the container's writes; a file size limit does the same without one.
TEST(MakeEpub, AFailedWriteLeavesTheOldEpubAndNoPart) {
  TempDir tmp;
  writeBook(tmp.path(), 2);
  std::string noise = "\x89PNG";  // bytes that do not compress, so the container outgrows the limit
  // Each step of this linear congruential sequence contributes its top byte, giving 200000 bytes
  // that do not compress, so the archive outgrows the 16384-byte limit.
  for (uint32_t x = 1; noise.size() < 200000;) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  WriteFileOrDie(tmp.Sub("export/images/bg1.png"), noise);
  WriteFileOrDie(tmp.Sub("book.epub"), "the old book");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 16384;
  // SIGXFSZ is ignored so that passing the limit fails the write instead of killing the test
  // process; the limit and the handler are restored right after the call.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Error err = MakeEpub(tmp.Sub("book.pdf"), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(err);
  EXPECT_NE(err.Message().find("book.epub"), std::string::npos) << err.Message();
  EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("book.epub")), "the old book");
  std::vector<std::string> names = listDir(tmp.path());
  // Three names mean no partial archive was left beside the old book.
  EXPECT_EQ(names.size(), 3u);  // book.epub, book.pdf, export
}

// A book folder that someone else can write may hold links, pipes and monsters in place of the
// files qeb35 wrote: none of it may reach the EPUB, hang it or exhaust it.
TEST(MakeEpub, RefusesWhatQeb35NeverWrites) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& dir);
    const char* message;
  };
  // Links, FIFOs, a page nested 60000 elements deep (over the limit of 200), a page of 17 << 20
  // bytes (over 16 MB) and a stylesheet replaced by a link outside the book must each fail with
  // their own message.
  const Case cases[] = {
      {"an image linked to a secret",
       [](const std::string& d) {
         std::remove((d + "/export/images/bg1.png").c_str());
         ASSERT_EQ(symlink((d + "/secret.png").c_str(), (d + "/export/images/bg1.png").c_str()), 0);
       },
       "/export/images/bg1.png is a symbolic link"},
      {"a folder linked elsewhere",
       [](const std::string& d) {
         std::filesystem::rename(d + "/export/pages", d + "/elsewhere");
         ASSERT_EQ(symlink((d + "/elsewhere").c_str(), (d + "/export/pages").c_str()), 0);
       },
       "/export/pages is a symbolic link"},
      {"a pipe as a page",
       [](const std::string& d) {
         std::remove((d + "/export/pages/page2.xhtml").c_str());
         ASSERT_EQ(mkfifo((d + "/export/pages/page2.xhtml").c_str(), 0644), 0);
       },
       "/export/pages/page2.xhtml is not a regular file"},
      {"a pipe as the reading order",
       [](const std::string& d) {
         std::remove((d + "/export/scripts/spinArray.js").c_str());
         ASSERT_EQ(mkfifo((d + "/export/scripts/spinArray.js").c_str(), 0644), 0);
       },
       "/export/scripts/spinArray.js is not a regular file"},
      {"a page nested 60 000 deep",
       [](const std::string& d) {
         std::string deep;
         for (int i = 0; i < 60000; i++)
           deep += "<span>";
         WriteFileOrDie(d + "/export/pages/page1.xhtml", pageDoc(1, deep));
       },
       "/export is incomplete: pages/page1.xhtml nests elements deeper than 200 levels"},
      {"a page of 17 MB",
       [](const std::string& d) {
         WriteFileOrDie(d + "/export/pages/page1.xhtml", pageDoc(1, std::string(17 << 20, 'x')));
       },
       "/export/pages/page1.xhtml is larger than 16 MB"},
      {"a stylesheet in another folder",
       [](const std::string& d) {
         WriteFileOrDie(d + "/export/styles/qeb.css", "@import url(\"f1.woff\");");
         std::remove((d + "/export/styles/qeb.css").c_str());
         ASSERT_EQ(symlink("/etc/hostname", (d + "/export/styles/qeb.css").c_str()), 0);
       },
       "/export/styles/qeb.css is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeBook(tmp.path(), 2);
    WriteFileOrDie(tmp.Sub("secret.png"), "\x89PNG secret");
    c.spoil(tmp.path());
    Error err = MakeEpub(tmp.Sub("book.pdf"), 0);
    EXPECT_NE(err.Message().find(c.message), std::string::npos) << err.Message();
    // No EPUB is written: ReadFileOrEmpty gives "" for a missing file.
    EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("book.epub")), "");
  }
}

// A stylesheet may name only files of the book and data: imports and remote addresses go, files
// outside the book are not packed.
TEST(MakeEpub, StylesheetLoadsNothingFromOutside) {
  TempDir tmp;
  writeBook(tmp.path(), 1);
  WriteFileOrDie(tmp.Sub("secret.woff"), "secret");
  WriteFileOrDie(tmp.Sub("export/styles/qeb.css"),
                 "@import url(https://example.org/a.css);@import \"b.css\" screen;"
                 "@font-face{font-family:f1;src:url('f1.woff')format(\"woff\")}"
                 "@font-face{font-family:f2;src:url(../../secret.woff)}"
                 ".x{background:url(data:image/png;base64,AAAA)}"
                 ".y{background:url( \"https://example.org/t.png\" )}"
                 ".z{background:image-set(\"http://example.org/1.png\" 1x)}");
  ASSERT_FALSE(MakeEpub(tmp.Sub("book.pdf"), 0));
  std::vector<Entry> zip = readZip(tmp.Sub("book.epub"));
  // @import rules are removed whole. Remote and outside addresses become "" with their url() or
  // image-set() kept. The data URL and the font inside the book stay unchanged.
  EXPECT_EQ(entry(zip, "EPUB/styles/qeb.css"),
            "@font-face{font-family:f1;src:url('f1.woff')format(\"woff\")}"
            "@font-face{font-family:f2;src:url(\"\")}"
            ".x{background:url(data:image/png;base64,AAAA)}"
            ".y{background:url( \"\" )}"
            ".z{background:image-set(\"\" 1x)}");
  EXPECT_EQ(entry(zip, "EPUB/styles/f1.woff"), "wOFF");
  // The bytes of secret.woff, outside the book, must appear in no entry.
  for (const Entry& e : zip)
    EXPECT_EQ(e.data.find("secret"), std::string::npos) << e.name;
}

// Text from the PDF and its file name may hold any bytes; the package holds UTF-8 XML only.
TEST(MakeEpub, PackageTextIsUtf8) {
  TempDir tmp;
  writeBook(tmp.path(), 1);
  testing_pdf::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.Obj(2, "<</Type /Pages /Count 1 /Kids [3 0 R]>>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 420 595]>>");
  // The name holds a two-byte UTF-8 letter, the invalid byte 0xFF and the control byte 0x01. With
  // no outline or Info title, the title comes from the name: the letter stays, 0xFF becomes
  // U+FFFD, 0x01 is dropped. The EPUB's name follows the PDF's.
  std::string pdf = tmp.Sub("\xD0\x9A\xFF\x01.pdf");
  WriteFileOrDie(pdf, b.Build("/Root 1 0 R"));
  ASSERT_FALSE(MakeEpub(pdf, 0));
  std::string opf = entry(readZip(tmp.Sub("\xD0\x9A\xFF\x01.epub")), "EPUB/package.opf");
  EXPECT_NE(opf.find("<dc:title>К\xEF\xBF\xBD</dc:title>"), std::string::npos) << opf;
}

TEST(MakeEpub, WaitsForNoConversionOfTheBook) {
  TempDir tmp;
  writeBook(tmp.path(), 1);
  // A conversion holds its lock on export.lock while it rewrites the folder.
  int fd = open(tmp.Sub("export.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(MakeEpub(tmp.Sub("book.pdf"), 0).Message(),
            "a conversion of this book is running: try again when it has finished");
  close(fd);
  // close releases the lock, after which the same call succeeds.
  EXPECT_FALSE(MakeEpub(tmp.Sub("book.pdf"), 0));
}

TEST(ContentDocument, LinksScriptsAndForeignContent) {
  const std::set<int64_t> pages = {1, 2};
  struct Case {
    const char* inner;
    const char* want;
  };
  // Only pages 1 and 2 exist: a link into page2 loses its fragment and data-dest-detail, a link to
  // page9 loses its href. http(s) and mailto links stay whatever their case; javascript: and file:
  // lose the href together with target and rel. Event attributes, scripts, comments, remote images
  // and elements that load or send are removed; marquee keeps only its text, math nothing.
  const Case cases[] = {
      {"<a class=\"l\" href=\"page2.xhtml#dest=1,2\" data-dest-detail=\"[2]\">x</a>",
       "<a class=\"l\" href=\"page2.xhtml\">x</a>"},
      {"<a class=\"l\" href=\"page9.xhtml#dest=1,2\">x</a>", "<a class=\"l\">x</a>"},
      {"<a href=\"https://example.org/?a=1&amp;b=2\" target=\"_blank\">x</a>",
       "<a href=\"https://example.org/?a=1&amp;b=2\" target=\"_blank\">x</a>"},
      {"<a href=\"MAILTO:a@example.org\">x</a>", "<a href=\"MAILTO:a@example.org\">x</a>"},
      {"<a href=\"javascript:alert(1)\" target=\"_blank\" rel=\"x\">x</a>", "<a>x</a>"},
      {"<a href=\"file:///etc/passwd\">x</a>", "<a>x</a>"},
      {"<span onclick=\"alert(1)\">x<script>alert(2)</script></span><!-- c -->",
       "<span>x</span></div>"},
      {"<img src=\"https://example.org/x.png\"/><br>", "<br/>"},
      {"<svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
       "viewBox=\"0 0 1 1\"><path d=\"M0 0\"/></svg>"},
      {"<p>a < b &amp; c</p>", "<p>a &lt; b &amp; c</p>"},
      // Nothing that runs, loads or sends survives; the text of an unknown element does.
      {"<iframe src=\"javascript:alert(1)\"></iframe><object data=\"x.swf\">o</object>"
       "<embed src=\"x\"/><b>kept</b>",
       "<div class=\"t\">Text 1</div><b>kept</b></div>"},
      {"<svg><script>alert(1)</script><foreignObject><p>f</p></foreignObject>"
       "<animate attributeName=\"href\" to=\"javascript:alert(1)\"/>"
       "<use href=\"https://example.org/s.svg#a\"/><use xlink:href=\"#a\"/>"
       "<rect fill=\"url(http://example.org/p)\" stroke=\"url(#g)\"/></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<use/><use xlink:href=\"#a\"/><rect stroke=\"url(#g)\"/></svg>"},
      {"<base href=\"https://example.org/\"><meta http-equiv=\"refresh\" content=\"0;url=x\">"
       "<form action=\"javascript:alert(1)\"><input value=\"v\"></form><i>kept</i>",
       "<div class=\"t\">Text 1</div><i>kept</i></div>"},
      {"<div style=\"left:1px;top:2px\">a</div><div style=\"background:url(https://example.org/"
       "x)\">b</div><div style=\"background:u\\72l(x)\">c</div>",
       "<div style=\"left:1px;top:2px\">a</div><div>b</div><div>c</div>"},
      {"<marquee onmouseover=\"x()\">moving</marquee><math><mi>x</mi></math>",
       "<div class=\"t\">Text 1</div>moving</div>"},
      {"<img src=\"../images/bg1.png\" srcset=\"https://example.org/x.png 2x\" onerror=\"x()\"/>",
       "<img src=\"../images/bg1.png\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    ContentDoc doc;
    // The resource callback accepts every name, so only the page rewriting is tested.
    ASSERT_FALSE(contentDocument(
        pageDoc(1, c.inner), 1, pages, [](const std::string&) { return Error(); }, &doc));
    EXPECT_NE(doc.xhtml.find(c.want), std::string::npos) << doc.xhtml;
    // doc.svg is true exactly when the input held an <svg> element.
    EXPECT_EQ(doc.svg, std::string(c.inner).find("<svg") != std::string::npos);
  }
}

// A page drawn sharper for zooming goes into the EPUB in that form: its background shows the
// SVG, which the package then holds, and the viewer's attribute is left out.
TEST(ContentDocument, SharperPageInPlaceOfTheBackground) {
  // The sharper SVG named by data-sharp replaces bg1.png in the background image. The data-sharp
  // and data-draw attributes go, the page's own JPEG image stays, and resources names just those
  // two images in this order.
  std::string page = pageDoc(1, "<img class=\"bi\" alt=\"\" src=\"../images/bg1-1.jpg\"/>");
  page.replace(page.find("data-width"), 0,
               "data-sharp=\"../images/bg1.svg\" data-draw=\"../images/bg1-draw.js\" ");
  ContentDoc doc;
  ASSERT_FALSE(contentDocument(
      page, 1, {1}, [](const std::string&) { return Error(); }, &doc));
  EXPECT_NE(doc.xhtml.find("<img class=\"bi\" alt=\"\" src=\"../images/bg1.svg\"/>"),
            std::string::npos)
      << doc.xhtml;
  EXPECT_NE(doc.xhtml.find("src=\"../images/bg1-1.jpg\""), std::string::npos) << doc.xhtml;
  EXPECT_EQ(doc.xhtml.find("bg1.png"), std::string::npos) << doc.xhtml;
  EXPECT_EQ(doc.xhtml.find("data-sharp"), std::string::npos) << doc.xhtml;
  EXPECT_EQ(doc.xhtml.find("draw"), std::string::npos) << doc.xhtml;
  EXPECT_EQ(doc.resources, (std::vector<std::string>{"images/bg1-1.jpg", "images/bg1.svg"}));
}

}  // namespace
}  // namespace epub

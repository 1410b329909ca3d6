#include "epub/epub.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <nettle/sha2.h>
#include <re2/re2.h>

#include "book/folder.h"
#include "book/layout.h"
#include "book/lock.h"
#include "book/reading_order.h"
#include "book/renewal.h"
#include "common/controls.h"
#include "common/files.h"
#include "common/language.h"
#include "common/markup.h"
#include "common/text.h"
#include "common/utf8.h"
#include "epub/sanitize.h"
#include "html/html.h"
#include "pdf/labels.h"
#include "pdf/reader.h"
#include "pdf/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace epub {

namespace {

constexpr std::string_view kRoot = "EPUB/";

// Bounds on the text files read whole. Ours are far smaller (a page document holds about 100 KB,
// the reading order 30 bytes a page); these keep a tampered folder from exhausting memory.
constexpr size_t kMaxPageBytes = 16 << 20;
constexpr size_t kMaxScriptBytes = 16 << 20;
constexpr size_t kMaxStylesheetBytes = 32 << 20;

// The page frames of a page document, each once: a frame inside another goes out with it.
// Walked without recursion, as the document may nest deeper than a stack allows.
std::vector<html::Node*> pageFrames(html::Node* root) {
  std::vector<html::Node*> frames;
  std::vector<html::Node*> todo = {root};
  while (!todo.empty()) {
    html::Node* n = todo.back();
    todo.pop_back();
    if (n->type == html::NodeType::kElement && n->HasClass("pf")) {
      frames.push_back(n);
      continue;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      todo.push_back(it->get());
    }
  }
  return frames;
}

// The page's background: the frame's first picture (the photographs over it follow); null when
// it has none.
html::Node* background(html::Node* frame) {
  std::vector<html::Node*> todo = {frame};
  while (!todo.empty()) {
    html::Node* n = todo.back();
    todo.pop_back();
    if (n->type == html::NodeType::kElement && n->ns == html::Namespace::kHtml &&
        n->name == "img" && n->HasClass("bi")) {
      return n;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      todo.push_back(it->get());
    }
  }
  return nullptr;
}

void writeNavList(const pdf::Outline& node, const std::set<int64_t>& pages, std::string* out);

// The list items of the children of `node`; an untitled child (or one titled with blanks
// alone) gives its own children in its place.
void writeNavItems(const pdf::Outline& node, const std::set<int64_t>& pages, std::string* out) {
  for (const pdf::Outline& child : node.Child) {
    if (!text::hasTitle(child.Title)) {
      writeNavItems(child, pages, out);
      continue;
    }
    std::string sub;
    writeNavList(child, pages, &sub);
    bool linked = pages.count(child.PageNum) != 0;
    if (!linked && sub.empty()) {
      // A list item without a target needs a list below it to head.
      continue;
    }
    *out += "<li>";
    if (linked) {
      *out +=
          fmt::format("<a href=\"pages/page{}.xhtml\">{}</a>", child.PageNum, xmlText(child.Title));
    } else {
      *out += fmt::format("<span>{}</span>", xmlText(child.Title));
    }
    *out += sub + "</li>\n";
  }
}

void writeNavList(const pdf::Outline& node, const std::set<int64_t>& pages, std::string* out) {
  std::string items;
  writeNavItems(node, pages, &items);
  if (!items.empty()) {
    *out += "\n<ol>\n" + items + "</ol>\n";
  }
}

// The first page that the outline points at, in reading order; 0 when none is in the book.
int64_t firstOutlinePage(const pdf::Outline& node, const std::set<int64_t>& pages) {
  for (const pdf::Outline& child : node.Child) {
    if (text::hasTitle(child.Title) && pages.count(child.PageNum) != 0) {
      return child.PageNum;
    }
    if (int64_t p = firstOutlinePage(child, pages)) {
      return p;
    }
  }
  return 0;
}

Error sha256File(const std::string& path, uint8_t (&digest)[32]) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Error(fmt::format("{}: {}", path, controls::ErrnoText(errno)));
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    sha256_update(&ctx, static_cast<size_t>(in.gcount()),
                  reinterpret_cast<const uint8_t*>(buf.data()));
  }
  if (in.bad()) {
    return Error(fmt::format("{}: read failed", path));
  }
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
  return Error();
}

// The zip container. Entries added from files are read when the archive is closed; those added
// from memory are kept here until then.
class Container {
 public:
  explicit Container(const std::string& path) : path_(path) {}
  ~Container() {
    if (zip_ != nullptr) {
      zip_discard(zip_);
    }
  }
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  Error Open() {
    int code = 0;
    zip_ = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (zip_ == nullptr) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, code);
      Error err(fmt::format("{}: {}", path_, zip_error_strerror(&ze)));
      zip_error_fini(&ze);
      return err;
    }
    return Error();
  }
  Error AddBytes(const std::string& name, std::string data, bool store) {
    kept_.push_back(std::move(data));
    zip_source_t* src = zip_source_buffer(zip_, kept_.back().data(), kept_.back().size(), 0);
    return add(name, src, store);
  }
  // Adds the book file `rel`, opened through `folder` only when the archive is written.
  Error AddFile(const std::string& name, const book::Folder& folder, const std::string& rel) {
    auto* source = new FileSource{&folder, rel, -1, &failure_};
    zip_source_t* src = zip_source_function(zip_, &FileSource::Callback, source);
    if (src == nullptr) {
      delete source;
    }
    return add(name, src, false);
  }
  Error Close() {
    if (zip_close(zip_) != 0) {
      if (failure_) {
        return std::move(failure_);
      }
      return Error(fmt::format("{}: {}", path_, zip_strerror(zip_)));
    }
    zip_ = nullptr;
    return Error();
  }

 private:
  Error add(const std::string& name, zip_source_t* src, bool store) {
    if (src == nullptr) {
      return Error(fmt::format("{}: {}", name, zip_strerror(zip_)));
    }
    zip_int64_t idx = zip_file_add(zip_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return Error(fmt::format("{}: {}", name, zip_strerror(zip_)));
    }
    auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(zip_, i, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
      return Error(fmt::format("{}: {}", name, zip_strerror(zip_)));
    }
    return Error();
  }

  // A book file as libzip reads it: opened through BookFiles, so that a link or pipe put in
  // place after the pages were read is refused too.
  struct FileSource {
    const book::Folder* folder;
    std::string rel;
    int fd;
    Error* failure;  // the first failure, for the message

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
      auto* self = static_cast<FileSource*>(user);
      switch (cmd) {
        case ZIP_SOURCE_OPEN:
          if (Error err = self->folder->OpenRead(self->rel, &self->fd)) {
            self->fail(std::move(err));
            return -1;
          }
          return 0;
        case ZIP_SOURCE_READ: {
          ssize_t n;
          do {
            n = read(self->fd, data, len);
          } while (n < 0 && errno == EINTR);
          if (n < 0) {
            self->fail(Error(fmt::format("{}: {}", self->rel, controls::ErrnoText(errno))));
            return -1;
          }
          return n;
        }
        case ZIP_SOURCE_CLOSE:
          if (self->fd >= 0) {
            close(self->fd);
            self->fd = -1;
          }
          return 0;
        case ZIP_SOURCE_STAT: {
          auto* st = static_cast<zip_stat_t*>(data);
          zip_stat_init(st);
          return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR: {
          zip_error_t ze;
          zip_error_init_with_code(&ze, ZIP_ER_READ);
          zip_int64_t n = zip_error_to_data(&ze, data, len);
          zip_error_fini(&ze);
          return n;
        }
        case ZIP_SOURCE_FREE:
          if (self->fd >= 0) {
            close(self->fd);
          }
          delete self;
          return 0;
        case ZIP_SOURCE_SUPPORTS:
          return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
          return -1;
      }
    }

    void fail(Error err) {
      if (!*failure) {
        *failure = std::move(err);
      }
    }
  };

  std::string path_;
  zip_t* zip_ = nullptr;
  std::deque<std::string> kept_;
  Error failure_;
};

constexpr std::string_view kContainerXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "<rootfiles>\n"
    "<rootfile full-path=\"EPUB/package.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "</rootfiles>\n"
    "</container>\n";

// The page's own size is in each frame's style; this only takes away what a browser adds.
constexpr std::string_view kEpubCss =
    "html,body{margin:0;padding:0;overflow:hidden}\n"
    ".pf{margin:0}\n";

constexpr std::string_view kSummary =
    "Страницы книги — изображения печатных страниц с невидимым слоем текста поверх них: "
    "текст можно выделять, искать и читать вслух. Оглавление повторяет оглавление печатной "
    "книги, список страниц даёт печатные номера страниц. Рисунки и формулы не описаны "
    "текстом.";

struct Book {
  std::string title;
  std::string lang = "ru";
  std::string identifier;
  std::string modified;
  std::vector<int64_t> pages;
  std::vector<ContentDoc> docs;
  std::set<std::string> resources;               // relative to the book folder
  std::map<std::string, std::string> rewritten;  // resources packed from these bytes instead
  bool cover = false;
  std::string cover_path;  // in the package; the book folder's icons/cover.jpg
};

std::string packageDocument(const Book& book) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"pub-id\" xml:lang=\"" +
      book.lang +
      "\" dir=\"ltr\">\n"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  s += fmt::format("<dc:identifier id=\"pub-id\">{}</dc:identifier>\n", book.identifier);
  s += fmt::format("<dc:title>{}</dc:title>\n", xmlText(book.title));
  s += fmt::format("<dc:language>{}</dc:language>\n", book.lang);
  s += fmt::format("<meta property=\"dcterms:modified\">{}</meta>\n", book.modified);
  s += "<meta property=\"rendition:layout\">pre-paginated</meta>\n"
       "<meta property=\"rendition:spread\">auto</meta>\n"
       "<meta property=\"rendition:orientation\">auto</meta>\n"
       "<meta property=\"schema:accessMode\">visual</meta>\n"
       "<meta property=\"schema:accessMode\">textual</meta>\n"
       "<meta property=\"schema:accessModeSufficient\">visual</meta>\n"
       "<meta property=\"schema:accessibilityFeature\">tableOfContents</meta>\n"
       "<meta property=\"schema:accessibilityFeature\">pageNavigation</meta>\n"
       "<meta property=\"schema:accessibilityHazard\">none</meta>\n";
  s += fmt::format("<meta property=\"schema:accessibilitySummary\">{}</meta>\n", kSummary);
  if (book.cover) {
    s += "<meta name=\"cover\" content=\"cover-image\"/>\n";
  }
  s += "</metadata>\n<manifest>\n"
       "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
       "properties=\"nav\"/>\n"
       "<item id=\"epub-css\" href=\"styles/epub.css\" media-type=\"text/css\"/>\n";
  int n = 0;
  for (const std::string& r : book.resources) {
    std::string id = fmt::format("r{}", ++n);
    std::string props;
    if (book.cover && r == book.cover_path) {
      id = "cover-image";
      props = " properties=\"cover-image\"";
    }
    s += fmt::format("<item id=\"{}\" href=\"{}\" media-type=\"{}\"{}/>\n", id, xmlText(r),
                     MediaType(r), props);
  }
  for (size_t i = 0; i < book.pages.size(); i++) {
    std::string props;
    if (book.docs[i].svg) {
      props += " svg";
    }
    s += fmt::format(
        "<item id=\"page{0}\" href=\"pages/page{0}.xhtml\" "
        "media-type=\"application/xhtml+xml\"{1}/>\n",
        book.pages[i], props.empty() ? "" : " properties=\"" + props.substr(1) + "\"");
  }
  s += "</manifest>\n<spine page-progression-direction=\"ltr\">\n";
  for (int64_t p : book.pages) {
    s += fmt::format("<itemref idref=\"page{}\"/>\n", p);
  }
  // Out of the reading order, but reachable: the contents landmark leads to it.
  s += "<itemref idref=\"nav\" linear=\"no\" properties=\"rendition:layout-reflowable\"/>\n";
  s += "</spine>\n</package>\n";
  return s;
}

// A shared lock on the book's lock file, so that no conversion empties the folder while it is
// read; none is taken where qeb35 has never made the file.
const std::string kCoverFile(book::kCover);

// The cover's name in the package, by what the file holds (the book folder's cover.jpg may be a
// PNG picture), at the top where no file of the book folder can take the name; empty when there
// is no usable cover.
std::string coverName(const book::Folder& folder) {
  std::string head;
  // Only its first bytes tell; a cover is a few hundred kilobytes.
  if (folder.Read(kCoverFile, &head, 64 << 20) || head.size() < 4) {
    return "";
  }
  if (head.compare(0, 4, "\x89PNG") == 0) {
    return "cover.png";
  }
  if (head.compare(0, 3, "\xFF\xD8\xFF") == 0) {
    return "cover.jpg";
  }
  return "";
}

std::string utcDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The title in the document's XMP metadata (the first of dc:title's alternatives), or empty.
std::string xmpTitle(const pdf::Value& metadata) {
  if (metadata.Kind() != pdf::ValueKind::Stream) {
    return std::string();
  }
  std::unique_ptr<pdf::ReadCloser> in = metadata.Reader();
  std::string xml;
  constexpr size_t kMaxXmp = 1 << 20;  // a packet is a few kilobytes
  uint8_t buf[4096];
  Error err;
  while (xml.size() < kMaxXmp) {
    size_t n = in->Read(buf, sizeof buf, &err);
    xml.append(reinterpret_cast<const char*>(buf), n);
    if (n == 0 || err) {
      break;
    }
  }
  static const RE2 kTitle(R"((?s)<dc:title>.*?<rdf:li[^>]*>([^<]*)</rdf:li>)");
  std::string title;
  if (!RE2::PartialMatch(xml, kTitle, &title)) {
    return std::string();
  }
  html::Document doc;  // the XML text's character references, read as HTML reads them
  if (html::Document::Parse("<title>" + title + "</title>", &doc)) {
    return std::string();
  }
  return html::Document::Text(doc.Select("title"));
}

// The title of the first outline entry that has one, or empty.
std::string firstOutlineTitle(const pdf::Outline& node) {
  for (const pdf::Outline& child : node.Child) {
    if (text::hasTitle(child.Title)) {
      return child.Title;
    }
    if (std::string t = firstOutlineTitle(child); !t.empty()) {
      return t;
    }
  }
  return std::string();
}

std::string trimmed(std::string s) {
  static const RE2 kEdges(R"(^\s+|\s+$)");
  RE2::GlobalReplace(&s, kEdges, "");
  return s;
}

// Reads what the package needs from the PDF: title, language, outline and page labels. The
// title is the document information's, else the XMP metadata's, else the first outline entry's;
// empty when none has one. The reader raises what it meets in a malformed file; it becomes the
// returned error here.
Error readPdf(const std::string& pdf_path, int64_t pages, std::string* title, std::string* lang,
              pdf::Outline* outline, std::vector<std::string>* labels) {
  std::unique_ptr<pdf::Reader> reader;
  if (Error err = pdf::Open(pdf_path, &reader)) {
    return Error(fmt::format("PDF {} cannot be read: {}", pdf_path, err.Message()));
  }
  try {
    pdf::Value catalog = reader->Trailer().Key("Root");
    *outline = reader->Outline();
    *title = trimmed(reader->Trailer().Key("Info").Key("Title").Text());
    if (title->empty()) {
      *title = trimmed(xmpTitle(catalog.Key("Metadata")));
    }
    if (title->empty()) {
      *title = trimmed(firstOutlineTitle(*outline));
    }
    *lang = language::FromPdf(catalog.Key("Lang").Text());
    *labels = pdf::PageLabels(*reader, pages);
  } catch (const std::exception& e) {
    return Error(fmt::format("PDF {} {}", pdf_path, e.what()));
  }
  return Error();
}

Error writeContainer(const std::string& target, const Book& book, const std::string& nav,
                     const book::Folder& folder) {
  std::string tmp = target + ".part";
  {
    // A unique name beside the target, so that two runs never write into one file.
    std::string pattern = target + ".XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
      return Error(fmt::format("{}: {}", target, controls::ErrnoText(errno)));
    }
    // mkstemp makes the file private; the book gets the mode of any new file.
    mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    close(fd);
    tmp = pattern;
  }
  auto fail = [&](Error err) {
    std::remove(tmp.c_str());
    return err;
  };
  Error err;
  {
    Container zip(tmp);
    if ((err = zip.Open())) {
      return fail(std::move(err));
    }
    // mimetype first and stored, so that a reader can tell the file by its first bytes.
    if ((err = zip.AddBytes("mimetype", "application/epub+zip", true)) ||
        (err = zip.AddBytes("META-INF/container.xml", std::string(kContainerXml), false)) ||
        (err = zip.AddBytes(std::string(kRoot) + "package.opf", packageDocument(book), false)) ||
        (err = zip.AddBytes(std::string(kRoot) + "nav.xhtml", nav, false)) ||
        (err =
             zip.AddBytes(std::string(kRoot) + "styles/epub.css", std::string(kEpubCss), false))) {
      return fail(std::move(err));
    }
    for (size_t i = 0; i < book.pages.size(); i++) {
      if ((err = zip.AddBytes(fmt::format("{}pages/page{}.xhtml", kRoot, book.pages[i]),
                              book.docs[i].xhtml, false))) {
        return fail(std::move(err));
      }
    }
    for (const std::string& r : book.resources) {
      if (auto it = book.rewritten.find(r); it != book.rewritten.end()) {
        err = zip.AddBytes(std::string(kRoot) + r, it->second, false);
      } else {
        err = zip.AddFile(std::string(kRoot) + r, folder, r == book.cover_path ? kCoverFile : r);
      }
      if (err) {
        return fail(std::move(err));
      }
    }
    if ((err = zip.Close())) {
      return fail(std::move(err));
    }
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail(Error(fmt::format("{}: {}", target, controls::ErrnoText(errno))));
  }
  return Error();
}

}  // namespace

std::string xmlText(std::string_view s) {
  std::string valid = utf8::Clean(s);
  std::string kept;
  kept.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); i++) {
    auto c = static_cast<unsigned char>(valid[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      continue;
    }
    // U+FFFE and U+FFFF are no XML characters.
    if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    kept += static_cast<char>(c);
  }
  return markup::EscapeAttr(kept);
}

std::string uuidFromDigest(const uint8_t (&digest)[32]) {
  uint8_t b[16];
  std::memcpy(b, digest, 16);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x80);  // version 8: custom
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  std::string hex;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      hex += '-';
    }
    hex += fmt::format("{:02x}", b[i]);
  }
  return "urn:uuid:" + hex;
}

std::string EpubPath(const std::string& pdf_path) {
  std::string stem = pdf_path;
  if (stem.size() >= 4 && text::asciiLower(stem.substr(stem.size() - 4)) == ".pdf") {
    stem.resize(stem.size() - 4);
  }
  return stem + ".epub";
}

Error readSpine(std::string_view spin_array, std::vector<int64_t>* pages) {
  std::vector<std::string> documents;
  if (Error err = book::ReadReadingOrder(spin_array, &documents)) {
    return err;
  }
  pages->clear();
  std::set<int64_t> seen;
  const std::string folder = std::string(book::kPagesFolder) + "/";
  for (std::string_view document : documents) {
    // The contents page and stray names are no pages of the book.
    if (!document.starts_with(folder)) {
      continue;
    }
    int64_t page = book::PageOfDocument(document.substr(folder.size()));
    if (page > 0 && seen.insert(page).second) {
      pages->push_back(page);
    }
  }
  return Error();
}

Error contentDocument(std::string_view page_html, int64_t num, const std::set<int64_t>& book_pages,
                      const std::function<Error(const std::string&)>& check, ContentDoc* out) {
  html::Document doc;
  if (Error err = html::Document::Parse(page_html, &doc)) {
    return err;
  }
  std::vector<html::Node*> frames = pageFrames(doc.Root());
  if (frames.empty()) {
    return Error(fmt::format("pages/page{}.xhtml has no page", num));
  }
  // The frame carries the page's size in CSS pixels, as the viewer lays it out.
  static const RE2 kNumber(R"(\s*([0-9]{1,6})\s*)");
  const std::string* w = frames[0]->Attr("data-width");
  const std::string* h = frames[0]->Attr("data-height");
  *out = ContentDoc();
  if (w == nullptr || h == nullptr || !RE2::FullMatch(*w, kNumber, &out->width) ||
      !RE2::FullMatch(*h, kNumber, &out->height) || out->width <= 0 || out->height <= 0) {
    return Error(fmt::format("pages/page{}.xhtml has no page size", num));
  }
  // A page drawn sharper for zooming is shown in its sharpest form: a reading app zooms freely.
  for (html::Node* f : frames) {
    const std::string* sharp = f->Attr(book::kFrameSharp);
    if (html::Node* bg = background(f); bg != nullptr && sharp != nullptr) {
      bg->SetAttr("src", *sharp);
    }
    std::erase_if(f->attrs, [](const html::Attribute& x) {
      return x.name == book::kFrameSharp || x.name == book::kFrameDrawing;
    });
  }
  SafeFrames safe;
  if (Error err = SanitizeFrames({frames.begin(), frames.end()},
                                 FrameTargets{num, &book_pages, check}, &safe)) {
    return err;
  }
  std::string title =
      trimmed(pdf::CutText(html::Document::Text(doc.Select("title")), pdf::kMaxTitleBytes));
  if (title.empty()) {
    title = fmt::format("Страница {}", num);
  }
  out->xhtml = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ru\" xml:lang=\"ru\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n"
      "<meta name=\"viewport\" content=\"width={}, height={}\"/>\n"
      "<title>{}</title>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"../styles/qeb.css\"/>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"../styles/epub.css\"/>\n"
      "</head>\n<body>\n",
      out->width, out->height, xmlText(title));
  out->xhtml += safe.xhtml;
  out->xhtml += "</body>\n</html>\n";
  out->resources.assign(safe.resources.begin(), safe.resources.end());
  out->svg = safe.svg;
  out->text = std::move(safe.text);
  return Error();
}

std::string navDocument(const pdf::Outline& root, const std::vector<int64_t>& book_pages,
                        const std::vector<std::string>& labels, bool has_cover) {
  std::set<int64_t> pages(book_pages.begin(), book_pages.end());
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
      "lang=\"ru\" xml:lang=\"ru\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      "<title>Оглавление</title>\n</head>\n<body>\n"
      "<nav epub:type=\"toc\" id=\"toc\">\n<h1>Оглавление</h1>";
  std::string list;
  writeNavList(root, pages, &list);
  if (list.empty() && !book_pages.empty()) {
    // A navigation document must hold a list; a book without usable entries opens at its start.
    list = fmt::format("\n<ol>\n<li><a href=\"pages/page{}.xhtml\">Страница {}</a></li>\n</ol>\n",
                       book_pages.front(), book_pages.front());
  }
  s += list + "</nav>\n";
  s +=
      "<nav epub:type=\"page-list\" id=\"page-list\" hidden=\"hidden\">\n<h2>Страницы</h2>\n<ol>\n";
  for (int64_t p : book_pages) {
    std::string label;
    if (p >= 1 && static_cast<size_t>(p) <= labels.size()) {
      label = trimmed(labels[static_cast<size_t>(p - 1)]);
    }
    if (label.empty()) {
      label = std::to_string(p);
    }
    s += fmt::format("<li><a href=\"pages/page{}.xhtml\">{}</a></li>\n", p, xmlText(label));
  }
  s += "</ol>\n</nav>\n";
  if (!book_pages.empty()) {
    int64_t body = firstOutlinePage(root, pages);
    if (body == 0) {
      body = book_pages.front();
    }
    s += "<nav epub:type=\"landmarks\" id=\"landmarks\" "
         "hidden=\"hidden\">\n<h2>Ориентиры</h2>\n<ol>\n";
    if (has_cover) {
      s += fmt::format("<li><a epub:type=\"cover\" href=\"pages/page{}.xhtml\">Обложка</a></li>\n",
                       book_pages.front());
    }
    s += "<li><a epub:type=\"toc\" href=\"nav.xhtml#toc\">Оглавление</a></li>\n";
    s += fmt::format(
        "<li><a epub:type=\"bodymatter\" href=\"pages/page{}.xhtml\">Начало</a></li>\n", body);
    s += "</ol>\n</nav>\n";
  }
  s += "</body>\n</html>\n";
  return s;
}

// The book's language: the PDF's own statement, else what its text tells, else Russian. The
// page documents are written in Russian first and given the book's language here.
std::string bookLanguage(const std::string& pdf_lang, std::vector<ContentDoc>* docs) {
  std::string lang = pdf_lang;
  if (lang.empty()) {
    language::Guess guess;
    for (const ContentDoc& doc : *docs) {
      guess.Add(doc.text);
    }
    lang = guess.Tag();
  }
  if (lang.empty() || lang == "ru") {
    return "ru";
  }
  constexpr std::string_view kRussian = " lang=\"ru\" xml:lang=\"ru\"";
  std::string own = fmt::format(" lang=\"{0}\" xml:lang=\"{0}\"", lang);
  for (ContentDoc& doc : *docs) {
    if (size_t at = doc.xhtml.find(kRussian); at != std::string::npos) {
      doc.xhtml.replace(at, kRussian.size(), own);
    }
  }
  return lang;
}

Error MakeEpub(const std::string& pdf_path, std::time_t now) {
  std::string abs_pdf;
  if (Error err = files::openedPath(pdf_path, &abs_pdf)) {
    return err;
  }
  struct stat st;
  if (stat(abs_pdf.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error(fmt::format("PDF {} not found", pdf_path));
  }
  std::string pdf_dir = files::dirName(abs_pdf);
  std::string book_dir = files::joinPath(pdf_dir, std::string(book::kFolder));
  if (lstat(book_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error(fmt::format("book folder {} not found: make the book with qeb35 {} first",
                             book_dir, pdf_path));
  }
  book::Lock lock;
  if (Error err = lock.TakeShared(files::joinPath(pdf_dir, book::kLockFile))) {
    return err;
  }
  book::Folder folder;
  if (Error err = book::Folder::Open(book_dir, &folder)) {
    return err;
  }
  auto incomplete = [&](const std::string& what) {
    return Error(fmt::format("book folder {} is incomplete: {}; make the book again with qeb35 {}",
                             book_dir, what, pdf_path));
  };
  // Why a file of the book cannot be packed: missing, or refused (a link, a pipe, ...).
  auto missing = [&](const std::string& rel, Error err) {
    struct stat entry;
    bool gone = err && lstat(folder.PathOf(rel).c_str(), &entry) != 0 && errno == ENOENT;
    return gone ? Error(rel + " is missing") : err;
  };
  auto check = [&](const std::string& rel) { return missing(rel, folder.OpenRead(rel, nullptr)); };
  auto read = [&](const std::string& rel, std::string* out, size_t max_bytes) {
    return missing(rel, folder.Read(rel, out, max_bytes));
  };

  Book book;
  std::string spin;
  // A run that remade the book and was killed left the book of before beside it.
  struct stat previous;
  if (lstat(files::joinPath(pdf_dir, book::PreviousName(std::string(book::kFolder))).c_str(),
            &previous) == 0) {
    return incomplete("a run that remade it did not finish");
  }
  if (Error err = read(std::string(book::kReadingOrder), &spin, kMaxScriptBytes)) {
    return incomplete(err.Message());
  }
  if (Error err = readSpine(spin, &book.pages)) {
    return incomplete(err.Message());
  }
  if (book.pages.empty()) {
    return incomplete("it has no pages");
  }
  std::string css;
  if (Error err = read("styles/qeb.css", &css, kMaxStylesheetBytes)) {
    return incomplete(err.Message());
  }
  std::vector<std::string> css_files;
  std::string safe_css;
  if (Error err = LocalStylesheet(css, &safe_css, &css_files)) {
    return incomplete("styles/qeb.css " + err.Message());
  }
  book.resources.insert("styles/qeb.css");
  book.rewritten["styles/qeb.css"] = std::move(safe_css);
  for (const std::string& path : css_files) {
    if (Error err = check(path)) {
      return incomplete(fmt::format("{} (named by styles/qeb.css)", err.Message()));
    }
    book.resources.insert(path);
  }
  book.cover_path = coverName(folder);
  book.cover = !book.cover_path.empty();
  if (book.cover) {
    book.resources.insert(book.cover_path);
  }

  std::set<int64_t> page_set(book.pages.begin(), book.pages.end());
  book.docs.resize(book.pages.size());
  for (size_t i = 0; i < book.pages.size(); i++) {
    std::string rel = fmt::format("pages/page{}.xhtml", book.pages[i]);
    std::string text;
    if (Error err = read(rel, &text, kMaxPageBytes)) {
      return incomplete(err.Message());
    }
    if (Error err = contentDocument(text, book.pages[i], page_set, check, &book.docs[i])) {
      return incomplete(err.Message());
    }
    book.resources.insert(book.docs[i].resources.begin(), book.docs[i].resources.end());
  }

  pdf::Outline outline;
  std::vector<std::string> labels;
  // Labels are read up to the last page of the book, and no further than a book may run.
  int64_t last = std::min(*std::max_element(book.pages.begin(), book.pages.end()), book::kMaxPages);
  std::string pdf_lang;
  if (Error err = readPdf(abs_pdf, last, &book.title, &pdf_lang, &outline, &labels)) {
    return Error(controls::Escape(err.Message()));
  }
  book.lang = bookLanguage(pdf_lang, &book.docs);
  if (book.title.empty()) {
    book.title = utf8::Clean(files::fileNameWithoutExtension(files::baseName(abs_pdf)));
  }
  uint8_t digest[32];
  if (Error err = sha256File(abs_pdf, digest)) {
    return err;
  }
  book.identifier = uuidFromDigest(digest);
  book.modified = utcDate(now);

  std::string nav = navDocument(outline, book.pages, labels, book.cover);
  if (Error err = writeContainer(EpubPath(abs_pdf), book, nav, folder)) {
    return Error(controls::Escape(err.Message()));
  }
  return Error();
}

}  // namespace epub

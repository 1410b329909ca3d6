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

#include "book/layout.h"
#include "book/lock.h"
#include "book/reading_order.h"
#include "book/renewal.h"
#include "common/controls.h"
#include "common/files.h"
#include "common/language.h"
#include "common/markup.h"
#include "common/text.h"
#include "html/html.h"
#include "pdf/labels.h"
#include "pdf/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace epub {

namespace {

constexpr std::string_view kRoot = "EPUB/";

bool isXmlName(std::string_view s) {
  if (s.empty())
    return false;
  for (size_t i = 0; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(i > 0 && more))
      return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return out;
}

// Writes the tree below `n` as XHTML. Scripts, event handlers and comments are left out: the
// reading app brings its own behaviour, and a page with scripts would have to be declared so.
void writeXhtml(const html::Node& n, html::Namespace parent_ns, std::string* out, ContentDoc* doc) {
  if (n.type == html::NodeType::kText) {
    *out += xmlText(n.data);
    return;
  }
  if (n.type != html::NodeType::kElement) {
    return;
  }
  if ((n.ns == html::Namespace::kHtml && n.name == "script") || !isXmlName(n.name)) {
    return;
  }
  *out += '<';
  *out += n.name;
  if (n.ns != parent_ns) {
    if (n.ns == html::Namespace::kSvg) {
      *out += " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
      doc->svg = true;
    } else if (n.ns == html::Namespace::kMathMl) {
      *out += " xmlns=\"http://www.w3.org/1998/Math/MathML\"";
      doc->mathml = true;
    } else {
      *out += " xmlns=\"http://www.w3.org/1999/xhtml\"";
    }
  }
  for (const html::Attribute& a : n.attrs) {
    if (!isXmlName(a.name) || startsWith(lower(a.name), "on") || a.name == "xmlns") {
      continue;
    }
    if (!a.prefix.empty() && a.prefix != "xml" && a.prefix != "xlink") {
      continue;
    }
    *out += ' ';
    if (!a.prefix.empty()) {
      *out += a.prefix + ":";
    }
    *out += a.name + "=\"" + xmlText(a.value) + "\"";
  }
  if (n.children.empty() && (n.ns != html::Namespace::kHtml || html::IsVoidElement(n))) {
    *out += "/>";
    return;
  }
  *out += '>';
  for (const auto& child : n.children) {
    writeXhtml(*child, n.ns, out, doc);
  }
  *out += "</" + n.name + ">";
}

// `ref` made relative to the book folder from a document in folder `base` ("pages"); false
// for an address with a scheme, an absolute path, one that leaves the book, or one with
// characters a package name should not have.
bool localPath(std::string_view base, std::string_view ref, std::string* out) {
  static const RE2 kSafe("[A-Za-z0-9._/-]+");
  if (!RE2::FullMatch(ref, kSafe) || startsWith(ref, "/")) {
    return false;
  }
  std::vector<std::string> parts;
  std::string joined = std::string(base) + "/" + std::string(ref);
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t slash = std::min(joined.find('/', pos), joined.size());
    std::string part = joined.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (parts.empty()) {
        return false;
      }
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) {
    return false;
  }
  out->clear();
  for (const auto& p : parts) {
    *out += out->empty() ? p : "/" + p;
  }
  return true;
}

// Points a link of page documents at the content documents: another page by its file (the
// viewer's place within the page is no anchor there), web and mail addresses as they are;
// anything else loses its address.
void rewriteLink(html::Node* a, const std::set<int64_t>& book_pages) {
  static const RE2 kPage(R"(page([0-9]{1,9})\.xhtml(#.*)?)");
  a->attrs.erase(
      std::remove_if(a->attrs.begin(), a->attrs.end(),
                     [](const html::Attribute& x) { return x.name == "data-dest-detail"; }),
      a->attrs.end());
  const std::string* href = a->Attr("href");
  if (href == nullptr) {
    return;
  }
  int64_t page = 0;
  std::string scheme = lower(href->substr(0, std::min(href->find(':'), href->size())));
  if (RE2::FullMatch(*href, kPage, &page) && book_pages.count(page) != 0) {
    a->SetAttr("href", fmt::format("page{}.xhtml", page));
    return;
  }
  if (href->find(':') != std::string::npos &&
      (scheme == "http" || scheme == "https" || scheme == "mailto")) {
    return;
  }
  a->attrs.erase(std::remove_if(a->attrs.begin(), a->attrs.end(),
                                [](const html::Attribute& x) {
                                  return x.name == "href" || x.name == "target" || x.name == "rel";
                                }),
                 a->attrs.end());
}

std::string mediaType(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"css", "text/css"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"xhtml", "application/xhtml+xml"}};
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) {
    return "";
  }
  auto it = kTypes.find(lower(path.substr(dot + 1)));
  return it == kTypes.end() ? "" : it->second;
}

// Whether `n` lies below one of `roots`.
bool inside(const html::Node* n, const std::vector<html::Node*>& roots) {
  for (const html::Node* p = n->parent; p != nullptr; p = p->parent) {
    if (std::find(roots.begin(), roots.end(), p) != roots.end()) {
      return true;
    }
  }
  return false;
}

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

// The files a stylesheet names with url(...), relative to its folder; data addresses and
// remote ones are not files.
std::vector<std::string> cssUrls(const std::string& css) {
  static const RE2 kUrl(R"re(url\(\s*['"]?([^'")\s]+)['"]?\s*\))re");
  std::vector<std::string> urls;
  re2::StringPiece in(css);
  std::string u;
  while (RE2::FindAndConsume(&in, kUrl, &u)) {
    if (u.find(':') == std::string::npos && !startsWith(u, "#")) {
      urls.push_back(u);
    }
  }
  return urls;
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
  Error AddFile(const std::string& name, const std::string& path) {
    return add(name, zip_source_file(zip_, path.c_str(), 0, -1), false);
  }
  Error Close() {
    if (zip_close(zip_) != 0) {
      Error err(fmt::format("{}: {}", path_, zip_strerror(zip_)));
      return err;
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

  std::string path_;
  zip_t* zip_ = nullptr;
  std::deque<std::string> kept_;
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
  std::set<std::string> resources;  // relative to the book folder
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
                     mediaType(r), props);
  }
  for (size_t i = 0; i < book.pages.size(); i++) {
    std::string props;
    if (book.docs[i].svg) {
      props += " svg";
    }
    if (book.docs[i].mathml) {
      props += " mathml";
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
std::string coverName(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  if (!in.read(head, sizeof head)) {
    return "";
  }
  if (std::memcmp(head, "\x89PNG", 4) == 0) {
    return "cover.png";
  }
  if (std::memcmp(head, "\xFF\xD8\xFF", 3) == 0) {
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
                     const std::string& book_dir) {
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
      std::string source = files::joinPath(book_dir, r == book.cover_path ? kCoverFile : r);
      if ((err = zip.AddFile(std::string(kRoot) + r, source))) {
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
  std::string kept;
  kept.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      continue;
    }
    // U+FFFE and U+FFFF are no XML characters.
    if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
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
  if (stem.size() >= 4 && lower(stem.substr(stem.size() - 4)) == ".pdf") {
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
                      const std::function<bool(const std::string&)>& exists, ContentDoc* out) {
  html::Document doc;
  if (Error err = html::Document::Parse(page_html, &doc)) {
    return err;
  }
  // The page frames, each once: a frame inside another goes out with it.
  std::vector<html::Node*> frames;
  for (html::Node* f : doc.Select(".pf")) {
    if (!inside(f, frames)) {
      frames.push_back(f);
    }
  }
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
  for (html::Node* a : doc.Select("a")) {
    rewriteLink(a, book_pages);
  }
  // A page drawn sharper for zooming is shown in its sharpest form: a reading app zooms freely.
  for (html::Node* f : frames) {
    const std::string* sharp = f->Attr(book::kFrameSharp);
    // The background is the frame's first picture; the photographs over it follow.
    for (html::Node* bg : doc.Select("img.bi")) {
      if (sharp != nullptr && inside(bg, {f})) {
        bg->SetAttr("src", *sharp);
        break;
      }
    }
    f->attrs.erase(
        std::remove_if(f->attrs.begin(), f->attrs.end(),
                       [](const html::Attribute& x) { return x.name == book::kFrameSharp; }),
        f->attrs.end());
  }
  std::set<std::string> resources;
  for (html::Node* img : doc.Select("img")) {
    const std::string* src = img->Attr("src");
    if (!inside(img, frames)) {
      continue;
    }
    std::string path;
    if (src == nullptr) {
      continue;
    }
    if (!localPath("pages", *src, &path) || mediaType(path).empty()) {
      // A remote or unnameable picture would need the reading app to fetch it.
      doc.Remove(img);
      continue;
    }
    if (!exists(path)) {
      return Error(fmt::format("{} (an image of page {}) is missing", path, num));
    }
    resources.insert(path);
  }
  std::string title = trimmed(html::Document::Text(doc.Select("title")));
  if (title.empty()) {
    title = fmt::format("Страница {}", num);
  }
  out->text = html::Document::Text(frames);
  std::string& s = out->xhtml;
  s = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ru\" xml:lang=\"ru\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n"
      "<meta name=\"viewport\" content=\"width={}, height={}\"/>\n"
      "<title>{}</title>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"../styles/qeb.css\"/>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"../styles/epub.css\"/>\n"
      "</head>\n<body>\n",
      out->width, out->height, xmlText(title));
  for (const html::Node* frame : frames) {
    writeXhtml(*frame, html::Namespace::kHtml, &s, out);
    s += '\n';
  }
  s += "</body>\n</html>\n";
  out->resources.assign(resources.begin(), resources.end());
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
  if (!isFile(abs_pdf)) {
    return Error(fmt::format("PDF {} not found", pdf_path));
  }
  std::string pdf_dir = files::dirName(abs_pdf);
  std::string book_dir = files::joinPath(pdf_dir, std::string(book::kFolder));
  struct stat st;
  if (lstat(book_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error(fmt::format("book folder {} not found: make the book with qeb35 {} first",
                             book_dir, pdf_path));
  }
  book::Lock lock;
  if (Error err = lock.TakeShared(files::joinPath(pdf_dir, book::kLockFile))) {
    return err;
  }
  auto incomplete = [&](const std::string& what) {
    return Error(fmt::format("book folder {} is incomplete: {}; make the book again with qeb35 {}",
                             book_dir, what, pdf_path));
  };
  auto exists = [&](const std::string& rel) { return isFile(files::joinPath(book_dir, rel)); };

  Book book;
  std::string spin;
  // A run that remade the book and was killed left the book of before beside it.
  struct stat previous;
  if (lstat(files::joinPath(pdf_dir, book::PreviousName(std::string(book::kFolder))).c_str(),
            &previous) == 0) {
    return incomplete("a run that remade it did not finish");
  }
  if (files::readFile(files::joinPath(book_dir, book::kReadingOrder), &spin)) {
    return incomplete(fmt::format("{} is missing", book::kReadingOrder));
  }
  if (Error err = readSpine(spin, &book.pages)) {
    return incomplete(err.Message());
  }
  if (book.pages.empty()) {
    return incomplete("it has no pages");
  }
  if (!exists("styles/qeb.css")) {
    return incomplete("styles/qeb.css is missing");
  }
  book.resources.insert("styles/qeb.css");
  std::string css;
  if (files::readFile(files::joinPath(book_dir, "styles/qeb.css"), &css)) {
    return incomplete("styles/qeb.css cannot be read");
  }
  for (const std::string& url : cssUrls(css)) {
    std::string path;
    if (!localPath("styles", url, &path) || mediaType(path).empty()) {
      continue;
    }
    if (!exists(path)) {
      return incomplete(fmt::format("{} (named by styles/qeb.css) is missing", path));
    }
    book.resources.insert(path);
  }
  book.cover_path = coverName(files::joinPath(book_dir, kCoverFile));
  book.cover = !book.cover_path.empty();
  if (book.cover) {
    book.resources.insert(book.cover_path);
  }

  std::set<int64_t> page_set(book.pages.begin(), book.pages.end());
  book.docs.resize(book.pages.size());
  for (size_t i = 0; i < book.pages.size(); i++) {
    std::string rel = fmt::format("pages/page{}.xhtml", book.pages[i]);
    std::string text;
    if (files::readFile(files::joinPath(book_dir, rel), &text)) {
      return incomplete(rel + " is missing");
    }
    if (Error err = contentDocument(text, book.pages[i], page_set, exists, &book.docs[i])) {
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
    book.title = files::fileNameWithoutExtension(files::baseName(abs_pdf));
  }
  uint8_t digest[32];
  if (Error err = sha256File(abs_pdf, digest)) {
    return err;
  }
  book.identifier = uuidFromDigest(digest);
  book.modified = utcDate(now);

  std::string nav = navDocument(outline, book.pages, labels, book.cover);
  if (Error err = writeContainer(EpubPath(abs_pdf), book, nav, book_dir)) {
    return Error(controls::Escape(err.Message()));
  }
  return Error();
}

}  // namespace epub

// The post-export pass: sorts the converter's output into the book's folders and turns every
// page fragment into a page document of the viewer.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "app/app.h"
#include "app/files.h"
#include "app/textbase.h"
#include "app/toc.h"
#include "book/layout.h"
#include "book/reading_order.h"
#include "common/markup.h"
#include "common/web_address.h"
#include "html/html.h"
#include "tmpl/template.h"

namespace app {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A page's drawing for the viewer's canvas, as qeb35-render names it ("bg1f-draw.js"): the one
// script of the converter's output that the book keeps, and the only one a page may name.
bool isDrawing(std::string_view name) {
  static const RE2* drawing = new RE2("bg[0-9a-f]+-draw\\.js");
  return RE2::FullMatch(name, *drawing);
}

// A size in whole pixels: the nearest integer, an exact half going to the even neighbour, and
// a minus sign only for a negative number (adding zero turns -0 into 0).
std::string wholePixels(double v) {
  return fmt::format("{:.0f}", std::nearbyint(v) + 0.0);
}

// The text of the page container with a line break after every div below it, so that the
// words at the end of one text line and the start of the next stay apart.
void collectText(const html::Node* node, std::string* out) {
  for (const auto& child : node->children) {
    if (child->type == html::NodeType::kText) {
      out->append(child->data);
    } else if (child->type == html::NodeType::kElement) {
      collectText(child.get(), out);
      if (child->name == "div") {
        out->push_back('\n');
      }
    }
  }
}

// The page of a converter link into its own single document: "#pf" and the page number in
// hexadecimal. 0 for any other address.
std::int64_t linkedPage(std::string_view href) {
  if (!href.starts_with("#pf") || href.size() == 3 || href.size() > 3 + 12) {
    return 0;
  }
  std::int64_t page = 0;
  auto [end, ec] = std::from_chars(href.data() + 3, href.data() + href.size(), page, 16);
  return ec == std::errc() && end == href.data() + href.size() ? page : 0;
}

// The position fragment ("dest=LEFT,TOP", either may be empty) of a destination written as
// [page,"Kind",operands...] in the target page's user space, when it leads to `page` and names a
// position; empty otherwise.
std::string destFragment(std::string_view detail, std::int64_t page) {
  if (detail.size() < 2 || detail.front() != '[' || detail.back() != ']') {
    return std::string();
  }
  std::vector<std::string_view> items;
  detail = detail.substr(1, detail.size() - 2);
  for (size_t at = 0; at <= detail.size();) {
    size_t comma = std::min(detail.find(',', at), detail.size());
    std::string_view item = detail.substr(at, comma - at);
    while (!item.empty() && item.front() == ' ') {
      item.remove_prefix(1);
    }
    while (!item.empty() && item.back() == ' ') {
      item.remove_suffix(1);
    }
    items.push_back(item);
    at = comma + 1;
  }
  auto value = [&](size_t i) -> std::optional<double> {
    if (i >= items.size()) {
      return std::nullopt;
    }
    double v = 0;
    auto [end, ec] = std::from_chars(items[i].data(), items[i].data() + items[i].size(), v);
    if (ec != std::errc() || end != items[i].data() + items[i].size() || !std::isfinite(v)) {
      return std::nullopt;
    }
    return v;
  };
  std::optional<double> target = value(0);
  if (items.size() < 2 || !target || *target != static_cast<double>(page)) {
    return std::string();
  }
  std::string_view kind = items[1];
  if (kind.size() < 2 || kind.front() != '"' || kind.back() != '"') {
    return std::string();
  }
  kind = kind.substr(1, kind.size() - 2);
  return placeFragment(pdf::DestinationPlace(kind, [&](size_t i) { return value(i + 2); }));
}

// Points the converter's links at the book: a link to a page becomes a link to that page's
// document (with the destination's position as its fragment), a web or mail address opens in
// a new tab, and every other link, to a page outside the book or anywhere else, is removed.
void collectLinks(html::Node* node, std::vector<html::Node*>* out) {
  for (const auto& child : node->children) {
    if (child->type != html::NodeType::kElement) {
      continue;
    }
    if (child->name == "a" && child->Attr("href") != nullptr) {
      out->push_back(child.get());
    } else {
      collectLinks(child.get(), out);
    }
  }
}

// Removes the link `a` but keeps the words it holds in their place; its click box goes with it.
void dropLink(html::Document* doc, html::Node* a) {
  if (html::Node* parent = a->parent) {
    auto& siblings = parent->children;
    auto at = std::find_if(siblings.begin(), siblings.end(),
                           [&](const std::unique_ptr<html::Node>& n) { return n.get() == a; });
    std::vector<std::unique_ptr<html::Node>> words;
    for (auto& child : a->children) {
      if (child->type != html::NodeType::kElement || !child->HasClass("d")) {
        child->parent = parent;
        words.push_back(std::move(child));
      }
    }
    std::erase(a->children, nullptr);
    siblings.insert(at, std::make_move_iterator(words.begin()),
                    std::make_move_iterator(words.end()));
  }
  doc->Remove(a);
}

void rewriteLinks(html::Document* doc, const std::set<std::int64_t>& book_pages) {
  std::vector<html::Node*> links;
  for (html::Node* container : doc->Select("#page-container")) {
    collectLinks(container, &links);
  }
  for (html::Node* a : links) {
    std::string href = *a->Attr("href");
    std::string label;
    if (std::int64_t page = linkedPage(href); page > 0) {
      if (book_pages.count(page) == 0) {
        dropLink(doc, a);
        continue;
      }
      const std::string* detail = a->Attr("data-dest-detail");
      std::string fragment = detail != nullptr ? destFragment(*detail, page) : std::string();
      a->SetAttr("href",
                 fmt::format("page{}.xhtml{}{}", page, fragment.empty() ? "" : "#", fragment));
      label = fmt::format("Страница {}", page);
    } else if (std::string address = CleanAddress(href); IsWebAddress(address)) {
      a->SetAttr("href", address);
      a->SetAttr("target", "_blank");
      a->SetAttr("rel", "noopener noreferrer");
      label = address;
    } else {
      dropLink(doc, a);
      continue;
    }
    // A link over no words has an empty box: without a name a screen reader could only say
    // "link". One that holds its words is named by them.
    const std::string* own = a->Attr("aria-label");
    if ((own == nullptr || own->empty()) && trimUnicodeSpace(html::Document::Text({a})).empty()) {
      a->SetAttr("aria-label", label);
    }
  }
}

// The page number of a fragment name without its extension, as a decimal integer with an
// optional sign; the parser's message when it is none.
std::string parsePageNumber(const std::string& digits, std::int64_t* out) {
  std::string_view s = digits;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::int64_t value = 0;
  bool all_digits =
      !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) {
    return fmt::format("strconv.Atoi: parsing \"{}\": invalid syntax", digits);
  }
  // Accumulate negatively so that the smallest 64-bit value is accepted too.
  for (char c : s) {
    int d = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
      return fmt::format("strconv.Atoi: parsing \"{}\": value out of range", digits);
    }
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) {
      return fmt::format("strconv.Atoi: parsing \"{}\": value out of range", digits);
    }
    value = -value;
  }
  *out = value;
  return std::string();
}

tmpl::Record templateRecord(const pageData& d) {
  tmpl::Record r;
  r["Title"] = d.Title;
  r["Content"] = d.Content;
  r["Height"] = d.Height;
  r["Width"] = d.Width;
  r["PageNum"] = d.PageNum;
  return r;
}

}  // namespace

Error App::postExport(const SurveyResult& surveyed, PageDocuments* out) {
  logInfo("Start post export functions...");
  const book::Folder& folder = book();
  for (const char* dir : {"pages", "images", "styles", "scripts"}) {
    if (Error err = folder.MakeDir(dir)) {
      return logged(std::move(err));
    }
  }
  *out = PageDocuments();
  copyAssets();

  std::vector<std::string> names;
  if (Error err = folder.List("", &names)) {
    return logged(std::move(err));
  }
  std::sort(names.begin(), names.end());
  // The pages the converter left: links to any other page would lead nowhere.
  for (const std::string& name : names) {
    if (endsWith(name, ".page")) {
      std::int64_t page = 0;  // a name without a number is reported when its page is made
      (void)parsePageNumber(fileNameWithoutExtension(name), &page);
      out->pages.insert(page);
    }
  }
  for (const std::string& name : names) {
    if (Error err = interruption()) {
      return logged(std::move(err));
    }
    // A file whose move failed is kept rather than lost, and the book is incomplete.
    if (endsWith(name, ".woff") || name == "qeb.css") {
      logFailure(folder.Rename(name, joinPath("styles", name)));
    }
    if (endsWith(name, ".png") || endsWith(name, ".jpg") || endsWith(name, ".svg")) {
      logFailure(folder.Rename(name, joinPath("images", name)));
    }
    if (isDrawing(name)) {
      logFailure(folder.Rename(name, joinPath("images", name)));
    } else if (endsWith(name, ".js")) {
      (void)folder.Remove(name);
    }
    if (endsWith(name, ".page")) {
      // A page that failed is missing from the book, which the log says; the pass goes on.
      (void)processPage(name, surveyed, out->pages, &out->texts);
      (void)folder.Remove(name);
    }
  }
  if (Error err = createSpinArray(surveyed.labels)) {
    return err;
  }
  if (Error err = createTextBase(out->texts)) {
    return err;
  }
  createSections(surveyed.tableOfContent);
  (void)createCover();  // a book without its cover picture is still a book
  correctCSS();
  return Error();
}

Error App::processPage(const std::string& name, const SurveyResult& surveyed,
                       const std::set<std::int64_t>& book_pages,
                       std::map<std::int64_t, std::string>* texts) {
  logInfo("Process page", name, "...");
  tmpl::Template tpl;
  if (Error err = loadTemplate("page.tpl", &tpl)) {
    return err;
  }
  std::int64_t page_num = getPageName(name);
  std::string doc_path = joinPath(book::kPagesFolder, book::PageDocumentName(page_num));
  pageData page;
  if (auto it = surveyed.pages.find(page_num); it != surveyed.pages.end()) {
    page = it->second;
  }
  auto fill = [&] {
    pageData fields;
    if (Error err = book().Read(name, &fields.Content)) {
      logError(err.Message());
    }
    fields.Title = markup::EscapeAttr(getPageTitle(surveyed.tableOfContent, page_num));
    fields.Width = page.Width;
    fields.PageNum = page_num;
    return templateRecord(fields);
  };
  auto edit = [&](html::Document* doc) {
    for (html::Node* img : doc->Select("img")) {
      if (const std::string* src = img->Attr("src")) {
        img->SetAttr("src", "../images/" + *src);
      }
    }
    rewriteLinks(doc, book_pages);
    static constexpr std::string_view kHeights[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
    static constexpr std::string_view kNewHeights[] = {"h01", "h02", "h03", "h04", "h05", "h06"};
    for (html::Node* el : doc->Select("div, img, span")) {
      for (size_t i = 0; i < 6; ++i) {
        if (el->HasClass(kHeights[i])) {
          el->AddClass(kNewHeights[i]);
          el->RemoveClass(kHeights[i]);
        }
      }
    }
    std::string h = wholePixels(page.Height);
    std::string w = wholePixels(page.Width);
    for (html::Node* frame : doc->Select(fmt::format(".{}", book::kFrameClass))) {
      // The page drawn sharper for zooming (qeb35-render), with the images.
      if (const std::string* sharp = frame->Attr(book::kFrameSharp)) {
        frame->SetAttr(book::kFrameSharp, "../images/" + *sharp);
      }
      // A script the page runs: only one of the images folder that the renderer names so.
      if (const std::string* drawing = frame->Attr(book::kFrameDrawing)) {
        if (isDrawing(*drawing)) {
          frame->SetAttr(book::kFrameDrawing, "../images/" + *drawing);
        } else {
          std::erase_if(frame->attrs,
                        [](const html::Attribute& a) { return a.name == book::kFrameDrawing; });
        }
      }
      frame->SetAttr("style", fmt::format("height: {}px; width: {}px", h, w));
      frame->SetAttr(book::kFramePage, std::to_string(page_num));
      frame->SetAttr(book::kFrameHeight, h);
      frame->SetAttr(book::kFrameWidth, w);
      frame->SetAttr(book::kFrameOffset, "0");
    }
    for (html::Node* bar : doc->Select("#bookmarksBar")) {
      bar->SetAttr("style", fmt::format("height: {}px;", h));
      bar->SetAttr("data-orig", h);
    }
    addBookPieces(doc, page.Height, page.Width);
    pointHelpLinks(doc, "../");

    std::string search;
    for (html::Node* container : doc->Select("#page-container")) {
      collectText(container, &search);
      // The page's words are in the book's language; the viewer around them stays Russian.
      if (!surveyed.language.empty()) {
        container->SetAttr("lang", surveyed.language);
      }
    }
    search.shrink_to_fit();  // kept until the end of the pass, for every page
    (*texts)[page_num] = std::move(search);
  };
  return writeBookDocument(tpl, doc_path, fill, edit);
}

std::int64_t App::getPageName(const std::string& fname) {
  std::int64_t value = 0;
  if (std::string err = parsePageNumber(fileNameWithoutExtension(fname), &value); !err.empty()) {
    logError(err);
    return 0;
  }
  return value;
}

// The section in effect on the page: the entry that starts last at or before it, whatever the
// order of the outline; of several on that page, the one stored last. For an outline in page
// order this is the last entry stored at or before the page.
std::string getPageTitle(const std::vector<TocItem>& contents, std::int64_t num) {
  const TocItem* best = nullptr;
  for (const TocItem& item : contents) {
    if (item.Page <= num && (best == nullptr || item.Page >= best->Page)) {
      best = &item;
    }
  }
  return best != nullptr ? best->Title : std::string();
}

void App::correctCSS() {
  constexpr std::string_view kPath = book::kStylesheet;
  std::string css;
  if (Error err = book().Read(kPath, &css)) {
    logError(err.Message());
  }
  static const RE2* height_rule = new RE2("\\.h([1-6]){");
  RE2::GlobalReplace(&css, *height_rule, ".h0\\1{");
  logFailure(book().Write(kPath, css));
}

std::string printedLabel(const std::vector<std::string>& labels, std::string_view name) {
  std::int64_t page = book::PageOfDocument(name);
  if (page < 1 || static_cast<std::uint64_t>(page) > labels.size()) {
    return std::string();
  }
  const std::string& label = labels[static_cast<size_t>(page - 1)];
  return label == std::to_string(page) ? std::string() : label;
}

Error App::createSpinArray(const std::vector<std::string>& labels) {
  logInfo("Create spinArray...");
  std::vector<std::string> names;
  if (Error err = book().List(book::kPagesFolder, &names)) {
    return logged(std::move(err));
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    keyed.emplace_back(sortName(name), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());  // std::string compares bytes as unsigned
  std::vector<book::ReadingEntry> entries;
  entries.reserve(keyed.size());
  for (auto& [key, name] : keyed) {
    std::string label = printedLabel(labels, name);
    entries.push_back({std::move(name), std::move(label)});
  }
  return logged(book().Write(book::kReadingOrder, book::ReadingOrderScript(entries)));
}

}  // namespace app

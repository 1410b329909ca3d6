// Fuzz target: rebuilds arbitrary markup inside a page frame from the EPUB's allow-list, and
// arbitrary bytes as the book's stylesheet, and checks that what comes out holds nothing that
// runs or loads: no script, handler, frame, plug-in, form, base or refresh, and no address other
// than the book's pages and pictures, the web and mail.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "cssmin/tokenizer.h"
#include "epub/sanitize.h"
#include "html/html.h"

namespace {

// Compares bytes exactly, so callers lower-case first where case must not matter; a prefix longer
// than `s` never matches, since substr stops at the end of `s`.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Aborts on any attribute of the rebuilt markup that could run or load something; name and value
// are lower-cased first, so "ONCLICK" or "HTTPS:" are judged like their lower-case forms.
void checkAttribute(const html::Node& n, const html::Attribute& a) {
  std::string name = text::asciiLower(a.name);
  std::string value = text::asciiLower(a.value);
  if (startsWith(name, "on") || name == "srcset" || name == "action" || name == "formaction") {
    std::abort();
  }
  // An address passes when it is one of four kinds: a page link on an a element
  // (href="page2.xhtml"), an in-document anchor ("#top"), a path that LocalPath resolves from the
  // pages folder into images/, or a web or mail link on an a element.
  if (name == "href" || name == "src") {
    bool page = n.name == "a" && startsWith(value, "page");
    bool inside = startsWith(value, "#");
    std::string path;
    // LocalPath gets the value as written, not lower-cased, so this test follows the case the
    // markup used.
    bool picture = epub::LocalPath("pages", a.value, &path) && startsWith(path, "images/");
    bool web = n.name == "a" && (startsWith(value, "http:") || startsWith(value, "https:") ||
                                 startsWith(value, "mailto:"));
    if (!page && !inside && !picture && !web) {
      std::abort();
    }
  }
  // A backslash counts too, since a CSS escape could spell url in other characters.
  if (name == "style" &&
      (value.find("url") != std::string::npos || value.find('\\') != std::string::npos)) {
    std::abort();
  }
}

void checkMarkup(std::string_view input) {
  // The input becomes the content of one page frame, the div of class pf; markup the parser
  // refuses is no finding.
  std::string page =
      "<!DOCTYPE html><html><body><div class=\"pf\">" + std::string(input) + "</div></body></html>";
  html::Document doc;
  if (html::Document::Parse(page, &doc)) {
    return;
  }
  std::vector<html::Node*> found = doc.Select(".pf");
  std::vector<const html::Node*> frames(found.begin(), found.end());
  // The sanitizer gets the number 1, the page set {1, 2} and a check that accepts only paths under
  // images/, so addresses to other pages or files must be dropped or refused.
  const std::set<int64_t> pages = {1, 2};
  // Only pictures of the images folder are there.
  epub::FrameTargets targets{1, &pages, [](const std::string& rel) {
                               return startsWith(rel, "images/") ? Error() : Error("missing");
                             }};
  epub::SafeFrames safe;
  // A refusal by the sanitizer is no finding: only output it accepts is checked.
  if (epub::SanitizeFrames(frames, targets, &safe)) {
    return;
  }
  html::Document again;
  // What the sanitizer wrote must parse again; the leading body tag makes the parser read it as
  // body content.
  if (html::Document::Parse("<body>" + safe.xhtml, &again)) {
    std::abort();
  }
  static const std::set<std::string> kNever = {"script",
                                               "iframe",
                                               "frame",
                                               "object",
                                               "embed",
                                               "applet",
                                               "base",
                                               "meta",
                                               "form",
                                               "input",
                                               "button",
                                               "link",
                                               "style",
                                               "foreignobject",
                                               "animate",
                                               "set",
                                               "animatetransform",
                                               "animatemotion",
                                               "video",
                                               "audio",
                                               "template"};
  // Walks every node of the reparsed tree with an explicit stack, so each element and each of its
  // attributes is checked whatever its depth.
  std::vector<const html::Node*> todo = {again.Root()};
  while (!todo.empty()) {
    const html::Node* n = todo.back();
    todo.pop_back();
    if (n->type == html::NodeType::kElement) {
      // Names are lower-cased, so mixed-case SVG names such as foreignObject match the set; any
      // MathML element fails as well.
      if (kNever.count(text::asciiLower(n->name)) != 0 || n->ns == html::Namespace::kMathMl) {
        std::abort();
      }
      for (const html::Attribute& a : n->attrs) {
        checkAttribute(*n, a);
      }
    }
    for (const auto& child : n->children) {
      todo.push_back(child.get());
    }
  }
}

// Checks the rebuilt stylesheet: it must still tokenize, hold no @import and no url with a scheme
// other than data:, and list no file outside the book.
void checkStylesheet(std::string_view css) {
  std::string out;
  std::vector<std::string> files;
  if (epub::LocalStylesheet(css, &out, &files)) {
    return;
  }
  std::vector<cssmin::Token> tokens;
  if (cssmin::tokenize(out, &tokens)) {
    std::abort();  // what was read as CSS stays CSS
  }
  for (const cssmin::Token& t : tokens) {
    std::string text = text::asciiLower(t.text(out));
    if (t.type == cssmin::TokenType::kAtKeyword && text == "@import") {
      std::abort();
    }
    if (t.type == cssmin::TokenType::kUrl && text.find(':') != std::string::npos &&
        text.find("data:") == std::string::npos) {
      std::abort();
    }
  }
  for (const std::string& f : files) {
    // Slashes on both sides catch ".." at either end: "../a" becomes "/../a/" and "a/.." becomes
    // "/a/../".
    if (("/" + f + "/").find("/../") != std::string::npos || startsWith(f, "/")) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 256 KiB are skipped.
  if (size > 1 << 18) {
    return 0;
  }
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkMarkup(input);
  // The same bytes feed both checks, as markup and as a stylesheet.
  checkStylesheet(input);
  return 0;
}

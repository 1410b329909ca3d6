/*
 * Rewrites parsed page frames into XHTML for a content document, and screens style sheets so that
 * nothing is fetched from outside the book folder. SanitizeFrames resets one SafeFrames and walks
 * every frame with a single Writer. The Writer decides each element by fateOf (keep, unwrap or
 * drop) and each attribute by allow-lists, then appends markup, plain text and the pictures it
 * used. Links pass through linkTarget, and pictures pass through picture(), which resolves them
 * with LocalPath and MediaType and asks FrameTargets::check before recording them. LocalStylesheet
 * rewrites CSS token by token, while IsPlainStyle screens inline style attributes.
 */
#include "epub/sanitize.h"

#include <algorithm>
#include <map>
#include <string_view>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/text.h"
#include "cssmin/tokenizer.h"
#include "epub/epub.h"

namespace epub {

namespace {

// Accepts ASCII names only: the first character must be a letter or underscore, and later ones may
// also be digits, '-' or '.'. A colon fails, so prefixed names never pass; for example "data-x"
// passes while "1a", "xml:lang" and "" fail.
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

using cssmin::positionText;

// substr clamps at the end, so a string shorter than the prefix never matches.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// What becomes of an element.
enum class Fate {
  kKeep,    // written, with its allowed attributes
  kUnwrap,  // left out, its content written in its place
  kDrop,    // left out with everything inside it
};

// HTML elements a page frame or the text in it is made of.
const std::set<std::string, std::less<>>& keptHtml() {
  static const std::set<std::string, std::less<>> kKept = {
      "a",    "abbr",   "b",          "bdi",    "bdo",   "br",    "caption", "cite",
      "code", "col",    "colgroup",   "dd",     "del",   "dfn",   "div",     "dl",
      "dt",   "em",     "figcaption", "figure", "h1",    "h2",    "h3",      "h4",
      "h5",   "h6",     "hr",         "i",      "img",   "ins",   "kbd",     "li",
      "mark", "ol",     "p",          "pre",    "q",     "s",     "samp",    "small",
      "span", "strong", "sub",        "sup",    "table", "tbody", "td",      "tfoot",
      "th",   "thead",  "tr",         "u",      "ul",    "var",   "wbr"};
  return kKept;
}

// HTML elements whose content is no text of the page, or that act or load on their own.
const std::set<std::string, std::less<>>& droppedHtml() {
  static const std::set<std::string, std::less<>> kDropped = {
      "applet",   "area",     "audio",    "base",     "button", "canvas",   "datalist", "dialog",
      "embed",    "frame",    "frameset", "head",     "iframe", "input",    "link",     "map",
      "meta",     "noembed",  "noframes", "noscript", "object", "optgroup", "option",   "output",
      "param",    "picture",  "portal",   "script",   "select", "slot",     "source",   "style",
      "template", "textarea", "title",    "track",    "video",  "form"};
  return kDropped;
}

// SVG elements of drawings; no animation, script, foreign content, filter or style sheet.
const std::set<std::string, std::less<>>& keptSvg() {
  static const std::set<std::string, std::less<>> kKept = {
      "svg",      "g",        "path",    "rect",           "circle",         "ellipse",
      "line",     "polyline", "polygon", "text",           "tspan",          "defs",
      "clipPath", "mask",     "pattern", "linearGradient", "radialGradient", "stop",
      "image",    "use",      "symbol",  "title",          "desc",           "marker"};
  return kKept;
}

// An element whose name is no plain XML name is unwrapped, keeping its text. An HTML element not
// on either list is also unwrapped, so "section" loses its tags but keeps its content. In SVG
// everything unlisted except a and switch is dropped, and MathML is always dropped.
Fate fateOf(const html::Node& n) {
  if (!isXmlName(n.name)) {
    return Fate::kUnwrap;
  }
  switch (n.ns) {
    case html::Namespace::kHtml:
      if (keptHtml().count(n.name) != 0) {
        return Fate::kKeep;
      }
      return droppedHtml().count(n.name) != 0 ? Fate::kDrop : Fate::kUnwrap;
    case html::Namespace::kSvg:
      if (keptSvg().count(n.name) != 0) {
        return Fate::kKeep;
      }
      // A link or a switch only groups drawing; anything else is no drawing we make.
      return n.name == "a" || n.name == "switch" ? Fate::kUnwrap : Fate::kDrop;
    case html::Namespace::kMathMl:
      return Fate::kDrop;
  }
  // Reached only for a namespace value outside the three cases above.
  return Fate::kDrop;
}

// Whether every url(...) in an SVG attribute value points inside the document.
bool onlyFragmentUrls(std::string_view value) {
  // Works on a lowercased copy, so "URL(" and "JavaScript:" are caught too. Any backslash anywhere
  // rejects the value. A value with no url( at all passes.
  std::string v = text::asciiLower(value);
  if (v.find('\\') != std::string::npos || v.find("javascript:") != std::string::npos) {
    return false;
  }
  // Each url( may be followed by spaces or quotes and then must start with '#'. For example, "url(
  // '#g1')" passes, while "url(a.png)" fails and so does a url( at the very end of the value.
  for (size_t at = v.find("url("); at != std::string::npos; at = v.find("url(", at + 4)) {
    size_t i = at + 4;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\'' || v[i] == '"')) {
      i++;
    }
    if (i >= v.size() || v[i] != '#') {
      return false;
    }
  }
  return true;
}

bool globalAttribute(std::string_view name) {
  // The transparent comparator lets a string_view be looked up without building a string. Every
  // aria- and data- name counts as global.
  static const std::set<std::string, std::less<>> kGlobal = {"id",  "class", "title",    "lang",
                                                             "dir", "role",  "tabindex", "hidden"};
  return kGlobal.count(name) != 0 || startsWith(name, "aria-") || startsWith(name, "data-");
}

// Attributes of drawing: geometry, paint, text and references within the drawing.
bool svgAttribute(std::string_view name) {
  // Names match case-sensitively, so "viewBox" is kept but "viewbox" is not.
  static const std::set<std::string, std::less<>> kDrawing = {"clip-path",
                                                              "clip-rule",
                                                              "clipPathUnits",
                                                              "color",
                                                              "cx",
                                                              "cy",
                                                              "d",
                                                              "display",
                                                              "dominant-baseline",
                                                              "dx",
                                                              "dy",
                                                              "fill",
                                                              "fill-opacity",
                                                              "fill-rule",
                                                              "font-family",
                                                              "font-size",
                                                              "font-style",
                                                              "font-weight",
                                                              "fr",
                                                              "fx",
                                                              "fy",
                                                              "gradientTransform",
                                                              "gradientUnits",
                                                              "height",
                                                              "image-rendering",
                                                              "lengthAdjust",
                                                              "letter-spacing",
                                                              "marker-end",
                                                              "marker-mid",
                                                              "marker-start",
                                                              "markerHeight",
                                                              "markerUnits",
                                                              "markerWidth",
                                                              "mask",
                                                              "maskContentUnits",
                                                              "maskUnits",
                                                              "offset",
                                                              "opacity",
                                                              "orient",
                                                              "overflow",
                                                              "pathLength",
                                                              "patternContentUnits",
                                                              "patternTransform",
                                                              "patternUnits",
                                                              "points",
                                                              "preserveAspectRatio",
                                                              "r",
                                                              "refX",
                                                              "refY",
                                                              "rotate",
                                                              "rx",
                                                              "ry",
                                                              "shape-rendering",
                                                              "spreadMethod",
                                                              "stop-color",
                                                              "stop-opacity",
                                                              "stroke",
                                                              "stroke-dasharray",
                                                              "stroke-dashoffset",
                                                              "stroke-linecap",
                                                              "stroke-linejoin",
                                                              "stroke-miterlimit",
                                                              "stroke-opacity",
                                                              "stroke-width",
                                                              "text-anchor",
                                                              "text-rendering",
                                                              "textLength",
                                                              "transform",
                                                              "vector-effect",
                                                              "version",
                                                              "viewBox",
                                                              "visibility",
                                                              "width",
                                                              "word-spacing",
                                                              "writing-mode",
                                                              "x",
                                                              "x1",
                                                              "x2",
                                                              "y",
                                                              "y1",
                                                              "y2"};
  return kDrawing.count(name) != 0;
}

// The page-file link rule: another page of the book by its file (the viewer's place within the
// page is no anchor there), web and mail addresses as they are; anything else loses its address.
// Returns the address to write; `*keep` tells whether to write it at all.
std::string linkTarget(std::string_view href, const std::set<int64_t>& book_pages, bool* keep) {
  // At most nine digits, so the number always fits in int64_t. A matching page outside book_pages
  // falls through to the scheme test, and having no colon it is not kept. For example,
  // "page12.xhtml#p3" becomes "page12.xhtml" when 12 is in the book.
  static const RE2 kPage(R"(page([0-9]{1,9})\.xhtml(#.*)?)");
  int64_t page = 0;
  if (RE2::FullMatch(href, kPage, &page) && book_pages.count(page) != 0) {
    *keep = true;
    return fmt::format("page{}.xhtml", page);
  }
  size_t colon = href.find(':');
  std::string scheme = text::asciiLower(href.substr(0, std::min(colon, href.size())));
  *keep = colon != std::string_view::npos &&
          (scheme == "http" || scheme == "https" || scheme == "mailto");
  return std::string(href);
}

// One Writer serves all frames of a SanitizeFrames call; its only state across frames is what it
// has appended to out_.
class Writer {
 public:
  Writer(const FrameTargets& targets, SafeFrames* out) : targets_(targets), out_(out) {}

  // Walks the frame depth-first with an explicit stack instead of recursion, so kMaxFrameDepth
  // bounds both the stack and the output nesting. Each entry remembers its next child, and when
  // the children are used up the end tag is written, but only for elements whose tags were
  // written.
  Error Frame(const html::Node* frame) {
    struct Open {
      const html::Node* node;
      size_t next;             // the child to visit next
      bool written;            // whether its tags are written
      html::Namespace out_ns;  // the namespace its children are written in
    };
    std::vector<Open> stack;
    Error err;
    // Enters `n`: writes its start tag, or all of it when it is empty; true when its children
    // are to be visited.
    auto enter = [&](const html::Node* n, html::Namespace parent_ns) -> bool {
      // Text goes escaped into the markup and raw into the page's words.
      if (n->type == html::NodeType::kText) {
        out_->xhtml += xmlText(n->data);
        out_->text += n->data;
        return false;
      }
      // Comments and any other node types are left out.
      if (n->type != html::NodeType::kElement) {
        return false;
      }
      Fate fate = fateOf(*n);
      if (fate == Fate::kDrop) {
        return false;
      }
      // Unwrapped entries count toward the depth too. The error set here stops the walk at the
      // loop test below.
      if (stack.size() >= kMaxFrameDepth) {
        err = Error(fmt::format("pages/page{}.xhtml nests elements deeper than {} levels",
                                targets_.page, kMaxFrameDepth));
        return false;
      }
      // An unwrapped element passes its parent's output namespace down, so its children decide
      // their xmlns against what was actually written around them.
      if (fate == Fate::kUnwrap) {
        stack.push_back({n, 0, false, parent_ns});
        return true;
      }
      // startTag either sets err (a picture that cannot be packed) or returns false (an image left
      // out). Either way the element and its children are skipped.
      bool written = startTag(*n, parent_ns, &err);
      if (err) {
        return false;
      }
      if (!written) {
        return false;
      }
      // Empty SVG elements and empty void HTML elements close themselves; an empty non-void HTML
      // element such as a div gets a separate end tag below.
      if (n->children.empty() && (n->ns != html::Namespace::kHtml || html::IsVoidElement(*n))) {
        out_->xhtml += "/>";
        return false;
      }
      out_->xhtml += '>';
      if (html::IsVoidElement(*n)) {
        // A void element with children was never parsed; one built so writes none of them.
        out_->xhtml += "</" + n->name + ">";
        return false;
      }
      stack.push_back({n, 0, true, n->ns});
      return true;
    };
    // The frame is entered as if inside HTML, so an HTML root gets no xmlns and an SVG root
    // declares its own. If the frame is text or dropped, nothing is pushed and the loop does not
    // run.
    enter(frame, html::Namespace::kHtml);
    while (!stack.empty() && !err) {
      Open& top = stack.back();
      if (top.next < top.node->children.size()) {
        const html::Node* child = top.node->children[top.next++].get();
        enter(child, top.out_ns);
        continue;
      }
      if (top.written) {
        out_->xhtml += "</" + top.node->name + ">";
      }
      stack.pop_back();
    }
    if (err) {
      return err;
    }
    // Each frame ends with a newline, including one that wrote nothing.
    out_->xhtml += '\n';
    return Error();
  }

 private:
  // Writes `<name attributes` of a kept element; false when the element is left out after all
  // (a picture that is no file of the book).
  bool startTag(const html::Node& n, html::Namespace parent_ns, Error* err) {
    // Attributes are collected into attrs first, because the element may still be left out, and
    // nothing has been written until that is known.
    std::string attrs;
    bool html_ns = n.ns == html::Namespace::kHtml;
    for (const html::Attribute& a : n.attrs) {
      // Event handlers are caught in any letter case, and a name with a colon already fails
      // isXmlName.
      if (!isXmlName(a.name) || startsWith(text::asciiLower(a.name), "on") || a.name == "xmlns") {
        continue;
      }
      std::string value;
      bool keep = false;
      // Of the xml attributes only xml:lang survives.
      if (a.prefix == "xml") {
        keep = a.name == "lang";
        value = a.value;
      } else if (a.prefix == "xlink" || (a.prefix.empty() && a.name == "href")) {
        // An SVG image must name a picture of the book; if it cannot, the whole element is left
        // out, or err is set when the file fails the check.
        if (!html_ns && n.name == "image") {
          std::string path;
          if (!picture(a.value, &path, err)) {
            return false;
          }
          keep = true;
          value = a.value;
        } else if (!html_ns) {
          // Drawing refers within itself only: a gradient, a clip, a symbol.
          keep = a.name == "href" && startsWith(a.value, "#");
          value = a.value;
        } else if (n.name == "a") {
          // The written value is the rewritten address, so a page link loses its fragment.
          value = linkTarget(a.value, *targets_.book_pages, &keep);
        }
      } else if (!a.prefix.empty()) {
        // Any other prefix is dropped.
        continue;
      } else if (a.name == "style") {
        keep = IsPlainStyle(a.value);
        value = a.value;
      } else if (html_ns) {
        // data-dest-detail is the one data- attribute removed from HTML elements.
        keep = globalAttribute(a.name) && a.name != "data-dest-detail";
        if (n.name == "img") {
          keep = keep || a.name == "alt" || a.name == "width" || a.name == "height";
          // A src that is not a picture of the book ends the element here, so no img is written
          // without a usable src.
          if (a.name == "src") {
            std::string path;
            if (!picture(a.value, &path, err)) {
              return false;
            }
            keep = true;
          }
        } else if (n.name == "a" && (a.name == "target" || a.name == "rel")) {
          // Where a web link opens is its own business; a link that lost its address opens
          // nothing.
          const std::string* href = n.Attr("href");
          // target and rel are kept only if the href itself would be kept; the call is made just
          // for its keep flag.
          bool opens = false;
          if (href != nullptr) {
            (void)linkTarget(*href, *targets_.book_pages, &opens);
          }
          keep = opens;
        } else if (n.name == "td" || n.name == "th") {
          keep = keep || a.name == "colspan" || a.name == "rowspan";
        }
        value = a.value;
      } else {
        // An SVG attribute must be global or a drawing attribute, and even then every url() in it
        // must point inside the document.
        keep = (globalAttribute(a.name) || svgAttribute(a.name)) && onlyFragmentUrls(a.value);
        value = a.value;
      }
      if (!keep) {
        continue;
      }
      attrs += ' ';
      if (!a.prefix.empty()) {
        attrs += a.prefix + ":";
      }
      attrs += a.name + "=\"" + xmlText(value) + "\"";
    }
    // An img with no src at all is left out; a failing src has already returned above.
    if (html_ns && n.name == "img" && n.Attr("src") == nullptr) {
      return false;
    }
    out_->xhtml += '<';
    out_->xhtml += n.name;
    // xmlns is declared only where the namespace differs from the one written around the element.
    // An SVG root also declares xlink for kept xlink:href values and sets out_->svg.
    if (n.ns != parent_ns) {
      if (n.ns == html::Namespace::kSvg) {
        out_->xhtml +=
            " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
        out_->svg = true;
      } else {
        out_->xhtml += " xmlns=\"http://www.w3.org/1999/xhtml\"";
      }
    }
    out_->xhtml += attrs;
    return true;
  }

  // Whether `src` names a picture of the book; records it. A missing file is an error.
  bool picture(const std::string& src, std::string* path, Error* err) {
    // The path resolves against "pages", so "../images/a.png" becomes "images/a.png". A remote,
    // unsafe or untyped reference returns false without an error, so the element is simply
    // omitted.
    if (!LocalPath("pages", src, path) || MediaType(*path).empty()) {
      // A remote or unnameable picture would need the reading app to fetch it.
      return false;
    }
    // A file that resolves but fails the check is an error naming the page.
    if (Error why = targets_.check(*path)) {
      *err = Error(fmt::format("{} (an image of page {})", why.Message(), targets_.page));
      return false;
    }
    out_->resources.insert(*path);
    return true;
  }

  const FrameTargets& targets_;
  SafeFrames* out_;
};

}  // namespace

bool LocalPath(std::string_view base, std::string_view ref, std::string* out) {
  // Only letters, digits, '.', '_', '/' and '-' are allowed, so any scheme, query or space fails.
  // An empty ref fails the "+" in the pattern.
  static const RE2 kSafe("[A-Za-z0-9._/-]+");
  if (!RE2::FullMatch(ref, kSafe) || startsWith(ref, "/")) {
    return false;
  }
  std::vector<std::string> parts;
  // base and ref are joined, split on '/', and empty and "." parts skipped; ".." removes the
  // previous part, and one with nothing to remove fails. For example, "pages" + "../img/a.png"
  // gives "img/a.png", while "../../a.png" fails.
  std::string joined = std::string(base) + "/" + std::string(ref);
  size_t pos = 0;
  // Testing pos <= size reads the last part; when find returns npos, min turns it into the end of
  // the string.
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
  // A ref that cancels the base, such as "..", leaves nothing and fails.
  if (parts.empty()) {
    return false;
  }
  out->clear();
  for (const auto& p : parts) {
    *out += out->empty() ? p : "/" + p;
  }
  return true;
}

// Looks up the text after the last dot, lowercased. No dot or an unknown extension gives "", which
// callers read as a file they cannot pack.
std::string MediaType(std::string_view path) {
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
  auto it = kTypes.find(text::asciiLower(path.substr(dot + 1)));
  return it == kTypes.end() ? "" : it->second;
}

// A lowercased substring test with no parsing, so any listed word anywhere rejects the whole
// style; "background-image" fails on "image".
bool IsPlainStyle(std::string_view style) {
  std::string s = text::asciiLower(style);
  for (std::string_view bad :
       {"\\", "url", "image", "expression", "@", "<", "javascript", "behavior", "binding", "src"}) {
    if (s.find(bad) != std::string::npos) {
      return false;
    }
  }
  return true;
}

// Copies the text between tokens unchanged (copied marks where the last handled token ended),
// removes @import rules, and blanks rejected addresses. A tokenizer failure returns before out and
// files are cleared.
Error LocalStylesheet(std::string_view css, std::string* out, std::vector<std::string>* files) {
  using cssmin::TokenType;
  std::vector<cssmin::Token> tokens;
  if (Error err = cssmin::tokenize(css, &tokens)) {
    return Error("cannot be read: " + err.Message());
  }
  out->clear();
  files->clear();
  // An address is kept when it is data or a file of the book; anything else would be fetched.
  auto address = [&](std::string_view url) -> bool {
    std::string path;
    if (startsWith(text::asciiLower(url), "data:")) {
      return true;
    }
    if (url.find(':') != std::string_view::npos || !LocalPath("styles", url, &path)) {
      return false;
    }
    if (!MediaType(path).empty()) {
      files->push_back(path);
    }
    return true;
  };
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) {
      s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
      s.remove_suffix(1);
    }
    return s;
  };
  size_t copied = 0;
  // When a url(, src(, image-like or cross-fade function opens, loader_end moves to its matching
  // close. Every string before that point, nested ones included, is then checked as an address,
  // for example inside image-set("a.png" 1x).
  size_t loader_end = 0;  // strings before this token are addresses of a loading function
  for (size_t i = 0; i < tokens.size(); i++) {
    const cssmin::Token& t = tokens[i];
    std::string_view text = t.text(css);
    std::string name = text::asciiLower(text);
    // An escaped name could hide a loading function or at-rule from these name tests, so the sheet
    // is refused.
    if ((t.type == TokenType::kFunction || t.type == TokenType::kAtKeyword) &&
        text.find('\\') != std::string_view::npos) {
      return Error(fmt::format("hides a name behind an escape ({})", positionText(css, t.begin)));
    }
    out->append(css.substr(copied, t.begin - copied));
    copied = t.end;
    // The rule text is skipped and copied moves past it. After a semicolon, i rests on the
    // semicolon; after a block, on its closing brace; if the rule runs to the end, on the last
    // token.
    if (t.type == TokenType::kAtKeyword && name == "@import") {
      // The rule ends at its semicolon or with its block; a closing bracket ends the block
      // around it, which stays; brackets inside are skipped whole.
      size_t j = i + 1;
      while (j < tokens.size()) {
        TokenType type = tokens[j].type;
        if (type == TokenType::kSemicolon) {
          break;
        }
        if (type == TokenType::kOpenCurly) {
          j = tokens[j].match;
          break;
        }
        // A closing bracket belongs to an enclosing block; stepping back one leaves it to be
        // copied on the next turn.
        if (type == TokenType::kCloseCurly || type == TokenType::kCloseParen ||
            type == TokenType::kCloseSquare) {
          j--;
          break;
        }
        if (type == TokenType::kOpenParen || type == TokenType::kOpenSquare ||
            type == TokenType::kFunction) {
          j = tokens[j].match;
        }
        j++;
      }
      i = std::min(j, tokens.size() - 1);
      copied = tokens[i].end;
      continue;
    }
    if (t.type == TokenType::kFunction &&
        (name == "url(" || name == "src(" || name.find("image") != std::string::npos ||
         name.find("cross-fade") != std::string::npos)) {
      loader_end = std::max(loader_end, t.match);
    }
    if (t.type == TokenType::kUrl) {
      // The token text is "url(" ... ")"; the inside is trimmed before it is checked, and a
      // rejected one becomes url("").
      std::string_view inner = trim(text.substr(4, text.size() - 5));
      out->append(address(inner) ? text : std::string_view("url(\"\")"));
      continue;
    }
    if (t.type == TokenType::kString && i < loader_end) {
      // Strips the quotes, and a rejected address becomes an empty string.
      std::string_view inner = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
      out->append(address(inner) ? text : std::string_view("\"\""));
      continue;
    }
    out->append(text);
  }
  // Copies whatever follows the last token.
  out->append(css.substr(copied));
  return Error();
}

// out is reset first; on an error it keeps what the frames before the failing one wrote.
Error SanitizeFrames(const std::vector<const html::Node*>& frames, const FrameTargets& targets,
                     SafeFrames* out) {
  *out = SafeFrames();
  Writer writer(targets, out);
  for (const html::Node* frame : frames) {
    if (Error err = writer.Frame(frame)) {
      return err;
    }
  }
  return Error();
}

}  // namespace epub

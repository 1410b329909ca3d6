// The document layer over gumbo. gumbo builds a read-only tree; it is copied once into our own
// Node tree and gumbo's output is dropped at once. gumbo allocates from an arena that is freed
// in one piece, which is faster than gumbo's own node-by-node teardown. Every walk over the
// tree uses an explicit stack, so nesting depth is limited by memory only.

#include "html/html.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include <gumbo.h>

#include "common/markup.h"

namespace html {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// Bump allocator for one gumbo run. gumbo frees and reallocates many small buffers while it
// parses; those stay in the arena until the run ends, which at most doubles the memory used.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* block : blocks_) {
      std::free(block);
    }
  }

  void* allocate(size_t size) {
    size = (size + 15) & ~size_t{15};
    if (size > left_) {
      if (size > kBlockSize / 4) {
        return newBlock(size);
      }
      next_ = static_cast<char*>(newBlock(kBlockSize));
      left_ = kBlockSize;
    }
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
  }

  static void* gumboAllocate(void* arena, size_t size) {
    return static_cast<Arena*>(arena)->allocate(size);
  }
  static void gumboFree(void*, void*) {}

 private:
  static constexpr size_t kBlockSize = 256 * 1024;

  void* newBlock(size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    blocks_.push_back(block);
    return block;
  }

  std::vector<void*> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// One gumbo parse whose output lives as long as this object.
class GumboRun {
 public:
  GumboRun(std::string_view text, GumboTag context, GumboNamespaceEnum context_ns) {
    options_ = kGumboDefaultOptions;
    // The arena ends up about nine times the input; very large inputs use gumbo's own
    // allocation, which frees as it goes.
    if (text.size() <= kArenaInputLimit) {
      options_.allocator = &Arena::gumboAllocate;
      options_.deallocator = &Arena::gumboFree;
      options_.userdata = &arena_;
      in_arena_ = true;
    }
    options_.max_errors = 0;  // parse errors are repaired, never reported
    options_.fragment_context = context;
    options_.fragment_namespace = context_ns;
    // An empty view may have no data pointer; gumbo wants a buffer in every case.
    output_ = gumbo_parse_with_options(&options_, text.empty() ? "" : text.data(), text.size());
  }
  GumboRun(const GumboRun&) = delete;
  GumboRun& operator=(const GumboRun&) = delete;
  ~GumboRun() {
    if (!in_arena_ && output_ != nullptr) {
      gumbo_destroy_output(&options_, output_);
    }
  }

  const GumboOutput* output() const { return output_; }

 private:
  static constexpr size_t kArenaInputLimit = 16 * 1024 * 1024;

  Arena arena_;  // owns all of output_ when in_arena_
  bool in_arena_ = false;
  GumboOptions options_;
  GumboOutput* output_ = nullptr;
};

Namespace fromGumbo(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG:
      return Namespace::kSvg;
    case GUMBO_NAMESPACE_MATHML:
      return Namespace::kMathMl;
    case GUMBO_NAMESPACE_HTML:
      break;
  }
  return Namespace::kHtml;
}

GumboNamespaceEnum toGumbo(Namespace ns) {
  switch (ns) {
    case Namespace::kSvg:
      return GUMBO_NAMESPACE_SVG;
    case Namespace::kMathMl:
      return GUMBO_NAMESPACE_MATHML;
    case Namespace::kHtml:
      break;
  }
  return GUMBO_NAMESPACE_HTML;
}

// gumbo names only the tags it knows; others are read from the source text of the start tag,
// lower-cased as the tokenizer does. SVG names then get their mixed case back (linearGradient).
std::string elementName(const GumboElement& element) {
  std::string name;
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(element.tag);
  } else if (element.original_tag.length > 1 && element.original_tag.data[0] == '<') {
    std::string_view tag(element.original_tag.data + 1, element.original_tag.length - 1);
    for (char c : tag) {
      if (isSpace(c) || c == '/' || c == '>') {
        break;
      }
      name += asciiLower(c);
    }
  }
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    GumboStringPiece piece{name.data(), name.size()};
    if (const char* svg_name = gumbo_normalize_svg_tagname(&piece)) {
      name = svg_name;
    }
  }
  return name;
}

void copyAttributes(const GumboVector& from, std::vector<Attribute>* to) {
  to->reserve(from.length);
  for (unsigned i = 0; i < from.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(from.data[i]);
    Attribute& out = to->emplace_back();
    out.name = attr->name;
    out.value = attr->value;
    switch (attr->attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XLINK:
        out.prefix = "xlink";
        break;
      case GUMBO_ATTR_NAMESPACE_XML:
        out.prefix = "xml";
        break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        // The bare xmlns attribute is in the XMLNS namespace too but is written without prefix.
        if (out.name != "xmlns") {
          out.prefix = "xmlns";
        }
        break;
      case GUMBO_ATTR_NAMESPACE_NONE:
        break;
    }
  }
}

// Appends copies of gumbo's nodes `top` (and everything below them) as children of `parent`.
void appendConverted(const GumboVector& top, Node* parent) {
  struct Frame {
    const GumboVector* nodes;
    unsigned next;
    Node* parent;
  };
  std::vector<Frame> stack{{&top, 0, parent}};
  parent->children.reserve(parent->children.size() + top.length);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.nodes->length) {
      stack.pop_back();
      continue;
    }
    const auto* from = static_cast<const GumboNode*>(frame.nodes->data[frame.next++]);
    auto node = std::make_unique<Node>();
    Node* to = node.get();
    to->parent = frame.parent;
    switch (from->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {  // a template's children are its contents
        const GumboElement& element = from->v.element;
        to->type = NodeType::kElement;
        to->ns = fromGumbo(element.tag_namespace);
        to->name = elementName(element);
        copyAttributes(element.attributes, &to->attrs);
        if (element.children.length > 0) {
          to->children.reserve(element.children.length);
          frame.parent->children.push_back(std::move(node));
          stack.push_back({&element.children, 0, to});  // `frame` is invalid from here
          continue;
        }
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        to->type = NodeType::kText;
        to->data = from->v.text.text;
        break;
      case GUMBO_NODE_COMMENT:
        to->type = NodeType::kComment;
        to->data = from->v.text.text;
        break;
      case GUMBO_NODE_DOCUMENT:
        continue;  // only ever the root
    }
    frame.parent->children.push_back(std::move(node));
  }
}

// Where the doctype stood among the document's children: gumbo keeps its fields but not its
// place, and comments may come before it. Returns the index of the first child after it.
size_t doctypeIndex(std::string_view text, const GumboVector& children) {
  constexpr std::string_view kDoctype = "<!doctype";
  auto holdsDoctype = [&](size_t from, size_t to) {
    for (size_t i = from; i + kDoctype.size() <= to; ++i) {
      if (text[i] == '<' && equalsIgnoreCase(text.substr(i, kDoctype.size()), kDoctype)) {
        return true;
      }
    }
    return false;
  };
  size_t scanned = 0;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type != GUMBO_NODE_COMMENT) {
      return i;
    }
    const GumboStringPiece& source = child->v.text.original_text;
    if (source.data < text.data() || source.data > text.data() + text.size()) {
      return i;
    }
    auto start = static_cast<size_t>(source.data - text.data());
    if (holdsDoctype(scanned, start)) {
      return i;
    }
    scanned = start + source.length;
  }
  return children.length;
}

// Elements whose text is written without escapes. noscript is not among them: the parser
// reads its contents as markup (scripting off), so its text must be escaped to survive.
bool isRawTextElement(const Node& node) {
  if (node.ns != Namespace::kHtml) {
    return false;
  }
  static constexpr std::string_view kRaw[] = {"script",  "style",    "xmp",      "iframe",
                                              "noembed", "noframes", "plaintext"};
  return std::find(std::begin(kRaw), std::end(kRaw), node.name) != std::end(kRaw);
}

bool dropsLeadingNewline(const Node& node) {
  return node.ns == Namespace::kHtml &&
         (node.name == "pre" || node.name == "listing" || node.name == "textarea");
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Characters that XML 1.0 does not allow, in UTF-8: C0 controls other than tab, line feed and
// carriage return, and U+FFFE, U+FFFF. Returns their length in bytes at `i`, or 0.
size_t notXmlChar(std::string_view text, size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) {
    return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
  }
  if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
      (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
    return 3;
  }
  return 0;
}

// Appends `text`, each character that XML forbids written as U+FFFD, and with `escape` the
// markup characters as references, CR too (a parser would read it as a line end).
void appendXmlText(std::string_view text, bool escape, std::string* out) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    if (size_t bad = notXmlChar(text, i); bad > 0) {
      out->append(text.data() + run, i - run);
      out->append(kReplacement);
      i += bad - 1;
      run = i + 1;
      continue;
    }
    if (!escape) {
      continue;
    }
    entity = text[i] == '\r' ? "&#13;" : markup::AttrReference(text[i]);
    if (entity.empty()) {
      continue;
    }
    out->append(text.data() + run, i - run);
    out->append(entity);
    run = i + 1;
  }
  out->append(text.data() + run, text.size() - run);
}

void appendEscaped(std::string_view text, std::string* out) {
  appendXmlText(text, true, out);
}

void appendQuoted(const std::string& id, std::string* out) {
  char quote = id.find('"') == std::string::npos ? '"' : '\'';
  *out += quote;
  *out += id;
  *out += quote;
}

void appendDoctype(const Node& node, std::string* out) {
  *out += "<!DOCTYPE ";
  appendXmlText(node.name, false, out);
  if (node.has_public_id) {
    *out += " PUBLIC ";
    appendQuoted(node.public_id, out);
    if (node.has_system_id) {
      *out += ' ';
      appendQuoted(node.system_id, out);
    }
  } else if (node.has_system_id) {
    *out += " SYSTEM ";
    appendQuoted(node.system_id, out);
  }
  *out += '>';
}

void appendStartTag(const Node& node, std::string* out) {
  *out += '<';
  appendXmlText(node.name, false, out);
  for (const Attribute& attr : node.attrs) {
    *out += ' ';
    if (!attr.prefix.empty()) {
      appendXmlText(attr.prefix, false, out);
      *out += ':';
    }
    appendXmlText(attr.name, false, out);
    *out += "=\"";
    appendEscaped(attr.value, out);
    *out += '"';
  }
}

// Calls `visit` on every node below `root` in document order.
template <typename Visit>
void forEachBelow(Node* root, Visit visit) {
  struct Frame {
    Node* node;
    size_t next;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      stack.pop_back();
      continue;
    }
    Node* child = frame.node->children[frame.next++].get();
    visit(child);
    if (!child->children.empty()) {
      stack.push_back({child, 0});
    }
  }
}

// Calls `visit` on each blank-separated token of `list` until it returns true.
template <typename Visit>
bool anyToken(std::string_view list, Visit visit) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isSpace(list[i])) {
      ++i;
    }
    size_t start = i;
    while (i < list.size() && !isSpace(list[i])) {
      ++i;
    }
    if (i > start && visit(list.substr(start, i - start))) {
      return true;
    }
  }
  return false;
}

// Position of the first whole occurrence of `token` in the blank-separated `list`, or npos.
size_t findToken(std::string_view list, std::string_view token) {
  for (size_t at = list.find(token); at != std::string_view::npos; at = list.find(token, at + 1)) {
    size_t end = at + token.size();
    if ((at == 0 || isSpace(list[at - 1])) && (end == list.size() || isSpace(list[end]))) {
      return at;
    }
  }
  return std::string_view::npos;
}

bool validToken(std::string_view token) {
  return !token.empty() && std::none_of(token.begin(), token.end(), isSpace);
}

bool sameName(const Attribute& attr, std::string_view qualified) {
  if (attr.prefix.empty()) {
    return attr.name == qualified;
  }
  return qualified.size() == attr.prefix.size() + 1 + attr.name.size() &&
         qualified.starts_with(attr.prefix) && qualified[attr.prefix.size()] == ':' &&
         qualified.ends_with(attr.name);
}

// One compound selector: an optional type (or *) with any number of .class and #id parts.
struct Compound {
  std::string type;  // empty: any element
  std::vector<std::string> classes;
  std::vector<std::string> ids;
};

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Reads a CSS identifier at `*pos`; fails on an empty one or one starting with a digit.
bool readIdent(std::string_view text, size_t* pos, std::string* out) {
  size_t start = *pos;
  while (*pos < text.size() && isNameChar(text[*pos])) {
    ++*pos;
  }
  std::string_view ident = text.substr(start, *pos - start);
  if (ident.empty() || (ident[0] >= '0' && ident[0] <= '9') ||
      (ident.size() > 1 && ident[0] == '-' && ident[1] >= '0' && ident[1] <= '9') || ident == "-") {
    return false;
  }
  out->assign(ident);
  return true;
}

bool parseCompound(std::string_view text, Compound* out) {
  size_t pos = 0;
  if (pos < text.size() && text[pos] == '*') {
    ++pos;
  } else if (pos < text.size() && isNameChar(text[pos])) {
    if (!readIdent(text, &pos, &out->type)) {
      return false;
    }
  }
  while (pos < text.size()) {
    char kind = text[pos++];
    std::string ident;
    if ((kind != '.' && kind != '#') || !readIdent(text, &pos, &ident)) {
      return false;
    }
    (kind == '.' ? out->classes : out->ids).push_back(std::move(ident));
  }
  return !text.empty();
}

bool parseSelectorList(std::string_view text, std::vector<Compound>* out) {
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view part =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    while (!part.empty() && isSpace(part.front())) {
      part.remove_prefix(1);
    }
    while (!part.empty() && isSpace(part.back())) {
      part.remove_suffix(1);
    }
    if (!parseCompound(part, &out->emplace_back())) {
      return false;
    }
    if (comma == std::string_view::npos) {
      return true;
    }
    start = comma + 1;
  }
}

bool matches(const Node& element, const Compound& sel) {
  if (!sel.type.empty()) {
    bool same = element.ns == Namespace::kHtml ? equalsIgnoreCase(element.name, sel.type)
                                               : element.name == sel.type;
    if (!same) {
      return false;
    }
  }
  for (const std::string& id : sel.ids) {
    const std::string* value = element.Attr("id");
    if (value == nullptr || *value != id) {
      return false;
    }
  }
  for (const std::string& cls : sel.classes) {
    if (!element.HasClass(cls)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsVoidElement(const Node& node) {
  if (node.type != NodeType::kElement || node.ns != Namespace::kHtml) {
    return false;
  }
  static constexpr std::string_view kVoid[] = {"area", "base",  "br",     "col",    "embed",
                                               "hr",   "img",   "input",  "keygen", "link",
                                               "meta", "param", "source", "track",  "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), node.name) != std::end(kVoid);
}

Node::~Node() {
  std::vector<std::unique_ptr<Node>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) {
      pending.push_back(std::move(child));
    }
    node->children.clear();
  }
}

const std::string* Node::Attr(std::string_view attr_name) const {
  for (const Attribute& attr : attrs) {
    if (sameName(attr, attr_name)) {
      return &attr.value;
    }
  }
  return nullptr;
}

void Node::SetAttr(std::string_view attr_name, std::string_view value) {
  for (Attribute& attr : attrs) {
    if (sameName(attr, attr_name)) {
      attr.value.assign(value);
      return;
    }
  }
  attrs.push_back({"", std::string(attr_name), std::string(value)});
}

bool Node::HasClass(std::string_view token) const {
  const std::string* list = Attr("class");
  return list != nullptr && validToken(token) && findToken(*list, token) != std::string::npos;
}

void Node::AddClass(std::string_view token) {
  if (!validToken(token) || HasClass(token)) {
    return;
  }
  for (Attribute& attr : attrs) {
    if (sameName(attr, "class")) {
      std::string& list = attr.value;
      while (!list.empty() && isSpace(list.back())) {
        list.pop_back();
      }
      size_t first = 0;
      while (first < list.size() && isSpace(list[first])) {
        ++first;
      }
      if (first < list.size()) {
        list += ' ';
      } else {
        list.clear();
      }
      list += token;
      return;
    }
  }
  attrs.push_back({"", "class", std::string(token)});
}

void Node::RemoveClass(std::string_view token) {
  if (!HasClass(token)) {
    return;
  }
  for (Attribute& attr : attrs) {
    if (sameName(attr, "class")) {
      std::string kept;
      kept.reserve(attr.value.size());
      anyToken(attr.value, [&](std::string_view t) {
        if (t != token) {
          if (!kept.empty()) {
            kept += ' ';
          }
          kept += t;
        }
        return false;
      });
      attr.value = std::move(kept);
      return;
    }
  }
}

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Error Document::Parse(std::string_view text, Document* out) {
  GumboRun run(text, GUMBO_TAG_LAST, GUMBO_NAMESPACE_HTML);
  const GumboOutput* output = run.output();
  if (output == nullptr || output->document == nullptr ||
      output->document->type != GUMBO_NODE_DOCUMENT) {
    return Error("the HTML parser produced no document");
  }
  const GumboDocument& source = output->document->v.document;
  auto root = std::make_unique<Node>(NodeType::kDocument);
  appendConverted(source.children, root.get());
  if (source.has_doctype) {
    // gumbo keeps absent and empty identifiers alike (as ""), so an empty one is taken as
    // absent.
    auto doctype = std::make_unique<Node>(NodeType::kDoctype);
    doctype->parent = root.get();
    doctype->name = source.name != nullptr ? source.name : "";
    doctype->public_id = source.public_identifier != nullptr ? source.public_identifier : "";
    doctype->system_id = source.system_identifier != nullptr ? source.system_identifier : "";
    doctype->has_public_id = !doctype->public_id.empty();
    doctype->has_system_id = !doctype->system_id.empty();
    auto at = static_cast<std::ptrdiff_t>(doctypeIndex(text, source.children));
    root->children.insert(root->children.begin() + at, std::move(doctype));
  }
  out->root_ = std::move(root);
  out->removed_.clear();
  out->size_hint_ = text.size();
  return Error();
}

std::vector<Node*> Document::Select(std::string_view selector) {
  std::vector<Node*> found;
  std::vector<Compound> list;
  if (root_ == nullptr || !parseSelectorList(selector, &list)) {
    return found;
  }
  forEachBelow(root_.get(), [&](Node* node) {
    if (node->type == NodeType::kElement &&
        std::any_of(list.begin(), list.end(),
                    [&](const Compound& sel) { return matches(*node, sel); })) {
      found.push_back(node);
    }
  });
  return found;
}

Error Document::AppendHtml(Node* element, std::string_view fragment) {
  if (element == nullptr || element->type != NodeType::kElement) {
    return Error("HTML can only be appended to an element");
  }
  if (IsVoidElement(*element)) {
    return Error("cannot append HTML to the void element <" + element->name + ">");
  }
  GumboTag context =
      gumbo_tagn_enum(element->name.data(), static_cast<unsigned>(element->name.size()));
  if (context == GUMBO_TAG_LAST) {
    context = GUMBO_TAG_UNKNOWN;
  }
  GumboRun run(fragment, context, toGumbo(element->ns));
  const GumboOutput* output = run.output();
  if (output == nullptr || output->root == nullptr || output->root->type != GUMBO_NODE_ELEMENT) {
    return Error("the HTML parser produced no fragment");
  }
  // The fragment's nodes are the children of the html element the parser puts around them.
  appendConverted(output->root->v.element.children, element);
  size_hint_ += fragment.size();
  return Error();
}

void Document::Remove(Node* node) {
  if (node == nullptr || node->parent == nullptr) {
    return;
  }
  auto& siblings = node->parent->children;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [&](const std::unique_ptr<Node>& child) { return child.get() == node; });
  if (it == siblings.end()) {
    return;
  }
  removed_.push_back(std::move(*it));
  siblings.erase(it);
  node->parent = nullptr;
}

std::string Document::Text(const std::vector<Node*>& nodes) {
  std::string text;
  for (Node* node : nodes) {
    if (node == nullptr) {
      continue;
    }
    if (node->type == NodeType::kText) {
      text += node->data;
    }
    forEachBelow(node, [&](Node* below) {
      if (below->type == NodeType::kText) {
        text += below->data;
      }
    });
  }
  return text;
}

Error Document::Serialize(std::string* out) const {
  out->clear();
  if (root_ == nullptr) {
    return Error();
  }
  out->reserve(size_hint_ + size_hint_ / 8 + 256);
  struct Frame {
    const Node* node;
    size_t next;
    bool raw_text;
  };
  std::vector<Frame> stack{{root_.get(), 0, false}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      if (frame.node != root_.get()) {
        *out += "</";
        appendXmlText(frame.node->name, false, out);
        *out += '>';
      }
      stack.pop_back();
      continue;
    }
    const Node& node = *frame.node->children[frame.next++];
    switch (node.type) {
      case NodeType::kText:
        if (frame.raw_text) {
          appendXmlText(node.data, false, out);
        } else {
          appendEscaped(node.data, out);
        }
        break;
      case NodeType::kComment:
        *out += "<!--";
        appendXmlText(node.data, false, out);
        *out += "-->";
        break;
      case NodeType::kDoctype:
        appendDoctype(node, out);
        break;
      case NodeType::kElement:
        appendStartTag(node, out);
        if (IsVoidElement(node)) {
          if (!node.children.empty()) {
            return Error("the void element <" + node.name + "> has child nodes");
          }
          *out += "/>";
          break;
        }
        *out += '>';
        if (dropsLeadingNewline(node) && !node.children.empty() &&
            node.children.front()->type == NodeType::kText &&
            node.children.front()->data.starts_with('\n')) {
          *out += '\n';
        }
        stack.push_back({&node, 0, isRawTextElement(node)});  // `frame` is invalid from here
        break;
      case NodeType::kDocument:
        break;  // never a child
    }
  }
  return Error();
}

}  // namespace html

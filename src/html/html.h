#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace html {

enum class NodeType { kDocument, kElement, kText, kComment, kDoctype };

/// The namespace an element was parsed into: SVG and MathML come from foreign content.
enum class Namespace { kHtml, kSvg, kMathMl };

struct Attribute {
  std::string prefix;  ///< namespace prefix ("xlink", "xml", "xmlns") or empty
  std::string name;
  std::string value;
};

/// One node of an editable document tree. A node owns its children; `parent` is not owned.
class Node {
 public:
  Node() = default;
  explicit Node(NodeType node_type) : type(node_type) {}
  ~Node();  // iterative, so that very deep trees do not exhaust the stack
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeType type = NodeType::kElement;
  Namespace ns = Namespace::kHtml;  ///< for elements
  std::string name;  ///< element tag name (lower case for HTML, SVG's own case) or doctype name
  std::string data;  ///< text or comment content, character references decoded
  std::string public_id, system_id;  ///< doctype identifiers
  bool has_public_id = false, has_system_id = false;
  std::vector<Attribute> attrs;  ///< in source order
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;

  /// The attribute's value, or nullptr when the element has no such attribute. `attr_name` is
  /// the name as the parser stores it (lower case for HTML), with its prefix ("xlink:href").
  const std::string* Attr(std::string_view attr_name) const;
  /// Sets an attribute, keeping its place when it exists, appending it otherwise.
  void SetAttr(std::string_view attr_name, std::string_view value);
  /// Whether the blank-separated class list holds `token` as a whole token.
  bool HasClass(std::string_view token) const;
  /// Adds a class token at the end of the list unless it is there already.
  void AddClass(std::string_view token);
  /// Removes every occurrence of the token; the other tokens keep their order and are then
  /// separated by single blanks. A list without the token is left exactly as it was.
  void RemoveClass(std::string_view token);
};

/// A whole HTML document parsed by the HTML standard's algorithm (gumbo). The document owns
/// every node, including removed ones, so node pointers stay valid as long as the document.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  /// Parses a whole document. Sloppy HTML is no failure (it is repaired as browsers do); fails
  /// only when the parser gives no tree.
  static Error Parse(std::string_view text, Document* out);

  Node* Root() { return root_.get(); }  ///< the document node
  const Node* Root() const { return root_.get(); }

  /// Elements matched by a selector list of type, `.class` and `#id` selectors and compounds
  /// of them (for example "div, img, span", ".pf" or "div.pf"), in document order, each element
  /// once. Type selectors ignore ASCII case on HTML elements. A selector list that cannot be
  /// read matches nothing.
  std::vector<Node*> Select(std::string_view selector);

  /// Parses `fragment` in the context of `element` and appends the nodes as its last children.
  /// Fails when `element` is not an element or is a void element (img, br, ...).
  Error AppendHtml(Node* element, std::string_view fragment);

  /// Takes `node` with everything inside it out of the tree. The node stays allocated until
  /// the document is destroyed, so pointers from an earlier Select stay usable: removing a
  /// node that is already out of the tree, or that lies inside a removed node, is harmless.
  /// The document node itself is never removed.
  void Remove(Node* node);

  /// All text nodes below each of `nodes` (and each that is text itself), concatenated in
  /// document order: character references decoded, white space unchanged, script and style
  /// text included, comments left out.
  static std::string Text(const std::vector<Node*>& nodes);

  /// Serialises every child of the document node (doctype included) as HTML into `out`.
  /// Fails, leaving `out` unspecified, when a void element has children (they could not be
  /// written).
  Error Serialize(std::string* out) const;

 private:
  std::unique_ptr<Node> root_;
  std::vector<std::unique_ptr<Node>> removed_;
  size_t size_hint_ = 0;  ///< bytes of parsed input, to reserve the serialised text
};

/// Whether `node` is an HTML element that never has content (`br`, `img`, `meta`, …).
bool IsVoidElement(const Node& node);

}  // namespace html

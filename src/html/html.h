#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace html {

enum class NodeType { kDocument, kElement, kText, kComment, kDoctype };

struct Attribute {
  std::string prefix;  ///< namespace prefix ("xlink", "xml", "xmlns") or empty
  std::string name;
  std::string value;
};

/// One node of an editable document tree.
class Node {
 public:
  NodeType type = NodeType::kElement;
  std::string name;  ///< element tag name (lower case for HTML) or doctype name
  std::string data;  ///< text or comment content
  std::string public_id, system_id;  ///< doctype identifiers
  bool has_public_id = false, has_system_id = false;
  std::vector<Attribute> attrs;  ///< in source order
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;

  /// The attribute's value, or nullptr when the element has no such attribute.
  const std::string* Attr(std::string_view attr_name) const;
  /// Sets an attribute, keeping its place when it exists, appending it otherwise.
  void SetAttr(std::string_view attr_name, std::string_view value);
  bool HasClass(std::string_view token) const;
  /// Adds a class token at the end of the list unless it is there already.
  void AddClass(std::string_view token);
  /// Removes every occurrence of the token; the other tokens keep their order.
  void RemoveClass(std::string_view token);
};

/// A whole HTML document parsed by the HTML standard's algorithm (gumbo).
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  /// Parses a whole document. Fails only when the parser gives no tree.
  static Error Parse(std::string_view text, Document* out);

  Node* Root() { return root_.get(); }  ///< the document node

  /// Elements matched by a selector list of type, `.class` and `#id` selectors (for example
  /// "div, img, span" or ".pf"), in document order, each element once. A selector that cannot
  /// be read matches nothing.
  std::vector<Node*> Select(std::string_view selector);

  /// Parses `fragment` in the context of `element` and appends the nodes as its last children.
  Error AppendHtml(Node* element, std::string_view fragment);

  /// Removes `node` with everything inside it from the tree; `node` is destroyed.
  static void Remove(Node* node);

  /// All text below `nodes`, concatenated in document order (script and style text included).
  static std::string Text(const std::vector<Node*>& nodes);

  /// Serialises every child of the document node (doctype included) as HTML.
  Error Serialize(std::string* out) const;

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace html

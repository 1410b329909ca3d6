#pragma once

// Reading the tags of cairo's SVG one by one: cairo writes plain XML, each attribute once in
// double quotes, with no comments or character data to mislead a scan for '<' and '>'.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace render {

/// One tag of the text: its name ("/g" for an end tag), its attributes and where it ends.
struct Tag {
  std::string_view name;
  std::string_view text;  // from '<' to '>'
  size_t begin = 0, end = 0;
  bool closed = false;  // ends in "/>"

  /// The value of attribute `key`, as written.
  std::optional<std::string_view> attr(std::string_view key) const;
  /// "x" of an attribute `key` of the form "url(#x)" or "#x", or "" for any other.
  std::string_view ref(std::string_view key) const;
  /// The names of the tag's attributes, in order.
  std::vector<std::string_view> attrNames() const;
};

/// The first tag of `svg` at or after `from`.
std::optional<Tag> tagAt(std::string_view svg, size_t from);

/// The numbers of `text` in order (path data, a matrix's list, a view box), skipping all else.
std::vector<double> numbersIn(std::string_view text);

}  // namespace render

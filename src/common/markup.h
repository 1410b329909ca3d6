#pragma once

// Escaping of text for HTML and XHTML documents, one rule for element text and one for
// attribute values, shared by every writer of markup.

#include <string>
#include <string_view>

namespace markup {

/// The character reference that stands for the byte `c` in element text, or empty when `c`
/// stands for itself: &, < and >.
std::string_view TextReference(char c);
/// As TextReference, for an attribute value in double or single quotes: the double quote and
/// the apostrophe as well.
std::string_view AttrReference(char c);

/// `s` for element text.
std::string EscapeText(std::string_view s);
/// `s` for an attribute value.
std::string EscapeAttr(std::string_view s);

}  // namespace markup

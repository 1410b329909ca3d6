/*
 * Escapes text for markup by replacing each byte that has a character reference. The attribute
 * rule adds both quotes to the text rule's &, < and >.
 */
#include "common/markup.h"

namespace markup {

namespace {

template <std::string_view (*Reference)(char)>
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // run marks the start of the bytes not yet copied, so plain stretches are appended in one piece:
  // "a<b" appends "a", then "&lt;", then "b".
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::string_view ref = Reference(s[i]); !ref.empty()) {
      out.append(s, run, i - run);
      out.append(ref);
      run = i + 1;
    }
  }
  out.append(s, run, s.size() - run);
  return out;
}

}  // namespace

std::string_view TextReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

std::string_view AttrReference(char c) {
  switch (c) {
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    default:
      return TextReference(c);
  }
}

std::string EscapeText(std::string_view s) {
  return escape<TextReference>(s);
}

std::string EscapeAttr(std::string_view s) {
  return escape<AttrReference>(s);
}

}  // namespace markup

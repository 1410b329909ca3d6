/*
 * Reads tags by plain string search: tagAt finds the next '<' and the '>' after it, and records
 * the tag's name, its span and whether it ends in "/>". Callers walk a document by passing each
 * tag's end back to tagAt. The Tag methods read attributes only from that span, matching ` key="`
 * up to the next quote. numbersIn pulls every number that from_chars can parse out of any text.
 */
#include "render/svg_tags.h"

#include <charconv>
#include <string>

namespace render {

std::optional<std::string_view> Tag::attr(std::string_view key) const {
  // The leading space stops a key matching the end of a longer name: without it, key "d" would
  // match inside ` id="`.
  std::string pattern = " " + std::string(key) + "=\"";
  size_t at = text.find(pattern);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  size_t from = at + pattern.size();
  size_t close = text.find('"', from);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  return text.substr(from, close - from);
}

std::string_view Tag::ref(std::string_view key) const {
  std::optional<std::string_view> v = attr(key);
  if (!v) {
    return "";
  }
  if (v->rfind("url(#", 0) == 0 && v->back() == ')') {
    // Skips the five characters of "url(#" and the closing ')', so "url(#c1)" gives "c1".
    return v->substr(5, v->size() - 6);
  }
  return v->rfind('#', 0) == 0 ? v->substr(1) : "";
}

std::vector<std::string_view> Tag::attrNames() const {
  std::vector<std::string_view> names;
  size_t i = text.find_first_of(" \t\r\n");
  while (i != std::string_view::npos) {
    size_t start = text.find_first_not_of(" \t\r\n", i);
    if (start == std::string_view::npos) {
      break;
    }
    size_t eq = text.find('=', start);
    if (eq == std::string_view::npos) {
      break;  // "/>", ">" or "?>"
    }
    names.push_back(text.substr(start, eq - start));
    // Jumping past the closing quote keeps a space or '=' inside a value from being read as a new
    // name.
    size_t open = text.find('"', eq);
    size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    i = close + 1;
  }
  return names;
}

std::optional<Tag> tagAt(std::string_view svg, size_t from) {
  size_t lt = svg.find('<', from);
  size_t gt = lt == std::string_view::npos ? lt : svg.find('>', lt);
  if (gt == std::string_view::npos) {
    return std::nullopt;
  }
  Tag t;
  t.begin = lt;
  t.end = gt + 1;
  t.text = svg.substr(lt, gt + 1 - lt);
  size_t name_end = t.text.find_first_of(" \t\r\n/>", 2);
  t.name = t.text.substr(1, name_end - 1);
  if (t.text[1] == '/') {
    t.name = t.text.substr(1, t.text.find_first_of(" \t\r\n>", 2) - 1);
  }
  // A tag such as `<use .../>` is closed; a start tag ending in plain '>' is not.
  t.closed = t.text.size() >= 2 && t.text[t.text.size() - 2] == '/';
  return t;
}

std::vector<double> numbersIn(std::string_view text) {
  std::vector<double> out;
  size_t i = 0;
  while (i < text.size()) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (ec == std::errc()) {
      out.push_back(v);
      i = static_cast<size_t>(end - text.data());
    } else {
      // When nothing parses, the scan moves one character on, so "matrix(1,0" yields 1 and 0.
      ++i;
    }
  }
  return out;
}

}  // namespace render

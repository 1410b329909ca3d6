#pragma once

// The contents snippet of the book, made from the PDF outline.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/survey.h"
#include "app/textbase.h"
#include "common/markup.h"
#include "pdf/page.h"

namespace app {

/// The fragment ("dest=LEFT,TOP", either may be empty) by which a page document scrolls to
/// `at`; empty when it names no coordinate.
std::string placeFragment(const pdf::Place& at);

/// Appends the heading snippet of `o` and of all its descendants to `sb`, and their entries to
/// `items`; `level` is the depth of `o` (0 for the root). Works on any tree with `Title`,
/// `PageNum` and `Child`.
using text::hasTitle;

/// Whether any entry of the tree `o` has a title at all, blanks included: such an outline
/// still makes the PDF a book.
template <typename Outline>
bool anyTitle(const Outline& o) {
  if (!o.Title.empty()) {
    return true;
  }
  for (const auto& child : o.Child) {
    if (anyTitle(child)) {
      return true;
    }
  }
  return false;
}

template <typename Outline>
void buildToc(std::string* sb, const Outline& o, int level, std::vector<TocItem>* items) {
  if (hasTitle(o.Title)) {
    // An entry that names a place on its page opens the page there, as links in pages do.
    std::string place;
    if constexpr (requires { o.At; }) {
      place = placeFragment(o.At);
    }
    fmt::format_to(std::back_inserter(*sb), "<h{}><a href=\"pages/page{}.xhtml{}{}\">{}</a></h{}>",
                   level + 1, o.PageNum, place.empty() ? "" : "#", place,
                   markup::EscapeAttr(o.Title), level + 1);
    items->push_back(TocItem{o.Title, static_cast<std::int64_t>(o.PageNum)});
  }
  for (const auto& child : o.Child) {
    buildToc(sb, child, level + 1, items);
  }
}

/// The contents snippet of the outline tree `o`; fills `items` as a side effect.
template <typename Outline>
std::string getToc(const Outline& o, std::vector<TocItem>* items) {
  std::string sb;
  buildToc(&sb, o, 0, items);
  return sb;
}

}  // namespace app

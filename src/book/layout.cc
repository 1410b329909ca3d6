/*
 * Converts between a page number and the name of its page document, so that the writer and the
 * reader of the pages folder agree on the names.
 */
#include "book/layout.h"

#include <charconv>

#include <fmt/format.h>

namespace book {

std::string PageDocumentName(std::int64_t page) {
  return fmt::format("page{}.xhtml", page);
}

std::int64_t PageOfDocument(std::string_view name) {
  constexpr std::string_view kStem = "page";
  constexpr std::string_view kExtension = ".xhtml";
  if (!name.starts_with(kStem) || !name.ends_with(kExtension)) {
    return 0;
  }
  std::string_view digits =
      name.substr(kStem.size(), name.size() - kStem.size() - kExtension.size());
  std::int64_t page = 0;
  // "page7.xhtml" gives digits "7" and page 7; an empty digit run, a sign, trailing characters or
  // a page below 1 all give 0.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
  if (digits.empty() || digits[0] == '+' || digits[0] == '-' || ec != std::errc() ||
      end != digits.data() + digits.size() || page < 1) {
    return 0;
  }
  return page;
}

}  // namespace book

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

/// The search text of page `n` cleaned into one line of words: private-use characters and
/// line breaks become blanks, a letter glued to a digit is split from it, runs of blanks shrink,
/// the page's own number at the start is removed, and the ends are trimmed.
std::string cleanPageText(std::int64_t n, std::string_view raw);

/// `s` as the body of a JSON string.
std::string jsonEscape(std::string_view s);

/// `s` without white space (in the Unicode sense) at either end.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace app

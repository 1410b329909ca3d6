#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace app {

/// The search text of page `n` cleaned into one line of words: private-use characters and
/// line breaks become blanks, a letter glued to a digit is split from it, runs of blanks shrink,
/// the page's own number at the start is removed, and the ends are trimmed.
std::string cleanPageText(std::int64_t n, std::string_view raw);

using text::trimUnicodeSpace;

}  // namespace app

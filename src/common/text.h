#pragma once

// Blanks in the Unicode sense, and the rule for titles made of them.

#include <string_view>

namespace text {

/// `s` without white space (in the Unicode sense) at either end.
std::string_view trimUnicodeSpace(std::string_view s);

/// Whether an outline title names its entry: a title made only of blanks is treated as none,
/// so that no contents line, page title or navigation link comes out empty.
bool hasTitle(std::string_view title);

}  // namespace text

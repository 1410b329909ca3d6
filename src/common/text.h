#pragma once

// Blanks in the Unicode sense, and the rule for titles made of them.

#include <string>
#include <string_view>

namespace text {

/// `s` without white space (in the Unicode sense) at either end.
std::string_view trimUnicodeSpace(std::string_view s);

/// Whether an outline title names its entry: a title made only of blanks is treated as none,
/// so that no contents line, page title or navigation link comes out empty.
bool hasTitle(std::string_view title);

/// `s` with the ASCII capitals made small; other bytes as they are.
inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  return out;
}

}  // namespace text

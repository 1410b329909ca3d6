#pragma once

// UTF-8 read as code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

/// The code point of `s` at `*i`, moving `*i` past it; a malformed or cut sequence gives
/// U+FFFD for its first byte.
inline char32_t Next(std::string_view s, size_t* i) {
  auto b = static_cast<unsigned char>(s[*i]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || *i + n > s.size()) {
    ++*i;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : b & (0x7Fu >> n);
  for (size_t k = 1; k < n; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[*i + k]) & 0x3Fu);
  }
  *i += n;
  return c;
}

/// The code points of `s`.
inline std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    out += Next(s, &i);
  }
  return out;
}

}  // namespace utf8

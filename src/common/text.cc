#include "common/text.h"

namespace text {

namespace {

// Length of the UTF-8 white-space character at the start of `s`, 0 when there is none.
size_t spaceAt(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) {
    return 0;
  }
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
    return 1;
  }
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) {
    return 2;
  }
  if (s.size() >= 3) {
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) {
      return 3;  // U+1680
    }
    if (c == 0xe2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) {
      return 3;  // U+205F
    }
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) {
      return 3;  // U+3000
    }
  }
  return 0;
}

// Length of the UTF-8 white-space character that ends `s`, 0 when there is none.
size_t spaceBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (spaceAt(s.substr(s.size() - len)) == len) {
      return len;
    }
  }
  return 0;
}

}  // namespace

std::string_view trimUnicodeSpace(std::string_view s) {
  while (size_t n = spaceAt(s)) {
    s.remove_prefix(n);
  }
  while (size_t n = spaceBefore(s)) {
    s.remove_suffix(n);
  }
  return s;
}

bool hasTitle(std::string_view title) {
  return !trimUnicodeSpace(title).empty();
}

}  // namespace text

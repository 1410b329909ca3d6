#include "common/json.h"

#include <fmt/format.h>

namespace json {

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// Parses exactly four hex digits of either case at `at`. It returns false when fewer than four
// bytes remain or any byte is not a digit, and then leaves *out untouched.
bool hex4(std::string_view s, size_t at, char32_t* out) {
  if (at + 4 > s.size()) {
    return false;
  }
  char32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) {
      return false;
    }
    v = v * 16 + static_cast<char32_t>(d);
  }
  *out = v;
  return true;
}

// Encodes one code point as 1 to 4 bytes chosen by its range. Callers pass at most 0x10FFFF: hex4
// yields at most 0xFFFF, and a surrogate pair yields at most 0x10FFFF.
void appendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool ReadString(std::string_view in, std::string* out, size_t* used) {
  if (in.empty() || in[0] != '"') {
    return false;
  }
  out->clear();
  for (size_t i = 1; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"') {
      *used = i + 1;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash as the last byte leaves the literal unterminated.
    if (++i >= in.size()) {
      return false;
    }
    switch (in[i]) {
      case '"':
      case '\\':
      case '/':
        out->push_back(in[i]);
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        char32_t v = 0;
        if (!hex4(in, i + 1, &v)) {
          return false;
        }
        i += 4;
        char32_t low = 0;
        if (v >= 0xD800 && v < 0xDC00 && i + 2 < in.size() && in[i + 1] == '\\' &&
            in[i + 2] == 'u' && hex4(in, i + 3, &low) && low >= 0xDC00 && low < 0xE000) {
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else if (v >= 0xD800 && v < 0xE000) {
          v = 0xFFFD;  // a lone surrogate is no character
        }
        appendUtf8(v, out);
        break;
      }
      default:
        return false;
    }
  }
  // The input ended before a closing quote.
  return false;
}

}  // namespace json

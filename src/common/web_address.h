#pragma once

// The one rule for which link addresses a book may hold, shared by the converter that writes
// links and the pass that rewrites them.

#include <string>
#include <string_view>

/// `address` as a browser reads it: tabs and line breaks dropped everywhere, control
/// characters and blanks dropped at both ends.
inline std::string CleanAddress(std::string_view address) {
  std::string cleaned;
  for (char c : address) {
    if (c != '\t' && c != '\n' && c != '\r') {
      cleaned += c;
    }
  }
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  size_t from = 0;
  while (from < cleaned.size() && blank(cleaned[from])) {
    ++from;
  }
  size_t to = cleaned.size();
  while (to > from && blank(cleaned[to - 1])) {
    --to;
  }
  return cleaned.substr(from, to - from);
}

/// Whether a cleaned address is a web or mail address (http://, https://, mailto:, in any
/// letter case) with something after the scheme. Scripts, local files, data and relative
/// addresses are not.
inline bool IsWebAddress(std::string_view cleaned) {
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (cleaned.size() <= scheme.size()) {
      continue;
    }
    bool same = true;
    for (size_t i = 0; i < scheme.size() && same; ++i) {
      char c = cleaned[i];
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
      same = c == scheme[i];
    }
    if (same) {
      return true;
    }
  }
  return false;
}

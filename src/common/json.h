#pragma once

// JSON string literals, as the book's scripts hold them.

#include <string>
#include <string_view>

namespace json {

/// `s` for the inside of a JSON (and JavaScript) string literal: quotes and backslashes
/// escaped, control characters as \u00XX.
std::string Escape(std::string_view s);

/// Reads the string literal at the start of `in` into `out` (escapes decoded; \uXXXX as UTF-8,
/// a surrogate pair as one character); `used` gets its length with both quotes. False when
/// `in` does not start with a whole literal.
bool ReadString(std::string_view in, std::string* out, size_t* used);

}  // namespace json

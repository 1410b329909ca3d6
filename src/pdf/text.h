#pragma once

#include <string>
#include <string_view>

namespace pdf {

/// True when `s` reads as PDFDocEncoding: not UTF-16 and no byte at an undefined position.
bool isPDFDocEncoded(std::string_view s);
/// UTF-8 text of a PDFDocEncoding string.
std::string pdfDocDecode(std::string_view s);
/// UTF-8 text of UTF-16BE bytes (even length); unpaired surrogates become U+FFFD.
std::string utf16Decode(std::string_view s);
/// True when `s` has even length of at least 2 and begins with FE FF.
bool isUTF16(std::string_view s);
/// `s` (UTF-8) cut to at most `max` bytes, at the start of a character.
std::string CutText(std::string s, size_t max);
/// Appends code point `cp` to `out` as UTF-8.
void appendUTF8(std::string& out, char32_t cp);

}  // namespace pdf

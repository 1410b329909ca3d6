/*
 * Turns the bytes of PDF string objects into UTF-8 text. Value::Text picks a decoding by what the
 * bytes look like: a UTF-8 byte-order mark first, then PDFDocEncoding when every byte has a
 * defined position, then UTF-16BE after an FE FF mark, and otherwise utf8::Clean. Each of these
 * results then loses its XML-forbidden control characters. Every decoder writes through
 * appendUTF8, and the PDFDocEncoding path looks each byte up in a 256-entry table built at compile
 * time.
 */
#include "pdf/text.h"

#include <array>

#include "common/utf8.h"
#include "pdf/value.h"

namespace pdf {

namespace {

// U+FFFD, the Unicode replacement character. The table uses it to mark undefined positions, and
// utf16Decode writes it for a surrogate that did not pair.
constexpr char32_t kBad = 0xFFFD;

// PDFDocEncoding; kBad marks the positions the encoding leaves undefined.
constexpr std::array<char32_t, 256> makeTable() {
  // Starts as the identity, so any position not overwritten below maps byte b to code point b;
  // e.g. 0xE9 maps to U+00E9.
  std::array<char32_t, 256> t{};
  for (int i = 0; i < 256; i++)
    t[static_cast<size_t>(i)] = static_cast<char32_t>(i);
  for (int i = 0x00; i <= 0x08; i++)
    t[static_cast<size_t>(i)] = kBad;
  t[0x0B] = kBad;
  t[0x0C] = kBad;
  for (int i = 0x0E; i <= 0x17; i++)
    t[static_cast<size_t>(i)] = kBad;
  const char32_t accents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  // Positions 0x18 through 0x1F take the eight accents entries in order.
  for (int i = 0; i < 8; i++)
    t[static_cast<size_t>(0x18 + i)] = accents[i];
  t[0x7F] = kBad;
  const char32_t high[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                             0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                             0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                             0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
  // Positions 0x80 through 0x9E take the 31 high entries in order; 0x9F and 0xAD are then marked
  // undefined.
  for (int i = 0; i < 31; i++)
    t[static_cast<size_t>(0x80 + i)] = high[i];
  t[0x9F] = kBad;
  t[0xA0] = 0x20AC;
  t[0xAD] = kBad;
  return t;
}

// Built once at compile time, so each lookup is a single array index with no start-up cost.
constexpr std::array<char32_t, 256> kPdfDocEncoding = makeTable();

}  // namespace

// Picks the sequence length by range: one byte below 0x80, two below 0x800, three below 0x10000,
// else four. The lead byte carries the high bits and each continuation byte holds 0x80 plus six
// bits; e.g. U+00E9 gives 0xC3 0xA9.
void appendUTF8(std::string& out, char32_t cp) {
  auto put = [&](uint32_t b) { out += static_cast<char>(static_cast<uint8_t>(b)); };
  uint32_t c = static_cast<uint32_t>(cp);
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

bool isUTF16(std::string_view s) {
  // The even-length test sends FE FF followed by an odd number of bytes to the other decoders.
  return s.size() >= 2 && s.size() % 2 == 0 && static_cast<uint8_t>(s[0]) == 0xFE &&
         static_cast<uint8_t>(s[1]) == 0xFF;
}

bool isPDFDocEncoded(std::string_view s) {
  // FE and FF are defined positions in the table, so without this check a UTF-16 string would pass
  // as PDFDocEncoding.
  if (isUTF16(s))
    return false;
  for (char c : s) {
    if (kPdfDocEncoding[static_cast<uint8_t>(c)] == kBad)
      return false;
  }
  return true;
}

std::string pdfDocDecode(std::string_view s) {
  bool plain = true;
  for (char c : s) {
    uint8_t b = static_cast<uint8_t>(c);
    // A byte is plain only when it is ASCII and maps to itself, since then its UTF-8 form is the
    // same byte. Bytes such as 0x01 map to kBad and force the decoding loop.
    if (b >= 0x80 || kPdfDocEncoding[b] != b) {
      plain = false;
      break;
    }
  }
  if (plain)
    return std::string(s);
  std::string out;
  // Only an estimate: bytes from 0x80 up may take three UTF-8 bytes, and the string grows as
  // needed.
  out.reserve(s.size() * 2);
  for (char c : s)
    appendUTF8(out, kPdfDocEncoding[static_cast<uint8_t>(c)]);
  return out;
}

std::string utf16Decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Only whole 16-bit units are counted, so a trailing odd byte is ignored.
  size_t n = s.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<char32_t>((static_cast<uint8_t>(s[2 * i]) << 8) |
                                 static_cast<uint8_t>(s[2 * i + 1]));
  };
  for (size_t i = 0; i < n; i++) {
    char32_t u = unit(i);
    // A high surrogate followed by a low one forms one code point; e.g. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. The i + 1 < n test keeps the read in bounds.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      char32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo < 0xE000) {
        appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i++;
        continue;
      }
    }
    // Any surrogate left here did not pair: a high one at the end or before a non-low unit, or a
    // lone low one.
    if (u >= 0xD800 && u < 0xE000)
      u = kBad;
    appendUTF8(out, u);
  }
  return out;
}

namespace {

bool isUTF8WithBOM(std::string_view s) {
  return s.size() >= 3 && static_cast<uint8_t>(s[0]) == 0xEF &&
         static_cast<uint8_t>(s[1]) == 0xBB && static_cast<uint8_t>(s[2]) == 0xBF;
}

// `s` without the control characters that no XML document may hold: all below U+0020 but
// tab, line feed and carriage return, and U+007F. They draw nothing.
std::string withoutControls(std::string s) {
  std::erase_if(s, [](char c) {
    uint8_t b = static_cast<uint8_t>(c);
    return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
  });
  return s;
}

}  // namespace

std::string Value::Text() const {
  const std::string* s = data().get<std::string>();
  if (s == nullptr)
    return std::string();
  // A PDF 2.0 writer may mark a text string as UTF-8 by its byte-order mark.
  if (isUTF8WithBOM(*s))
    return withoutControls(utf8::Clean(std::string_view(*s).substr(3)));
  // The mark check must run first: EF, BB and BF are defined positions, so a marked UTF-8 string
  // would otherwise decode as three PDFDocEncoding characters.
  if (isPDFDocEncoded(*s))
    return withoutControls(pdfDocDecode(*s));
  if (isUTF16(*s))
    return withoutControls(utf16Decode(std::string_view(*s).substr(2)));
  // Neither encoding fits: what is UTF-8 in it is kept, every other byte is U+FFFD, so that no
  // document or script the text is written into is broken by it.
  return withoutControls(utf8::Clean(*s));
}

std::string CutText(std::string s, size_t max) {
  if (s.size() <= max)
    return s;
  size_t end = max;
  // Steps back over continuation bytes (10xxxxxx) so the cut lands on a lead byte. For "é" (C3 A9)
  // with max 1, s[1] is A9, so end becomes 0 and the result is empty.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
    end--;
  s.resize(end);
  return s;
}

std::string Value::TextFromUTF16() const {
  const std::string* s = data().get<std::string>();
  // Decodes from the first byte, so a leading FE FF becomes U+FEFF. Control characters are kept
  // here, unlike in Text.
  if (s == nullptr || s->empty() || s->size() % 2 != 0)
    return std::string();
  return utf16Decode(*s);
}

}  // namespace pdf

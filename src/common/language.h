#pragma once

// The language of a book, for the lang attributes and the EPUB's dc:language: from the PDF's
// own statement when it makes one, otherwise from the letters of its text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace language {

/// The PDF catalog's /Lang as a language tag ("ru", "uk-UA", "en"), or empty when it is
/// missing or not a well-formed tag (letters, digits and hyphens, starting with 2 or 3
/// letters).
std::string FromPdf(std::string_view lang);

/// Counts the letters of a text and tells its language: Russian, Ukrainian, Belarusian
/// (letters such as і ї є ґ ў and ы э ъ part them), or, for Latin letters, English, French or
/// German by their most common words.
class Guess {
 public:
  void Add(std::string_view text);
  /// The tag ("ru", "uk", "be", "en", "fr", "de"), or empty when the text tells none.
  std::string Tag() const;

 private:
  enum Count { kCyrillic, kLatin, kRu, kUk, kBe, kI, kIi, kEn, kFr, kDe, kWords, kCounts };
  std::array<std::int64_t, kCounts> n_{};
};

}  // namespace language

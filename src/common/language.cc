/*
 * Derives a language tag in two ways. FromPdf checks and normalises a declared tag. Guess
 * accumulates letter and word counts over any number of Add calls, and Tag turns them into a tag:
 * by letter-frequency thresholds for mostly Cyrillic text, or by common-word hits for Latin text.
 */
#include "common/language.h"

#include <algorithm>

#include "common/utf8.h"

namespace language {
namespace {

bool asciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lowers Cyrillic capitals: А..Я move by 0x20, Ѐ..Џ move by 0x50 onto ѐ..џ, and Ґ becomes ґ; any
// other character is returned unchanged.
char32_t lowerCyrillic(char32_t c) {
  if (c >= 0x0410 && c <= 0x042F) {
    return c + 0x20;
  }
  if (c >= 0x0400 && c <= 0x040F) {
    return c + 0x50;
  }
  if (c == 0x0490) {
    return 0x0491;
  }
  return c;
}

constexpr std::string_view kEnglish[] = {"the", "and", "of", "to", "is", "in", "that", "it", "for"};
constexpr std::string_view kFrench[] = {"le", "la", "les", "et", "des", "est", "une", "du", "que"};
constexpr std::string_view kGerman[] = {"der", "die", "und", "das", "ist", "nicht", "mit", "den"};

template <size_t N>
bool among(std::string_view w, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

}  // namespace

std::string FromPdf(std::string_view lang) {
  size_t start = lang.find_first_not_of(" \t\r\n");
  size_t end = lang.find_last_not_of(" \t\r\n");
  if (start == std::string_view::npos) {
    return std::string();
  }
  lang = lang.substr(start, end - start + 1);
  // primary counts the leading letters, so "en-US" gives 2. A tag led by 1 or by 4 or more letters
  // is refused, and so is one longer than 35 bytes.
  size_t primary = 0;
  while (primary < lang.size() && asciiLetter(lang[primary])) {
    ++primary;
  }
  if (primary < 2 || primary > 3 || lang.size() > 35) {
    return std::string();
  }
  std::string out;
  for (size_t i = 0; i < lang.size(); ++i) {
    char c = lang[i];
    bool digit = c >= '0' && c <= '9';
    if (!asciiLetter(c) && !digit && c != '-') {
      return std::string();
    }
    // A hyphen may neither end the tag nor follow another hyphen, so "en-" and "en--US" both give
    // empty.
    if (c == '-' && (i + 1 == lang.size() || lang[i + 1] == '-')) {
      return std::string();
    }
    out += i < primary ? asciiLower(c) : c;
  }
  return out;
}

void Guess::Add(std::string_view text) {
  std::string word;  // the current word of ASCII letters, lower case
  auto endWord = [&] {
    if (!word.empty()) {
      ++n_[kWords];
      n_[kEn] += among(word, kEnglish) ? 1 : 0;
      n_[kFr] += among(word, kFrench) ? 1 : 0;
      n_[kDe] += among(word, kGerman) ? 1 : 0;
      word.clear();
    }
  };
  for (size_t i = 0; i < text.size();) {
    char32_t c = utf8::Next(text, &i);
    // ASCII letters count as Latin and also build the current word. Any other character ends the
    // word first, so "l'été" gives the words "l" and "t".
    if (c < 0x80 && asciiLetter(static_cast<char>(c))) {
      ++n_[kLatin];
      word += asciiLower(static_cast<char>(c));
      continue;
    }
    endWord();
    // Latin-1 and Latin Extended letters count as Latin, except the multiplication and division
    // signs.
    if (c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) {
      ++n_[kLatin];
      continue;
    }
    if (c < 0x0400 || c > 0x04FF) {
      continue;
    }
    ++n_[kCyrillic];
    switch (lowerCyrillic(c)) {
      case U'ы':
      case U'э':
      case U'ъ':
        ++n_[kRu];
        break;
      case U'ї':
      case U'є':
      case U'ґ':
        ++n_[kUk];
        break;
      case U'ў':
        ++n_[kBe];
        break;
      case U'і':
        ++n_[kI];
        break;
      case U'и':
        ++n_[kIi];
        break;
      default:
        break;
    }
  }
  endWord();
}

std::string Guess::Tag() const {
  const double cyr = static_cast<double>(n_[kCyrillic]);
  const double lat = static_cast<double>(n_[kLatin]);
  if (cyr + lat < 20) {
    return std::string();
  }
  if (cyr >= lat) {
    // Per thousand letters: Russian has ы э ъ at about 25 and no і; Ukrainian і at about 50
    // and ї є often, no ы э ъ; Belarusian і and ў, and no и.
    auto perMille = [&](Count k) { return 1000 * static_cast<double>(n_[k]) / cyr; };
    double ru = perMille(kRu);
    double uk = perMille(kUk);
    double i = perMille(kI);
    if (perMille(kBe) > 3 && perMille(kIi) < 3 && i > 10) {
      return "be";
    }
    if (i + uk > 20 && ru < 5) {
      return "uk";
    }
    return "ru";
  }
  const double words = static_cast<double>(n_[kWords]);
  const std::int64_t best = std::max({n_[kEn], n_[kFr], n_[kDe]});
  // Latin text needs at least 3 hits for its best list, and at least one hit per twenty words.
  // Ties go to English, then French.
  if (best < 3 || static_cast<double>(best) < 0.05 * words) {
    return std::string();
  }
  return best == n_[kEn] ? "en" : best == n_[kFr] ? "fr" : "de";
}

}  // namespace language

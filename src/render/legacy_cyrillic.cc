#include "render/legacy_cyrillic.h"

#include <array>
#include <cmath>

#include "common/utf8.h"
#include "pdf/text.h"

namespace render {
namespace {

// Bytes 0x80 to 0xFF of each layout; 0 where it has no character.
using Table = std::array<char16_t, 128>;

constexpr Table kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// KOI8-U: KOI8-R with the Ukrainian letters in place of a few box-drawing characters.
constexpr Table kKoi8 = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580,
    0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451,
    0x0454, 0x2554, 0x0456, 0x0457, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x0491, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x0404, 0x2563, 0x0406, 0x0407, 0x2566, 0x2567, 0x2568, 0x2569,
    0x256A, 0x0490, 0x256C, 0x00A9, 0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441,
    0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419, 0x041A,
    0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

constexpr Table kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// TeX's T2A (t2aenc.def): the letters of the non-Russian Cyrillic alphabets in the upper
// quarter below 0xC0, the Russian alphabet from 0xC0 as in Windows-1251. Its Ukrainian i is
// the Latin one.
constexpr Table kT2a = {
    0x0490, 0x0492, 0x0402, 0x040B, 0x04BA, 0x0496, 0x0498, 0x0409, 0x0407, 0x049A, 0x04A0, 0x049C,
    0x04D4, 0x04A2, 0x04A4, 0x0405, 0x04E8, 0x04AA, 0x040E, 0x04AE, 0x04B0, 0x04B2, 0x040F, 0x04B8,
    0x04B6, 0x0404, 0x04D8, 0x040A, 0x0401, 0x2116, 0x00A4, 0x00A7, 0x0491, 0x0493, 0x0452, 0x045B,
    0x04BB, 0x0497, 0x0499, 0x0459, 0x0457, 0x049B, 0x04A1, 0x049D, 0x04D5, 0x04A3, 0x04A5, 0x0455,
    0x04E9, 0x04AB, 0x045E, 0x04AF, 0x04B1, 0x04B3, 0x045F, 0x04B9, 0x04B7, 0x0454, 0x04D9, 0x045A,
    0x0451, 0x201E, 0x00AB, 0x00BB, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

constexpr Cyrillic8 kAllLayouts[] = {Cyrillic8::kCp1251, Cyrillic8::kKoi8, Cyrillic8::kCp866,
                                     Cyrillic8::kT2a};

const Table& table(Cyrillic8 layout) {
  switch (layout) {
    case Cyrillic8::kKoi8:
      return kKoi8;
    case Cyrillic8::kCp866:
      return kCp866;
    case Cyrillic8::kT2a:
      return kT2a;
    case Cyrillic8::kCp1251:
      break;
  }
  return kCp1251;
}

// The byte of the font's code that a PDF viewer shows as `c`: Latin-1 stands for itself, and
// codes 0x80 to 0x9F of WinAnsiEncoding come as Windows-1252's punctuation. 0 for any other.
unsigned byteOf(char32_t c) {
  if (c <= 0xFF) {
    return c;
  }
  static constexpr std::array<char16_t, 32> kWinAnsi = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (unsigned i = 0; i < kWinAnsi.size(); ++i) {
    if (kWinAnsi[i] == c) {
      return 0x80 + i;
    }
  }
  return 0;
}

bool cyrillicLetter(char32_t c) {
  return c >= 0x0400 && c <= 0x04FF;
}

bool asciiLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What `c` becomes in `layout`: a Cyrillic letter or the layout's punctuation; 0 for a
// character that stays as it is (ASCII, and the box-drawing and other signs of the code pages,
// which the font's own mapping more likely got right).
char32_t cyrillicOf(char32_t c, Cyrillic8 layout) {
  unsigned b = byteOf(c);
  if (b < 0x80) {
    return 0;
  }
  char32_t r = table(layout)[b - 0x80];
  switch (r) {
    case 0x00AB:  // « »
    case 0x00BB:
    case 0x2116:  // №
    case 0x201E:  // „ “ ”
    case 0x201C:
    case 0x201D:
    case 0x2013:  // – —
    case 0x2014:
      return r;
    default:
      return cyrillicLetter(r) ? r : 0;
  }
}

char32_t lower(char32_t c) {
  if (c >= 0x0410 && c <= 0x042F) {
    return c + 0x20;
  }
  if (c >= 0x0400 && c <= 0x040F) {
    return c + 0x50;
  }
  if (c >= 0x0460 && c <= 0x04FF && c % 2 == 0) {
    return c + 1;
  }
  return c;
}

bool upper(char32_t c) {
  return lower(c) != c;
}

// Letter frequencies of Russian prose, with the letters proper to Ukrainian and Belarusian at
// the rates they have in those languages' texts, shared out: a wrong layout shuffles the
// letters and gives the rare ones the places of the common ones.
double letterLogP(char32_t lower_letter) {
  struct Freq {
    char32_t letter;
    double p;
  };
  static constexpr Freq kFreq[] = {
      {U'о', .1098}, {U'е', .0848}, {U'а', .0800}, {U'и', .0737}, {U'н', .0670}, {U'т', .0632},
      {U'с', .0547}, {U'р', .0475}, {U'в', .0453}, {U'л', .0434}, {U'к', .0349}, {U'м', .0320},
      {U'д', .0298}, {U'п', .0280}, {U'у', .0262}, {U'я', .0200}, {U'ы', .0190}, {U'ь', .0174},
      {U'г', .0169}, {U'з', .0164}, {U'б', .0159}, {U'ч', .0145}, {U'й', .0121}, {U'х', .0097},
      {U'ж', .0094}, {U'ш', .0072}, {U'ю', .0064}, {U'ц', .0049}, {U'щ', .0036}, {U'э', .0033},
      {U'ф', .0027}, {U'ъ', .0004}, {U'ё', .0010}, {U'і', .0200}, {U'ї', .0030}, {U'є', .0025},
      {U'ґ', .0003}, {U'ў', .0040},
  };
  for (const Freq& f : kFreq) {
    if (f.letter == lower_letter) {
      return std::log(f.p);
    }
  }
  return std::log(0.0002);
}

// A letter of a word in `layout`: its Cyrillic reading, or the ASCII letter itself. T2A's
// Ukrainian i is an ASCII i among Cyrillic letters.
enum class Kind { kOther, kAscii, kCyrillic, kEither };

Kind kindOf(char32_t c, Cyrillic8 layout) {
  if (layout == Cyrillic8::kT2a && (c == 'i' || c == 'I')) {
    return Kind::kEither;
  }
  if (asciiLetter(c)) {
    return Kind::kAscii;
  }
  return cyrillicLetter(cyrillicOf(c, layout)) ? Kind::kCyrillic : Kind::kOther;
}

// Calls `run(begin, end, cyrillic, ascii)` for each maximal run of letters of `text`.
template <typename Fn>
void forEachRun(const std::u32string& text, Cyrillic8 layout, Fn run) {
  size_t i = 0;
  while (i < text.size()) {
    if (kindOf(text[i], layout) == Kind::kOther) {
      ++i;
      continue;
    }
    size_t begin = i;
    bool cyr = false;
    bool ascii = false;
    for (; i < text.size(); ++i) {
      Kind k = kindOf(text[i], layout);
      if (k == Kind::kOther) {
        break;
      }
      cyr = cyr || k == Kind::kCyrillic;
      ascii = ascii || k == Kind::kAscii;
    }
    run(begin, i, cyr, ascii);
  }
}

// Evidence needed: Cyrillic letters over all fonts read in one layout, and per font.
constexpr int kMinLetters = 40;
// Mean natural log of the letters' frequency: East Slavic text gives about -3.1; the same
// text in a wrong layout -4.3 or lower.
constexpr double kMinLogLikelihood = -3.6;
constexpr double kMinSmallFontLogLikelihood = -4.0;
constexpr int kMixedRatio = 4;      // pure words needed for each mixed one
constexpr double kMinCased = 0.85;  // share of pure words in a proper case
constexpr double kMixedWeight = 2;  // what a mixed or wrongly cased word costs in the choice
constexpr double kCaseWeight = 2;

}  // namespace

std::string_view Cyrillic8Name(Cyrillic8 layout) {
  switch (layout) {
    case Cyrillic8::kKoi8:
      return "KOI8";
    case Cyrillic8::kCp866:
      return "CP866";
    case Cyrillic8::kT2a:
      return "T2A";
    case Cyrillic8::kCp1251:
      break;
  }
  return "Windows-1251";
}

std::string ReadAsCyrillic(std::string_view text, Cyrillic8 layout) {
  std::u32string chars = utf8::Decode(text);
  std::u32string out = chars;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (char32_t c = cyrillicOf(chars[i], layout)) {
      out[i] = c;
    }
  }
  if (layout == Cyrillic8::kT2a) {
    forEachRun(chars, layout, [&](size_t begin, size_t end, bool cyr, bool ascii) {
      for (size_t i = begin; cyr && !ascii && i < end; ++i) {
        if (chars[i] == 'i' || chars[i] == 'I') {
          out[i] = chars[i] == 'i' ? U'і' : U'І';
        }
      }
    });
  }
  std::string repaired;
  for (char32_t c : out) {
    pdf::appendUTF8(repaired, c);
  }
  return repaired;
}

void LegacyCyrillic::Add(const std::string& font, std::string_view text) {
  // Plain ASCII, the bulk of most documents, tells nothing.
  bool high = false;
  for (char c : text) {
    high = high || (static_cast<unsigned char>(c) & 0x80) != 0;
  }
  if (!high) {
    return;
  }
  std::u32string chars = utf8::Decode(text);
  std::vector<Tally>& tallies = fonts_[font];
  tallies.resize(kLayouts);
  for (Cyrillic8 layout : kAllLayouts) {
    Tally& t = tallies[static_cast<size_t>(layout)];
    forEachRun(chars, layout, [&](size_t begin, size_t end, bool cyr, bool ascii) {
      if (cyr && ascii) {
        ++t.mixed;
        return;
      }
      if (!cyr || end - begin < 2) {
        return;
      }
      // Windows-1252's punctuation stands for codes 0x80 to 0x9F only in a font that lacks a
      // Unicode mapping; in most fonts it is what it says (‘’ “”). A word is evidence when
      // Latin-1 characters make at least half of it.
      size_t latin1 = 0;
      for (size_t i = begin; i < end; ++i) {
        latin1 += chars[i] <= 0xFF ? 1u : 0u;
      }
      if (2 * latin1 < end - begin) {
        return;
      }
      ++t.pure;
      int uppers = 0;
      for (size_t i = begin; i < end; ++i) {
        char32_t c =
            kindOf(chars[i], layout) == Kind::kEither ? U'і' : cyrillicOf(chars[i], layout);
        uppers += upper(c) ? 1 : 0;
        t.log_likelihood += letterLogP(lower(c));
        ++t.letters;
      }
      bool first_upper = upper(cyrillicOf(chars[begin], layout));
      auto n = static_cast<int>(end - begin);
      if (uppers == 0 || uppers == n || (uppers == 1 && first_upper)) {
        ++t.cased;
      }
    });
  }
}

std::map<std::string, Cyrillic8> LegacyCyrillic::Decide() const {
  auto candidate = [](const Tally& t) {
    return t.pure > 0 && t.mixed * kMixedRatio <= t.pure &&
           t.cased >= kMinCased * static_cast<double>(t.pure);
  };
  auto mean = [](const Tally& t) { return t.letters > 0 ? t.log_likelihood / t.letters : -1e9; };
  // Of the layouts that read as East Slavic, the one that leaves the fewest words mixed with
  // ASCII letters or wrongly cased: T2A's Ukrainian i is an ASCII one, which Windows-1251
  // leaves in mixed words that its mean alone would not count against it.
  auto score = [&](const Tally& t) {
    auto words = static_cast<double>(t.pure + t.mixed);
    return mean(t) - kMixedWeight * t.mixed / words -
           kCaseWeight * (t.pure - t.cased) / static_cast<double>(t.pure);
  };
  auto best = [&](const std::vector<Tally>& tallies, Cyrillic8* layout) {
    bool found = false;
    double best_score = 0;
    for (Cyrillic8 l : kAllLayouts) {
      const Tally& t = tallies[static_cast<size_t>(l)];
      if (candidate(t) && t.letters >= kMinLetters && mean(t) >= kMinLogLikelihood &&
          (!found || score(t) > best_score)) {
        best_score = score(t);
        *layout = l;
        found = true;
      }
    }
    return found;
  };

  // The layout the document's small fonts are read in: the best over all candidate fonts.
  std::vector<Tally> all(kLayouts);
  for (Cyrillic8 layout : kAllLayouts) {
    auto l = static_cast<size_t>(layout);
    for (const auto& [font, tallies] : fonts_) {
      if (candidate(tallies[l])) {
        all[l].pure += tallies[l].pure;
        all[l].mixed += tallies[l].mixed;
        all[l].cased += tallies[l].cased;
        all[l].letters += tallies[l].letters;
        all[l].log_likelihood += tallies[l].log_likelihood;
      }
    }
  }
  Cyrillic8 pooled = Cyrillic8::kCp1251;
  bool pooled_found = best(all, &pooled);

  std::map<std::string, Cyrillic8> out;
  for (const auto& [font, tallies] : fonts_) {
    Cyrillic8 layout = Cyrillic8::kCp1251;
    if (best(tallies, &layout)) {
      out[font] = layout;
      continue;
    }
    // A font with little text of its own is read as the document's other fonts are.
    const Tally& t = tallies[static_cast<size_t>(pooled)];
    if (pooled_found && t.letters < kMinLetters && candidate(t) &&
        mean(t) >= kMinSmallFontLogLikelihood) {
      out[font] = pooled;
    }
  }
  return out;
}

void RepairCyrillic(const std::map<std::string, Cyrillic8>& fonts, std::vector<Word>* words) {
  if (fonts.empty()) {
    return;
  }
  for (Word& w : *words) {
    auto it = fonts.find(w.Font);
    if (it != fonts.end()) {
      w.Text = ReadAsCyrillic(w.Text, it->second);
    }
  }
}

}  // namespace render

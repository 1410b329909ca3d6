#pragma once

// Cyrillic from old fonts. Many Russian and Ukrainian books were typeset with fonts that lay
// their glyphs out in a single-byte Cyrillic code page and give no usable Unicode mapping: the
// PDF's text then reads as Latin-1 letters ("Ïåðâàÿ" for "Первая"). The codes can be read
// again in the font's real layout, once the whole document shows which layout that is.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "render/text_layer.h"

namespace render {

/// The single-byte Cyrillic layouts that a font's codes can be read in.
enum class Cyrillic8 { kCp1251, kKoi8, kCp866, kT2a };

/// The layout's usual name, as a report gives it ("Windows-1251").
std::string_view Cyrillic8Name(Cyrillic8 layout);

/// `text` with every character that stands for a byte of the font's codes (Latin-1 and the
/// Windows-1252 punctuation a PDF maps its codes to) read in `layout`, where that gives a
/// Cyrillic letter or the layout's own punctuation (« » „ № ...). ASCII stays.
std::string ReadAsCyrillic(std::string_view text, Cyrillic8 layout);

/// Collects the text of a document font by font, then tells which fonts hold Cyrillic in a
/// single-byte layout. The decision is made per font over all of its text, never per word:
/// a font is read anew only when its words made of such characters outnumber by far the words
/// that mix them with ASCII letters (as French or German accents do), and when the Cyrillic
/// reading has the letter frequencies and the letter case of East Slavic text.
class LegacyCyrillic {
 public:
  /// Counts the text of `word`, set in the font `font` (poppler's name; "" for a font without
  /// one, such as most Type 3 fonts).
  void Add(const std::string& font, std::string_view text);

  /// The fonts to be read anew, each with its layout.
  std::map<std::string, Cyrillic8> Decide() const;

 private:
  struct Tally {
    int pure = 0;   // words of two or more letters, all of them Cyrillic in this layout
    int mixed = 0;  // words that join such characters with ASCII letters
    int cased = 0;  // pure words in lower case, capitalised or in capitals
    int letters = 0;
    double log_likelihood = 0;  // of the pure words' letters, in East Slavic frequencies
  };
  static constexpr int kLayouts = 4;
  std::map<std::string, std::vector<Tally>> fonts_;
};

/// Reads the words of `fonts` anew; the words of other fonts stay as they are.
void RepairCyrillic(const std::map<std::string, Cyrillic8>& fonts, std::vector<Word>* words);

}  // namespace render

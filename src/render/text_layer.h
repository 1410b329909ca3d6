#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "render/links.h"

namespace render {

/// One word found on a page: its box in points from the top-left corner of the page as
/// displayed, its UTF-8 text, and whether a blank follows it in the reading order.
struct Word {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  std::string Text;
  bool SpaceAfter = true;
  int Rotation = 0;  ///< quarter turns of the text direction, 0 for horizontal
  std::string Font;  ///< the font of its first glyph as poppler names it; "" when it has none
};

/// A run of words on one baseline, left to right; its box encloses the words' boxes.
struct TextLine {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  std::vector<Word> Words;
};

/// Groups words given in reading order into lines: a word joins the current line when it has
/// the same direction, overlaps the line vertically by at least half of the smaller height and
/// does not start left of the previous word. Words with an empty text are dropped.
std::vector<TextLine> GroupLines(const std::vector<Word>& words);

/// The text of a line as it reads: words joined by a blank where the word has one after it or
/// where a gap of more than 0.3 line heights parts them.
std::string LineText(const TextLine& line);

/// `text` for element text of a page: control characters, which an XHTML page cannot hold,
/// dropped, and escaped as markup::EscapeText does.
std::string EscapeText(std::string_view text);
/// As EscapeText, for an attribute value (markup::EscapeAttr).
std::string EscapeAttr(std::string_view text);

/// A picture placed over the background (a photograph stored apart): its bare file name and its
/// box in points from the top-left corner of the page.
struct PagePicture {
  std::string File;
  double X = 0, Y = 0, Width = 0, Height = 0;
};

/// Page geometry and names for PageFragment. Sizes are in points; `Scale` is CSS px per point.
struct PageLayout {
  int Number = 1;
  double Width = 0, Height = 0;
  double Scale = 1;
  std::string Background;  ///< bare file name of the background image
  std::string Sharp;       ///< bare file name of the page drawn sharper for zooming; "" when none
  std::string Drawing;     ///< bare file name of the page's drawing for a canvas; "" when none
  std::vector<PagePicture> Pictures;  ///< drawn over the background, in this order
  std::vector<double> Ctm;  ///< user space to the page frame (BottomUpMatrix); none when empty
};

/// The page fragment: a page frame (naming the sharper form of the page in "data-sharp", when
/// there is one) holding the background image, the pictures over it, and one
/// transparent line of text per TextLine whose words sit on the words of the image, then one
/// transparent box per link (an `a` of class "l"), and the page's matrix for scripts.
std::string PageFragment(const PageLayout& layout, const std::vector<TextLine>& lines,
                         const std::vector<Link>& links = {});

/// Gives each link the text of the words whose middle lies inside its box, as it reads.
void LabelLinks(const std::vector<TextLine>& lines, std::vector<Link>* links);

/// The shared stylesheet of the fragments; `first` gives the size of the w0/h0 classes.
std::string StyleSheet(const PageLayout& first);

/// Lower-case hexadecimal, as used in page ids and background names.
std::string Hex(int n);

}  // namespace render

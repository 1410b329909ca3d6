// Tests of Cyrillic read anew from old single-byte fonts: the readings themselves, the decision
// per font over a document's text, and whole PDFs through the page converter.
#include "render/legacy_cyrillic.h"

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "render/render.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <iconv.h>

namespace render {
namespace {

// `utf8` in the code page `charset` (iconv's name), as bytes.
std::string encode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
  std::string in = utf8;
  std::string out(in.size() * 2, '\0');
  char* src = in.data();
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1)) << utf8;
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

// Bytes shown as the Latin-1 letters a viewer without the font's real layout makes of them.
std::string asLatin1(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string garbled(const std::string& utf8, const char* charset) {
  return asLatin1(encode(utf8, charset));
}

// `utf8` in TeX's T2A: Windows-1251 but for the Ukrainian letters, the i a Latin one.
std::string garbledT2a(const std::string& utf8) {
  std::string bytes = encode(utf8, "CP1251");
  const std::map<unsigned char, unsigned char> moved = {{0xB3, 'i'},  {0xB2, 'I'},  {0xBF, 0xA8},
                                                        {0xAF, 0x88}, {0xBA, 0xB9}, {0xAA, 0x99},
                                                        {0xB4, 0xA0}, {0xA5, 0x80}};
  for (char& c : bytes) {
    if (auto it = moved.find(static_cast<unsigned char>(c)); it != moved.end()) {
      c = static_cast<char>(it->second);
    }
  }
  return asLatin1(bytes);
}

const std::string kRussian =
    "Первая часть книги рассказывает о том, как набирать текст и формулы. Решение уравнения "
    "записывается в отдельной строке, а для ссылок на литературу служит особая команда.";
const std::string kUkrainian =
    "Ця книжка розповідає, як набирати тексти українською мовою. Її автори пояснюють, що "
    "кожен розділ має свою назву, а рівняння записують окремо.";
const std::string kFrench =
    "Le français est une langue romane. À côté de l'élève, l'été dernier, où êtes-vous allés? "
    "Déjà vu, crème brûlée, garçon, NOËL, ÉTÉ, Ça va très bien.";
const std::string kGerman =
    "Über die Brücke gehen schöne Mädchen. Äußerst große Bäume, Öl und Käse für die Straße.";

// Adds each blank-separated word of `text` in `font`.
void addWords(LegacyCyrillic* legacy, const std::string& font, const std::string& text) {
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    legacy->Add(font, w);
  }
}

TEST(ReadAsCyrillic, EachLayout) {
  struct Case {
    std::string text;
    Cyrillic8 layout;
    std::string want;
  };
  const Case cases[] = {
      {"Ïåðâàÿ ÷àñòü", Cyrillic8::kCp1251, "Первая часть"},
      {garbled("Київ, № 5 «Ґанок»", "CP1251"), Cyrillic8::kCp1251, "Київ, № 5 «Ґанок»"},
      {garbled("Привет, ёжик", "KOI8-R"), Cyrillic8::kKoi8, "Привет, ёжик"},
      {garbled("Съешь же ещё", "CP866"), Cyrillic8::kCp866, "Съешь же ещё"},
      // T2A: the Russian letters as in Windows-1251, ё at 0xBC, Ukrainian i the Latin one.
      {"Êè¨â ìiñòî ¼æ LaTeX i", Cyrillic8::kT2a, "Київ місто ёж LaTeX i"},
      // ASCII and characters that read as no letter stay.
      {"LaTeX 2e (x+y) ×", Cyrillic8::kCp1251, "LaTeX 2e (x+y) Ч"},
      {"LaTeX ©", Cyrillic8::kKoi8, "LaTeX ©"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadAsCyrillic(c.text, c.layout), c.want);
  }
}

TEST(LegacyCyrillic, DecidesPerFontOverTheDocument) {
  using Fonts = std::map<std::string, Cyrillic8>;
  // ‘’ and “” are codes 0x91 to 0x94 of WinAnsiEncoding, which CP866 reads as С Т У Ф.
  std::string quotes;
  for (int i = 0; i < 40; ++i) {
    quotes += "‘’ “” ‘quoted’ words ";
  }
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> words;  // font, text
    Fonts want;
  };
  const Case cases[] = {
      {"Russian in Windows-1251",
       {{"F1", garbled(kRussian, "CP1251")}},
       {{"F1", Cyrillic8::kCp1251}}},
      {"Russian in KOI8-R", {{"F1", garbled(kRussian, "KOI8-R")}}, {{"F1", Cyrillic8::kKoi8}}},
      {"Russian in CP866", {{"", garbled(kRussian, "CP866")}}, {{"", Cyrillic8::kCp866}}},
      {"Ukrainian in Windows-1251",
       {{"F1", garbled(kUkrainian, "CP1251")}},
       {{"F1", Cyrillic8::kCp1251}}},
      {"Ukrainian in KOI8-U", {{"F1", garbled(kUkrainian, "KOI8-U")}}, {{"F1", Cyrillic8::kKoi8}}},
      {"Ukrainian in T2A", {{"", garbledT2a(kUkrainian)}}, {{"", Cyrillic8::kT2a}}},
      {"French stays", {{"F1", kFrench + " " + kFrench}}, {}},
      {"German stays", {{"F1", kGerman + " " + kGerman}}, {}},
      {"Russian already right stays", {{"F1", kRussian}}, {}},
      {"only the Russian font of two",
       {{"Text", garbled(kRussian, "CP1251")}, {"Latin", kFrench + " " + kGerman}},
       {{"Text", Cyrillic8::kCp1251}}},
      {"a heading font with one word follows the document",
       {{"Text", garbled(kRussian, "CP1251")}, {"Bold", garbled("Глава", "CP1251")}},
       {{"Text", Cyrillic8::kCp1251}, {"Bold", Cyrillic8::kCp1251}}},
      {"a lone accented word is no evidence", {{"F1", "The name Éé in English text."}}, {}},
      {"typographic quotes stay", {{"F1", quotes}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyCyrillic legacy;
    for (const auto& [font, text] : c.words) {
      addWords(&legacy, font, text);
    }
    EXPECT_EQ(legacy.Decide(), c.want);
  }
}

// A PDF of one page whose lines are shown in Times-Roman with WinAnsiEncoding and no
// /ToUnicode: the bytes of each line are the font's codes.
std::string pdfWithLines(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 11 Tf 14 TL 40 560 Td";
  for (const std::string& line : lines) {
    std::string escaped;
    for (char c : line) {
      if (c == '(' || c == ')' || c == '\\') {
        escaped += '\\';
      }
      escaped += c;
    }
    content += " (" + escaped + ") Tj T*";
  }
  content += " ET";
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Obj(3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Resources << /Font << /F1 4 0 R "
          ">> >> /Contents 5 0 R >>");
  pdf.Obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>");
  pdf.Stream(5, "", content);
  return pdf.Build(" /Root 1 0 R ");
}

// The text of a page fragment without its markup and blanks.
std::string fragmentText(const std::string& fragment) {
  std::string text;
  bool in_tag = false;
  for (char c : fragment) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag && c != '\n' && c != ' ') {
      text += c;
    }
  }
  for (auto [ref, c] : {std::pair{"&#39;", "'"}, {"&#34;", "\""}, {"&amp;", "&"}}) {
    for (size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at)) {
      text.replace(at, std::string_view(ref).size(), c);
    }
  }
  return text;
}

// Splits `text` into lines of about 60 bytes at blanks.
std::vector<std::string> wrap(const std::string& text) {
  std::vector<std::string> lines(1);
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    if (lines.back().size() + w.size() > 60) {
      lines.emplace_back();
    }
    lines.back() += (lines.back().empty() ? "" : " ") + w;
  }
  return lines;
}

TEST(LegacyCyrillic, PdfTextLayerReadsAsTheBooksLanguage) {
  struct Case {
    const char* name;
    std::string bytes;  // the codes shown, in the font's real layout
    std::string shown;  // what the text layer must hold
    bool repaired;
  };
  const Case cases[] = {
      {"Windows-1251", encode(kRussian, "CP1251"), kRussian, true},
      {"KOI8-R", encode(kRussian, "KOI8-R"), kRussian, true},
      {"English", "The first part of the book tells how to typeset text and formulas.",
       "The first part of the book tells how to typeset text and formulas.", false},
      {"French", encode(kFrench, "LATIN1"), kFrench, false},
  };
  testing_support::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOptions o;
    o.PdfPath = tmp.Sub(std::string(c.name) + ".pdf");
    testing_support::WriteFileOrDie(o.PdfPath, pdfWithLines(wrap(c.bytes)));
    o.DestDir = tmp.Sub(c.name);
    o.MainFile = "index.xhtml";
    o.Hdpi = o.Vdpi = 36;
    std::ostringstream progress;
    Error e = RenderDocument(o, progress);
    ASSERT_FALSE(e) << e.Message();
    std::string text = fragmentText(testing_support::ReadFileOrEmpty(o.DestDir + "/001.page"));
    // Lines end without a blank in the fragment; compared with blanks dropped.
    std::string want = c.shown;
    std::erase(want, ' ');
    EXPECT_EQ(text, want);
    EXPECT_EQ(progress.str().find("read as") != std::string::npos, c.repaired) << progress.str();
  }
}

}  // namespace
}  // namespace render

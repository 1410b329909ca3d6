#include "render/text_layer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "common/markup.h"
#include "common/number.h"

namespace render {
namespace {

// `text` without the control characters that an XHTML page cannot hold (tab stays).
std::string xmlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 0x20 || c == '\t') && u != 0x7F) {
      out += c;
    }
  }
  return out;
}

// Text is drawn in the browser's monospace font, whose advance is close to 0.6 em in the
// common faces; each word is stretched from that width to the width of its box.
constexpr double kMonoAdvance = 0.6;
constexpr double kMinStretch = 0.05;
constexpr double kMaxStretch = 20;
constexpr double kWordGap = 0.3;  // of the line height

// Shortest form of a CSS length: two decimals, trailing zeros and point dropped.
std::string num(double v) {
  return FixedDecimals(v, 2);
}

size_t codePoints(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool sameLine(const TextLine& line, const Word& w) {
  const Word& last = line.Words.back();
  if (w.Rotation != 0 || last.Rotation != 0) {
    return false;
  }
  double overlap = std::min(last.Y1, w.Y1) - std::max(last.Y0, w.Y0);
  double smaller = std::min(last.Y1 - last.Y0, w.Y1 - w.Y0);
  if (overlap < 0.5 * smaller) {
    return false;
  }
  // A small step back is kerning or an overlapping glyph; a larger one is a new column.
  return w.X0 >= last.X0 && w.X0 >= last.X1 - 0.5 * (last.Y1 - last.Y0);
}

// A blank goes between two words of a line when the reading order has one, or when they stand
// apart (a page number before a heading), so that no two words run together in search text.
bool blankBetween(const Word& a, const Word& b) {
  return a.SpaceAfter || b.X0 - a.X1 > kWordGap * (a.Y1 - a.Y0);
}

// A dotted leader (a contents line's dots to its page number) arrives as one word per dot. Such
// a run of one repeated mark at an even pitch is written as one span, its marks and blanks
// spread over the run; its text reads as before.
constexpr size_t kMinLeader = 3;
constexpr double kPitchTolerance = 0.2;  // of the first step

bool leaderMark(std::string_view text) {
  static constexpr std::string_view kMarks[] = {".", "\u00B7", "\u2024", "\u2025", "\u2026",
                                                "_", "-",      "*",      "\u2219"};
  return std::find(std::begin(kMarks), std::end(kMarks), text) != std::end(kMarks);
}

// The number of words from `first` on that form a leader with it; 1 when they do not.
size_t leaderLength(const TextLine& line, size_t first) {
  const std::vector<Word>& words = line.Words;
  if (!leaderMark(words[first].Text)) {
    return 1;
  }
  size_t n = 1;
  double step = 0;
  while (first + n < words.size()) {
    const Word& prev = words[first + n - 1];
    const Word& next = words[first + n];
    double here = next.X0 - prev.X0;
    if (next.Text != prev.Text || !blankBetween(prev, next) || here <= 0 ||
        (step > 0 && std::fabs(here - step) > kPitchTolerance * step)) {
      break;
    }
    if (step == 0) {
      step = here;
    }
    ++n;
  }
  return n >= kMinLeader ? n : 1;
}

}  // namespace

std::string Hex(int n) {
  return fmt::format("{:x}", n);
}

std::vector<TextLine> GroupLines(const std::vector<Word>& words) {
  std::vector<TextLine> lines;
  for (const Word& w : words) {
    if (w.Text.empty()) {
      continue;
    }
    if (lines.empty() || !sameLine(lines.back(), w)) {
      lines.push_back(TextLine{w.X0, w.Y0, w.X1, w.Y1, {}});
    }
    TextLine& line = lines.back();
    line.X0 = std::min(line.X0, w.X0);
    line.Y0 = std::min(line.Y0, w.Y0);
    line.X1 = std::max(line.X1, w.X1);
    line.Y1 = std::max(line.Y1, w.Y1);
    line.Words.push_back(w);
  }
  return lines;
}

std::string LineText(const TextLine& line) {
  std::string text;
  for (size_t i = 0; i < line.Words.size(); ++i) {
    text += line.Words[i].Text;
    if (i + 1 < line.Words.size() && blankBetween(line.Words[i], line.Words[i + 1])) {
      text += ' ';
    }
  }
  return text;
}

std::string EscapeText(std::string_view text) {
  return markup::EscapeText(xmlCharacters(text));
}

std::string EscapeAttr(std::string_view text) {
  return markup::EscapeAttr(xmlCharacters(text));
}

namespace {

// The link that each word of each line belongs to: the first link, in annotation order, whose
// box holds the word's middle; -1 for none.
std::vector<std::vector<int>> wordOwners(const std::vector<TextLine>& lines,
                                         const std::vector<Link>& links) {
  std::vector<std::vector<int>> owners(lines.size());
  for (size_t l = 0; l < lines.size(); ++l) {
    for (const Word& w : lines[l].Words) {
      double mx = (w.X0 + w.X1) / 2;
      double my = (w.Y0 + w.Y1) / 2;
      int owner = -1;
      for (size_t k = 0; k < links.size() && owner < 0; ++k) {
        const Link& link = links[k];
        if (mx >= link.X0 && mx <= link.X1 && my >= link.Y0 && my <= link.Y1) {
          owner = static_cast<int>(k);
        }
      }
      owners[l].push_back(owner);
    }
  }
  return owners;
}

std::string linkTarget(const Link& link) {
  if (link.Page > 0) {
    return fmt::format("href=\"#pf{}\" data-dest-detail=\"{}\"", Hex(link.Page),
                       EscapeAttr(DestDetail(link)));
  }
  return fmt::format("href=\"{}\"", EscapeAttr(link.Uri));
}

// The link's transparent click box, placed from the corner (x, y) of its positioned parent.
std::string clickBox(const Link& link, double x, double y, double s) {
  return fmt::format("<div class=\"d\" style=\"left:{}px;top:{}px;width:{}px;height:{}px\"></div>",
                     num((link.X0 - x) * s), num((link.Y0 - y) * s), num((link.X1 - link.X0) * s),
                     num((link.Y1 - link.Y0) * s));
}

}  // namespace

std::string PageFragment(const PageLayout& layout, const std::vector<TextLine>& lines,
                         const std::vector<Link>& links) {
  const double s = layout.Scale;
  const std::string hex = Hex(layout.Number);
  std::string out = fmt::format(
      "<div id=\"pf{0}\" class=\"pf w0 h0\" data-page-no=\"{0}\"{4}{5} "
      "style=\"width:{1}px;height:{2}px\">"
      "<div class=\"pc pc{0}\"><img class=\"bi x0 y0 w1 h1\" alt=\"\" src=\"{3}\"/>\n",
      hex, num(layout.Width * s), num(layout.Height * s), EscapeText(layout.Background),
      layout.Sharp.empty() ? "" : fmt::format(" data-sharp=\"{}\"", EscapeAttr(layout.Sharp)),
      layout.Drawing.empty() ? "" : fmt::format(" data-draw=\"{}\"", EscapeAttr(layout.Drawing)));
  for (const PagePicture& p : layout.Pictures) {
    out += fmt::format(
        "<img class=\"bi\" alt=\"\" src=\"{}\" style=\"left:{}px;top:{}px;width:{}px;"
        "height:{}px\"/>\n",
        EscapeAttr(p.File), num(p.X * s), num(p.Y * s), num(p.Width * s), num(p.Height * s));
  }
  // A link holds the words it covers, where they stand in the text, so that a screen reader
  // meets it in the reading order and names it by its words. Its first piece carries the click
  // box; a piece on a further line is a link too, but no second stop for the keyboard.
  std::vector<std::vector<int>> owners = wordOwners(lines, links);
  std::vector<bool> placed(links.size(), false);
  for (size_t l = 0; l < lines.size(); ++l) {
    const TextLine& line = lines[l];
    double height = (line.Y1 - line.Y0) * s;
    out += fmt::format("<div class=\"t\" style=\"left:{}px;top:{}px;height:{}px;font-size:{}px\">",
                       num(line.X0 * s), num(line.Y0 * s), num(height), num(height));
    int open = -1;
    for (size_t i = 0; i < line.Words.size();) {
      const Word& w = line.Words[i];
      size_t run = leaderLength(line, i);
      const Word& last = line.Words[i + run - 1];
      int owner = owners[l][i];
      if (owner != open) {
        if (open >= 0) {
          out += "</a>";
        }
        if (owner >= 0) {
          const Link& link = links[static_cast<size_t>(owner)];
          auto k = static_cast<size_t>(owner);
          out += fmt::format("<a class=\"l\" {}{}>", linkTarget(link),
                             placed[k] ? " tabindex=\"-1\"" : "");
          if (!placed[k]) {
            out += clickBox(link, line.X0, line.Y0, s);
            placed[k] = true;
          }
        }
        open = owner;
      }
      std::string text = EscapeText(w.Text);
      double stretch = 1;
      if (run > 1) {
        // Mark and blank make one step of the leader's pitch.
        for (size_t k = 1; k < run; ++k) {
          text += ' ';
          text += EscapeText(w.Text);
        }
        double pitch = (last.X0 - w.X0) / static_cast<double>(run - 1);
        stretch = std::clamp(pitch * s / (2 * kMonoAdvance * height), kMinStretch, kMaxStretch);
      } else {
        double natural = static_cast<double>(codePoints(w.Text)) * kMonoAdvance * height;
        if (natural > 0) {
          stretch = std::clamp((w.X1 - w.X0) * s / natural, kMinStretch, kMaxStretch);
        }
      }
      i += run;
      // The blank after a word goes inside its span: it then lies over the gap to the next
      // word, and no text of the line stays in the flow, where it would paint its own
      // selection over the start of the line.
      bool blank = i < line.Words.size() && blankBetween(last, line.Words[i]);
      out += fmt::format("<span style=\"left:{}px;transform:scaleX({})\">{}{}</span>",
                         num((w.X0 - line.X0) * s), fmt::format("{:.3f}", stretch), text,
                         blank ? " " : "");
    }
    if (open >= 0) {
      out += "</a>";
    }
    out += "</div>\n";  // keeps the last word of a line apart from the next line in page text
  }
  // Links over no words (a picture, an empty box) follow the text, named by what they cover.
  for (size_t k = 0; k < links.size(); ++k) {
    if (placed[k]) {
      continue;
    }
    const Link& link = links[k];
    std::string label =
        link.Label.empty() ? "" : fmt::format(" aria-label=\"{}\"", EscapeAttr(link.Label));
    out += fmt::format("<a class=\"l\" {}{}>{}</a>\n", linkTarget(link), label,
                       clickBox(link, 0, 0, s));
  }
  out += "</div>";
  if (layout.Ctm.size() == 6) {
    const std::vector<double>& m = layout.Ctm;
    out += fmt::format(
        "<div class=\"pi\" data-data=\"{{&quot;ctm&quot;:[{:.6f},{:.6f},{:.6f},{:.6f},{:.6f},"
        "{:.6f}]}}\"></div>",
        m[0], m[1], m[2], m[3], m[4], m[5]);
  }
  out += "</div>\n";
  return out;
}

void LabelLinks(const std::vector<TextLine>& lines, std::vector<Link>* links) {
  for (Link& link : *links) {
    std::string label;
    for (const TextLine& line : lines) {
      if (line.Y1 < link.Y0 || line.Y0 > link.Y1) {
        continue;
      }
      for (const Word& w : line.Words) {
        double mx = (w.X0 + w.X1) / 2;
        double my = (w.Y0 + w.Y1) / 2;
        if (mx >= link.X0 && mx <= link.X1 && my >= link.Y0 && my <= link.Y1) {
          if (!label.empty()) {
            label += ' ';
          }
          label += w.Text;
        }
      }
    }
    link.Label = std::move(label);
  }
}

std::string StyleSheet(const PageLayout& first) {
  return fmt::format(
      ".pf{{position:relative;overflow:hidden;margin:0 auto;border:0;background-color:white}}\n"
      ".pc{{position:absolute;left:0;top:0;width:100%;height:100%;overflow:hidden;"
      "margin:0;border:0;padding:0}}\n"
      ".bi{{position:absolute;border:0;margin:0;padding:0;-webkit-user-select:none;"
      "user-select:none}}\n"
      ".t{{position:absolute;white-space:pre;margin:0;padding:0;border:0;line-height:1;"
      "font-family:monospace;color:transparent;-webkit-text-fill-color:transparent}}\n"
      ".t span{{position:absolute;top:0;transform-origin:0 0}}\n"
      ".l .d{{position:absolute;display:block;z-index:1}}\n.pi{{display:none}}\n"
      ".t span::selection{{color:transparent;-webkit-text-fill-color:transparent}}\n"
      ".x0{{left:0}}\n.y0{{top:0}}\n.w0{{width:{}px}}\n.h0{{height:{}px}}\n"
      ".w1{{width:100%}}\n.h1{{height:100%}}\n",
      num(first.Width * first.Scale), num(first.Height * first.Scale));
}

}  // namespace render

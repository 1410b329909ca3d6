#include "render/vector.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <cairo-svg.h>
#include <cairo.h>

namespace render {
namespace {

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool isBlank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isNumberStart(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

// `value` with `decimals` digits after the point at most, without trailing zeros, "-0" or a
// leading zero before the point.
std::string shortNumber(double value, int decimals) {
  std::string s = fmt::format("{:.{}f}", value, decimals);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') {
      s.pop_back();
    }
    if (s.back() == '.') {
      s.pop_back();
    }
  }
  if (s == "-0") {
    return "0";
  }
  if (s.rfind("0.", 0) == 0) {
    s.erase(0, 1);
  } else if (s.rfind("-0.", 0) == 0) {
    s.erase(1, 1);
  }
  return s;
}

// Reads the number at `*i` of `text`; false, with `*i` unmoved, when none starts there.
bool readNumber(std::string_view text, size_t* i, double* value) {
  const char* begin = text.data() + *i;
  if (*begin == '+') {
    ++begin;
  }
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), *value);
  if (ec != std::errc()) {
    return false;
  }
  *i = static_cast<size_t>(end - text.data());
  return true;
}

// Path data or a list of numbers, each number rounded, with a blank only where two numbers
// would otherwise run together.
std::string shortNumbers(std::string_view text, int decimals) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    double value = 0;
    if (isNumberStart(c) && readNumber(text, &i, &value)) {
      std::string n = shortNumber(value, decimals);
      if (!out.empty() &&
          (std::isdigit(static_cast<unsigned char>(out.back())) != 0 || out.back() == '.') &&
          n[0] != '-') {
        out += ' ';
      }
      out += n;
      continue;
    }
    if (!isBlank(c) && c != ',') {
      out += c;
    }
    ++i;
  }
  return out;
}

// Path data of cairo's absolute moves, lines, curves and closes as relative ones, rounded on a
// grid of `decimals` digits whose points are all reached exactly (rounding never drifts);
// data with other commands is only rounded.
std::string shortPath(std::string_view d, int decimals) {
  const double scale = std::pow(10.0, decimals);
  std::string out;
  out.reserve(d.size() / 2);
  long long cur_x = 0, cur_y = 0, start_x = 0, start_y = 0;
  char command = 0;
  char last = 0;                     // the command letter written last
  int pair = 0;                      // coordinate pairs read for the present command
  long long base_x = 0, base_y = 0;  // where the present curve starts
  auto number = [&](long long units) {
    std::string n = shortNumber(static_cast<double>(units) / scale, decimals);
    if (!out.empty() &&
        (std::isdigit(static_cast<unsigned char>(out.back())) != 0 || out.back() == '.') &&
        n[0] != '-') {
      out += ' ';
    }
    out += n;
  };
  size_t i = 0;
  while (i < d.size()) {
    char c = d[i];
    if (isBlank(c) || c == ',') {
      ++i;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      if (c != 'M' && c != 'L' && c != 'C' && c != 'Z') {
        return shortNumbers(d, decimals);
      }
      command = c;
      pair = 0;
      ++i;
      if (c == 'Z') {
        out += 'z';
        last = 'z';
        cur_x = start_x;
        cur_y = start_y;
      }
      continue;
    }
    double x = 0, y = 0;
    if (command == 0 || command == 'Z' || !readNumber(d, &i, &x)) {
      return shortNumbers(d, decimals);
    }
    while (i < d.size() && (isBlank(d[i]) || d[i] == ',')) {
      ++i;
    }
    if (i >= d.size() || !readNumber(d, &i, &y)) {
      return shortNumbers(d, decimals);
    }
    long long px = std::llround(x * scale);
    long long py = std::llround(y * scale);
    char letter = static_cast<char>(command - 'A' + 'a');
    if (command == 'C') {
      if (pair % 3 == 0) {
        base_x = cur_x;
        base_y = cur_y;
        if (last != 'c') {
          out += 'c';
          last = 'c';
        }
      }
      number(px - base_x);
      number(py - base_y);
      if (pair % 3 == 2) {
        cur_x = px;
        cur_y = py;
      }
    } else {
      // A move's further pairs are lines, as in SVG's own relative moves.
      bool write = command == 'M' ? pair == 0 : last != 'l' && last != 'm';
      if (write) {
        out += letter;
        last = letter;
      }
      number(px - cur_x);
      number(py - cur_y);
      cur_x = px;
      cur_y = py;
      if (command == 'M' && pair == 0) {
        start_x = px;
        start_y = py;
      }
    }
    ++pair;
  }
  return out;
}

// cairo writes colours as rgb(r%,g%,b%): #rrggbb, or #rgb where it says the same.
std::string shortColours(std::string_view style) {
  std::string out;
  size_t i = 0;
  while (i < style.size()) {
    size_t at = style.find("rgb(", i);
    if (at == std::string_view::npos) {
      out.append(style.substr(i));
      break;
    }
    out.append(style.substr(i, at - i));
    size_t close = style.find(')', at);
    std::string_view inside =
        close == std::string_view::npos ? "" : style.substr(at + 4, close - at - 4);
    int rgb[3];
    int got = 0;
    size_t k = 0;
    while (got < 3 && k < inside.size()) {
      double p = 0;
      if (!readNumber(inside, &k, &p) || k >= inside.size() || inside[k] != '%') {
        break;
      }
      rgb[got++] = std::clamp(static_cast<int>(std::lround(p * 2.55)), 0, 255);
      k += 2;  // the percent sign and the comma
    }
    if (got != 3 || k < inside.size()) {
      out.append(style.substr(at, 4));
      i = at + 4;
      continue;
    }
    bool shorter = std::all_of(rgb, rgb + 3, [](int v) { return v % 17 == 0; });
    out += shorter ? fmt::format("#{:x}{:x}{:x}", rgb[0] / 17, rgb[1] / 17, rgb[2] / 17)
                   : fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
    i = close + 1;
  }
  return out;
}

// A style without the declarations that only repeat SVG's defaults.
std::string shortStyle(std::string_view style) {
  static constexpr std::string_view kDefaults[] = {"fill-opacity:1", "stroke-opacity:1",
                                                   "opacity:1", "fill-rule:nonzero"};
  std::string out;
  size_t i = 0;
  while (i < style.size()) {
    size_t end = style.find(';', i);
    if (end == std::string_view::npos) {
      end = style.size();
    }
    std::string_view decl = style.substr(i, end - i);
    i = end + 1;
    while (!decl.empty() && isBlank(decl.front())) {
      decl.remove_prefix(1);
    }
    while (!decl.empty() && isBlank(decl.back())) {
      decl.remove_suffix(1);
    }
    if (decl.empty() ||
        std::find(std::begin(kDefaults), std::end(kDefaults), decl) != std::end(kDefaults)) {
      continue;
    }
    if (!out.empty()) {
      out += ';';
    }
    out += shortColours(decl);
  }
  return out;
}

// Digits to keep after the point in the coordinates of an element with this transform, so that
// they land within 0.01 pt: more where the transform enlarges them.
int decimalsUnder(std::string_view transform) {
  size_t open = transform.find("matrix(");
  if (open == std::string_view::npos) {
    return transform.empty() ? 2 : 6;  // a transform cairo does not write: keep all
  }
  double scale = 0;
  size_t i = open + 7;
  for (int k = 0; k < 4; ++k) {
    double v = 0;
    if (!readNumber(transform, &i, &v)) {
      return 6;
    }
    scale = std::max(scale, std::abs(v));
    while (i < transform.size() && (transform[i] == ',' || isBlank(transform[i]))) {
      ++i;
    }
  }
  return std::clamp(2 + static_cast<int>(std::ceil(std::log10(std::max(scale, 1.0)))), 2, 6);
}

bool isCoordinate(std::string_view name) {
  static constexpr std::string_view kNames[] = {"x",  "y",  "width", "height", "x1", "y1", "x2",
                                                "y2", "cx", "cy",    "r",      "fx", "fy"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// One start tag of cairo's output (from '<' to '>'), its attributes made shorter.
std::string shortTag(std::string_view tag) {
  size_t name_end = 1;
  while (name_end < tag.size() && !isBlank(tag[name_end]) && tag[name_end] != '/' &&
         tag[name_end] != '>') {
    ++name_end;
  }
  std::string_view name = tag.substr(1, name_end - 1);
  std::vector<std::pair<std::string_view, std::string_view>> attrs;
  size_t i = name_end;
  while (true) {
    size_t eq = tag.find("=\"", i);
    if (eq == std::string_view::npos) {
      break;
    }
    size_t close = tag.find('"', eq + 2);
    if (close == std::string_view::npos) {
      return std::string(tag);  // not cairo's writing: leave it as it is
    }
    size_t start = eq;
    while (start > i && !isBlank(tag[start - 1])) {
      --start;
    }
    attrs.emplace_back(tag.substr(start, eq - start), tag.substr(eq + 2, close - eq - 2));
    i = close + 1;
  }
  if (name == "svg") {
    return std::string(tag);
  }
  int decimals = 2;
  for (const auto& [key, value] : attrs) {
    if (key == "transform" || key == "gradientTransform" || key == "patternTransform") {
      decimals = std::max(decimals, decimalsUnder(value));
    }
  }
  std::string out = "<";
  out += name;
  for (const auto& [key, value] : attrs) {
    std::string v;
    if (key == "d") {
      v = shortPath(value, decimals);
    } else if ((isCoordinate(key) && !value.empty() && isNumberStart(value[0]) &&
                std::isalpha(static_cast<unsigned char>(value.back())) == 0)) {
      v = shortNumbers(value, decimals);
    } else if (key == "style") {
      v = shortStyle(value);
    } else if (key == "id" && value.rfind("glyph", 0) == 0) {
      v = "q" + std::string(value.substr(5));
    } else if (key == "xlink:href" && value.rfind("#glyph", 0) == 0) {
      v = "#q" + std::string(value.substr(6));
    } else {
      v = value;
    }
    out += fmt::format(" {}=\"{}\"", key, v);
  }
  out += tag.substr(tag.size() - 2) == "/>" ? "/>" : ">";
  return out;
}

// A glyph placed by cairo: `<use xlink:href="#.." x=".." y=".."/>`, already shortened.
struct Glyph {
  std::string_view href, x, y;
};
bool readGlyph(std::string_view tag, Glyph* g) {
  static constexpr std::string_view kHref = "<use xlink:href=\"";
  if (tag.rfind(kHref, 0) != 0) {
    return false;
  }
  size_t href_end = tag.find('"', kHref.size());
  size_t x = tag.find("\" x=\"", href_end);
  size_t x_end = x == std::string_view::npos ? x : tag.find('"', x + 5);
  size_t y = x_end == std::string_view::npos ? x_end : tag.find(" y=\"", x_end);
  size_t y_end = y == std::string_view::npos ? y : tag.find('"', y + 4);
  if (href_end != x || y != x_end + 1 || y_end == std::string_view::npos ||
      tag.substr(y_end) != "\"/>") {
    return false;
  }
  *g = Glyph{tag.substr(kHref.size(), href_end - kHref.size()), tag.substr(x + 5, x_end - x - 5),
             tag.substr(y + 4, y_end - y - 4)};
  return true;
}

// Glyphs on one baseline share their y: a run of them goes into a group moved down by it.
void writeGlyphs(const std::vector<std::string>& tags, std::string* out) {
  std::vector<Glyph> run;
  auto flush = [&] {
    if (run.size() < 4) {
      for (const Glyph& g : run) {
        *out += fmt::format("<use xlink:href=\"{}\" x=\"{}\" y=\"{}\"/>", g.href, g.x, g.y);
      }
    } else {
      *out += fmt::format("<g transform=\"translate(0,{})\">", run[0].y);
      for (const Glyph& g : run) {
        *out += fmt::format("<use xlink:href=\"{}\" x=\"{}\"/>", g.href, g.x);
      }
      *out += "</g>";
    }
    run.clear();
  };
  for (const std::string& tag : tags) {
    Glyph g;
    if (!readGlyph(tag, &g)) {
      flush();
      *out += tag;
      continue;
    }
    if (!run.empty() && run[0].y != g.y) {
      flush();
    }
    run.push_back(g);
  }
  flush();
}

// Whether a group's start tag sets the opacity of the group as a whole: two such groups do not
// draw as one.
bool groupOpacity(std::string_view tag) {
  for (size_t at = tag.find("opacity"); at != std::string_view::npos;
       at = tag.find("opacity", at + 1)) {
    if (at == 0 || tag[at - 1] != '-') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string PageSvg(PopplerPage* page, bool for_printing) {
  double width = 0;
  double height = 0;
  poppler_page_get_size(page, &width, &height);
  std::string svg;
  cairo_surface_t* surface = cairo_svg_surface_create_for_stream(
      appendTo, &svg, std::max(width, 1.0), std::max(height, 1.0));
  cairo_svg_surface_restrict_to_version(surface, CAIRO_SVG_VERSION_1_1);
  cairo_t* cr = cairo_create(surface);
  if (for_printing) {
    poppler_page_render_for_printing(page, cr);
  } else {
    poppler_page_render(page, cr);
  }
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    status = cairo_surface_status(surface);
  }
  cairo_surface_destroy(surface);
  return status == CAIRO_STATUS_SUCCESS ? svg : std::string();
}

std::string_view VectorUnsafe(std::string_view svg) {
  if (svg.find("<image") != std::string_view::npos) {
    return "raster images";
  }
  if (svg.find("<mask") != std::string_view::npos || svg.find("mask=") != std::string_view::npos) {
    return "soft masks";
  }
  if (svg.find("filter") != std::string_view::npos) {
    return "filters";
  }
  if (svg.find("mix-blend-mode") != std::string_view::npos ||
      svg.find("comp-op") != std::string_view::npos) {
    return "blend modes";
  }
  if (svg.find("<pattern") != std::string_view::npos) {
    return "patterns";
  }
  // Outline glyphs are paths; a Type 3 glyph drawn from a bitmap is a grid of squares.
  for (size_t at = svg.find("<symbol"); at != std::string_view::npos;
       at = svg.find("<symbol", at + 1)) {
    size_t end = svg.find("</symbol>", at);
    std::string_view glyph = svg.substr(at, end == std::string_view::npos ? end : end - at);
    if (glyph.find("<rect") != std::string_view::npos) {
      return "bitmap glyphs";
    }
  }
  return "";
}

std::string MinifySvg(std::string_view svg) {
  std::string out;
  out.reserve(svg.size() / 2);
  std::vector<std::string> open_groups;  // start tags of the groups open where `out` ends
  std::vector<std::string> glyphs;       // placed glyphs not yet written
  // The tag at or after `at`, and where it ends; an empty tag when there is none.
  auto tagAt = [&](size_t at, size_t* end) {
    size_t lt = svg.find('<', at);
    size_t gt = lt == std::string_view::npos ? lt : svg.find('>', lt);
    if (gt == std::string_view::npos) {
      return std::string_view();
    }
    *end = gt + 1;
    return svg.substr(lt, gt + 1 - lt);
  };
  size_t i = 0;
  while (i < svg.size()) {
    size_t lt = svg.find('<', i);
    std::string_view text = svg.substr(i, lt == std::string_view::npos ? lt : lt - i);
    if (!std::all_of(text.begin(), text.end(), isBlank)) {
      out.append(text);
    }
    if (lt == std::string_view::npos) {
      break;
    }
    size_t gt = svg.find('>', lt);
    if (gt == std::string_view::npos) {
      out.append(svg.substr(lt));
      break;
    }
    std::string_view tag = svg.substr(lt, gt + 1 - lt);
    i = gt + 1;
    if (tag == "</g>" && !open_groups.empty()) {
      // cairo opens a group per run of text: a group that follows its twin goes into it.
      size_t next_end = 0;
      std::string_view next = tagAt(i, &next_end);
      const std::string& mine = open_groups.back();
      if (next.rfind("<g ", 0) == 0 && mine.find(" id=") == std::string::npos &&
          !groupOpacity(mine) && shortTag(next) == mine) {
        i = next_end;
        continue;
      }
      open_groups.pop_back();
    }
    if (!glyphs.empty() && tag.rfind("<use ", 0) != 0) {
      writeGlyphs(glyphs, &out);
      glyphs.clear();
    }
    bool plain = tag.size() > 2 && tag[1] != '/' && tag[1] != '?' && tag[1] != '!';
    std::string short_tag = plain ? shortTag(tag) : std::string(tag);
    if ((short_tag.rfind("<g ", 0) == 0 || short_tag == "<g>") && short_tag.back() == '>' &&
        short_tag[short_tag.size() - 2] != '/') {
      open_groups.push_back(short_tag);
    } else if (short_tag.rfind("<use ", 0) == 0) {
      glyphs.push_back(std::move(short_tag));
      continue;
    }
    out += short_tag;
  }
  writeGlyphs(glyphs, &out);
  return out;
}

}  // namespace render

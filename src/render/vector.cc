#include "render/vector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/number.h"

#include <cairo-svg.h>
#include <cairo.h>

namespace render {
namespace {

// The resolution of what cairo draws as a picture in the SVG (a mesh shading, say).
constexpr double kFallbackDpi = 300;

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
  std::string s = FixedDecimals(value, decimals);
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

// cairo's root element gives the page in its own units; the picture's size goes back to
// points, so that the view box maps kSvgUnitsPerPoint units to each point.
std::string sizeInPoints(const std::string& svg, double width, double height) {
  size_t root = svg.find("<svg ");
  size_t root_end = root == std::string::npos ? root : svg.find('>', root);
  if (root_end == std::string::npos) {
    return svg;
  }
  std::string tag = svg.substr(root, root_end - root);
  for (auto [name, value] : {std::pair<std::string_view, double>{" width=\"", width},
                             std::pair<std::string_view, double>{" height=\"", height}}) {
    size_t at = tag.find(name);
    size_t close = at == std::string::npos ? at : tag.find('"', at + name.size());
    if (close != std::string::npos) {
      tag.replace(at + name.size(), close - at - name.size(), fmt::format("{:.3f}pt", value));
    }
  }
  return svg.substr(0, root) + tag + svg.substr(root_end);
}

// The corners of a closed line with those left out that lie within half a unit (points are in
// half units) of the straight line between the corners kept around them (Douglas and Peucker's
// method, from the first corner and the one farthest from it).
std::vector<std::pair<int, int>> simplifyLoop(const std::vector<std::pair<int, int>>& points) {
  const size_t n = points.size();
  if (n < 4) {
    return points;
  }
  auto distance2 = [](std::pair<int, int> a, std::pair<int, int> b) {
    double x = b.first - a.first, y = b.second - a.second;
    return x * x + y * y;
  };
  size_t far = 0;
  for (size_t k = 1; k < n; ++k) {
    if (distance2(points[0], points[k]) > distance2(points[0], points[far])) {
      far = k;
    }
  }
  std::vector<bool> keep(n + 1, false);
  keep[0] = keep[far] = keep[n] = true;
  auto at = [&](size_t k) { return points[k % n]; };
  constexpr double kTolerance = 2;  // half units
  std::vector<std::pair<size_t, size_t>> spans = {{0, far}, {far, n}};
  while (!spans.empty()) {
    auto [a, b] = spans.back();
    spans.pop_back();
    auto [ax, ay] = at(a);
    auto [bx, by] = at(b);
    double lx = bx - ax, ly = by - ay;
    double length = std::sqrt(lx * lx + ly * ly);
    size_t worst = a;
    double worst_distance = kTolerance;
    for (size_t k = a + 1; k < b; ++k) {
      auto [px, py] = at(k);
      double d = length == 0 ? std::sqrt(distance2(at(a), at(k)))
                             : std::abs(lx * (py - ay) - ly * (px - ax)) / length;
      if (d > worst_distance) {
        worst = k;
        worst_distance = d;
      }
    }
    if (worst != a) {
      keep[worst] = true;
      spans.emplace_back(a, worst);
      spans.emplace_back(worst, b);
    }
  }
  std::vector<std::pair<int, int>> out;
  for (size_t k = 0; k < n; ++k) {
    if (keep[k]) {
      out.push_back(points[k]);
    }
  }
  return out;
}

// Closed lines through `loops` (corners in half units) as path data moved by (dx, dy): a corner
// where the line turns by less than 60 degrees is rounded off (a quadratic curve from the middle
// of the side before it to the middle of the side after it, the corner its control point), as
// the curve the bitmap stood for would be; a sharper corner stays a corner.
void writeOutline(const std::vector<std::vector<std::pair<int, int>>>& loops, double dx, double dy,
                  std::string* path) {
  using Point = std::pair<int, int>;  // quarter units from here on
  Point pen{0, 0};
  char last = 0;
  // Points are written to whole units (0.1 pt): a phone zoomed to 300 % shows a point as six
  // pixels, so the outline moves by a third of a pixel at most.
  auto snap = [](Point p) {
    auto whole = [](int q) { return 4 * static_cast<int>(std::lround(q / 4.0)); };
    return Point{whole(p.first), whole(p.second)};
  };
  auto number = [&](int quarters) {
    std::string n = shortNumber(quarters / 4.0, 2);
    if (!path->empty() && n[0] != '-' &&
        (std::isdigit(static_cast<unsigned char>(path->back())) != 0 || path->back() == '.')) {
      *path += ' ';
    }
    *path += n;
  };
  auto command = [&](char c) {
    if (c != last || (c != 'l' && c != 'q')) {
      *path += c;
    }
    last = c;
  };
  auto lineTo = [&](Point to) {
    to = snap(to);
    int ddx = to.first - pen.first;
    int ddy = to.second - pen.second;
    if (ddx == 0 && ddy == 0) {
      return;
    }
    command(ddx == 0 ? 'v' : ddy == 0 ? 'h' : 'l');
    if (ddx != 0) {
      number(ddx);
    }
    if (ddy != 0) {
      number(ddy);
    }
    pen = to;
  };
  for (const auto& corners : loops) {
    const size_t n = corners.size();
    if (n < 3) {
      continue;  // a speck of a unit or so: nothing a reader could see
    }
    auto at = [&](size_t k) { return Point{2 * corners[k % n].first, 2 * corners[k % n].second}; };
    auto middle = [&](size_t k) {  // of the side from corner k to the next
      Point a = at(k), b = at(k + 1);
      return Point{(a.first + b.first) / 2, (a.second + b.second) / 2};
    };
    auto smooth = [&](size_t k) {
      Point a = at(k + n - 1), b = at(k), c = at(k + 1);
      double ux = b.first - a.first, uy = b.second - a.second;
      double vx = c.first - b.first, vy = c.second - b.second;
      return ux * vx + uy * vy > 0.5 * std::sqrt((ux * ux + uy * uy) * (vx * vx + vy * vy));
    };
    size_t first = 0;
    while (first < n && smooth(first)) {
      ++first;
    }
    const bool round = first == n;  // no corner: the line starts in the middle of a side
    if (round) {
      first = 0;
    }
    Point start = snap(round ? middle(first + n - 1) : at(first));
    if (path->empty()) {
      *path += "M" + shortNumber(start.first / 4.0 + dx, 2) + " " +
               shortNumber(start.second / 4.0 + dy, 2);
      last = 'M';
    } else {
      *path += 'm';
      last = 'm';
      number(start.first - pen.first);
      number(start.second - pen.second);
    }
    pen = start;
    for (size_t k = round ? first : first + 1; k <= first + n - 1; ++k) {
      if (!smooth(k % n)) {
        lineTo(at(k));
        continue;
      }
      lineTo(middle(k + n - 1));
      Point control = snap(at(k)), to = snap(middle(k));
      command('q');
      number(control.first - pen.first);
      number(control.second - pen.second);
      number(to.first - pen.first);
      number(to.second - pen.second);
      pen = to;
    }
    *path += 'z';  // back to the start, straight
    last = 'z';
    pen = start;
  }
}

// A glyph drawn from a bitmap, as cairo writes it: a group, moved by whole or fractional units,
// of 1 x 1 squares at whole coordinates. Its outline goes to `path` as path data: one closed
// line around each piece and each hole, clockwise around ink (so holes stay empty under the
// nonzero rule), with staircases drawn as the slopes they stand for. False when `body` is
// anything else.
bool bitmapGlyphOutline(std::string_view body, std::string* path) {
  static constexpr std::string_view kSquare = "<rect x=\"";
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < body.size() && isBlank(body[i])) {
      ++i;
    }
  };
  auto take = [&](std::string_view text) {
    if (body.substr(i, text.size()) != text) {
      return false;
    }
    i += text.size();
    return true;
  };
  double dx = 0;
  double dy = 0;
  skipBlanks();
  if (take("<g transform=\"matrix(1,0,0,1,")) {
    if (!readNumber(body, &i, &dx) || !take(",") || !readNumber(body, &i, &dy) || !take(")\">")) {
      return false;
    }
  } else if (!take("<g>")) {
    return false;
  }
  std::vector<std::pair<int, int>> squares;
  int width = 0;
  int height = 0;
  while (true) {
    skipBlanks();
    if (!take(kSquare)) {
      break;
    }
    double x = 0;
    double y = 0;
    if (!readNumber(body, &i, &x) || !take("\" y=\"") || !readNumber(body, &i, &y) ||
        !take("\" width=\"1\" height=\"1\"/>") || x < 0 || y < 0 || x > 1e5 || y > 1e5 ||
        x != std::floor(x) || y != std::floor(y)) {
      return false;
    }
    squares.emplace_back(static_cast<int>(x), static_cast<int>(y));
    width = std::max(width, static_cast<int>(x) + 1);
    height = std::max(height, static_cast<int>(y) + 1);
  }
  if (!take("</g>")) {
    return false;
  }
  skipBlanks();
  if (i != body.size() || squares.empty() ||
      static_cast<double>(width) * height > 64.0 * 1024 * 1024) {
    return false;
  }
  std::vector<bool> ink(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (auto [x, y] : squares) {
    ink[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = true;
  }
  auto inked = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height &&
           ink[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  };
  // The edges between ink and paper, each from corner to corner with ink on its right (y runs
  // down); a corner where two pieces touch diagonally starts two edges.
  const int corners_across = width + 1;
  auto corner = [&](int x, int y) { return y * corners_across + x; };
  std::vector<std::array<int, 2>> next(
      static_cast<size_t>(corners_across) * static_cast<size_t>(height + 1),
      std::array<int, 2>{-1, -1});
  auto edge = [&](int from, int to) {
    std::array<int, 2>& slot = next[static_cast<size_t>(from)];
    slot[slot[0] < 0 ? 0 : 1] = to;
  };
  for (auto [x, y] : squares) {
    if (!inked(x, y - 1)) {
      edge(corner(x, y), corner(x + 1, y));
    }
    if (!inked(x + 1, y)) {
      edge(corner(x + 1, y), corner(x + 1, y + 1));
    }
    if (!inked(x, y + 1)) {
      edge(corner(x + 1, y + 1), corner(x, y + 1));
    }
    if (!inked(x - 1, y)) {
      edge(corner(x, y + 1), corner(x, y));
    }
  }
  // At a corner where two pieces touch, the line turns towards the ink it came along, so that
  // the pieces stay apart.
  auto popEdge = [&](int from, int came_from) {
    std::array<int, 2>& slot = next[static_cast<size_t>(from)];
    int pick = slot[1] >= 0 ? 1 : 0;
    if (slot[1] >= 0) {
      int in_x = from % corners_across - came_from % corners_across;
      int in_y = from / corners_across - came_from / corners_across;
      int out_x = slot[0] % corners_across - from % corners_across;
      int out_y = slot[0] / corners_across - from / corners_across;
      pick = out_x == -in_y && out_y == in_x ? 0 : 1;
    }
    int to = slot[static_cast<size_t>(pick)];
    slot[static_cast<size_t>(pick)] = slot[1];
    slot[1] = -1;
    return to;
  };
  // Each closed line as corners in half units. A step of a staircase (a run between two runs
  // that go the same way, one of the three a single unit long) is drawn by its middle, so that
  // a slope drawn as steps becomes a straight line; any other run, such as the side of a bar,
  // by its ends.
  std::vector<std::vector<std::pair<int, int>>> loops;
  std::vector<std::pair<int, int>> corners;
  for (int start = 0; start < static_cast<int>(next.size()); ++start) {
    while (next[static_cast<size_t>(start)][0] >= 0) {
      corners.clear();
      int at = start;
      int came_from = start + corners_across;  // a top-left corner, come to from below
      do {
        corners.emplace_back(at % corners_across, at / corners_across);
        int to = popEdge(at, came_from);
        came_from = at;
        at = to;
      } while (at != start);
      std::vector<std::pair<int, int>> points;
      const size_t n = corners.size();
      // The first corner where the line turns: runs are read from there.
      auto direction = [&](size_t k) {
        auto [x0, y0] = corners[k % n];
        auto [x1, y1] = corners[(k + 1) % n];
        return std::pair{x1 - x0, y1 - y0};
      };
      size_t first_turn = 0;
      while (first_turn < n && direction(first_turn + n - 1) == direction(first_turn)) {
        ++first_turn;
      }
      // The runs, each as where it starts, its length and its way.
      struct Run {
        int x, y, length;
        std::pair<int, int> way;
      };
      std::vector<Run> runs;
      for (size_t k = 0; k < n;) {
        size_t from = first_turn + k;
        size_t length = 1;
        while (k + length < n && direction(from + length) == direction(from)) {
          ++length;
        }
        runs.push_back(Run{corners[from % n].first, corners[from % n].second,
                           static_cast<int>(length), direction(from)});
        k += length;
      }
      for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const Run& before = runs[(r + runs.size() - 1) % runs.size()];
        const Run& after = runs[(r + 1) % runs.size()];
        int x1 = run.x + run.way.first * run.length;
        int y1 = run.y + run.way.second * run.length;
        bool step =
            before.way == after.way && (run.length == 1 || before.length == 1 || after.length == 1);
        if (step) {
          points.emplace_back(run.x + x1, run.y + y1);
        } else {
          if (points.empty() || points.back() != std::pair{2 * run.x, 2 * run.y}) {
            points.emplace_back(2 * run.x, 2 * run.y);
          }
          points.emplace_back(2 * x1, 2 * y1);
        }
      }
      if (points.size() > 1 && points.back() == points.front()) {
        points.pop_back();
      }
      loops.push_back(simplifyLoop(points));
    }
  }
  path->clear();
  writeOutline(loops, dx, dy, path);  // empty when the glyph is only specks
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
    // Far beyond any page (and beyond whole numbers a double holds exactly): only rounded.
    constexpr double kFar = 1e15;
    if (!(std::abs(x * scale) < kFar && std::abs(y * scale) < kFar)) {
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
      p = std::isfinite(p) ? std::clamp(p, 0.0, 100.0) : 0;
      rgb[got++] = static_cast<int>(std::lround(p * 2.55));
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

// Digits kept after the point: a tenth of a unit of PageSvg, 0.01 pt.
constexpr int kDecimals = 1;

// Digits to keep after the point in the coordinates of an element with this transform, so that
// they land within a tenth of a unit: more where the transform enlarges them.
int decimalsUnder(std::string_view transform) {
  size_t open = transform.find("matrix(");
  if (open == std::string_view::npos) {
    return transform.empty() ? kDecimals : 6;  // a transform cairo does not write: keep all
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
  double digits = std::ceil(std::log10(std::max(scale, 1.0)));
  return static_cast<int>(std::isfinite(digits) ? std::min(kDecimals + digits, 6.0) : 6);
}

bool isCoordinate(std::string_view name) {
  static constexpr std::string_view kNames[] = {"x",  "y",  "width", "height", "x1", "y1", "x2",
                                                "y2", "cx", "cy",    "r",      "fx", "fy"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// One start tag of cairo's output (from '<' to '>'), its attributes made shorter.
// Short names for cairo's glyphs ("glyph3-41"), given in the order they are met: "a" to "Z",
// then "ab" and so on.
class GlyphNames {
 public:
  std::string Of(std::string_view cairo_name) {
    auto it = names_.find(cairo_name);
    if (it != names_.end()) {
      return it->second;
    }
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t n = names_.size();
    std::string name(1, kLetters[n % 52]);
    for (n /= 52; n > 0; n /= 62) {
      name += kLetters[n % 62];
    }
    names_.emplace(std::string(cairo_name), name);
    return name;
  }

 private:
  std::map<std::string, std::string, std::less<>> names_;
};

std::string shortTag(std::string_view tag, GlyphNames* names) {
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
  int decimals = kDecimals;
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
      v = names->Of(value);
    } else if (key == "xlink:href" && value.rfind("#glyph", 0) == 0) {
      v = "#" + names->Of(value.substr(1));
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

// How much the matrix after `key` in `tag` enlarges across and down; false when it has none.
bool matrixScale(std::string_view tag, std::string_view key, double* across, double* down) {
  size_t m = tag.find(key);
  if (m == std::string_view::npos) {
    return false;
  }
  double k[4] = {0, 0, 0, 0};
  const char* p = tag.data() + m + key.size();
  const char* stop = tag.data() + tag.size();
  for (double& x : k) {
    auto [next, ec] = std::from_chars(p, stop, x);
    if (ec != std::errc() || next >= stop || *next != ',') {
      return false;
    }
    p = next + 1;
  }
  *across = std::hypot(k[0], k[1]);
  *down = std::hypot(k[2], k[3]);
  return true;
}

// Whether the content of each element `name` of the SVG is one picture: an <image>, or a <use>
// of one. cairo writes an image's own transparency (a soft-masked image) as a mask of one
// picture, and an image drawn turned as a pattern of one: both cheap to paint, unlike the masks
// of transparency groups or tiling patterns.
bool onlyPictures(std::string_view svg, std::string_view name) {
  std::string open_tag = "<" + std::string(name);
  std::string close_tag = "</" + std::string(name) + ">";
  for (size_t at = svg.find(open_tag); at != std::string_view::npos;
       at = svg.find(open_tag, at + 1)) {
    size_t open_end = svg.find('>', at);
    size_t close = open_end == std::string_view::npos ? open_end : svg.find(close_tag, open_end);
    if (close == std::string_view::npos) {
      return false;
    }
    std::string_view inside = svg.substr(open_end + 1, close - open_end - 1);
    while (!inside.empty() && isBlank(inside.front())) {
      inside.remove_prefix(1);
    }
    while (!inside.empty() && isBlank(inside.back())) {
      inside.remove_suffix(1);
    }
    bool one_tag = inside.size() > 2 && inside.ends_with("/>") &&
                   inside.find('<', 1) == std::string_view::npos;
    bool picture = inside.starts_with("<image ") ||
                   (inside.starts_with("<use ") &&
                    inside.find(" xlink:href=\"#image") != std::string_view::npos);
    if (!one_tag || !picture) {
      return false;
    }
  }
  return true;
}

// Whether every mask of the SVG is an image's own transparency.
bool onlyImageMasks(std::string_view svg) {
  if (svg.find("<mask") == std::string_view::npos) {
    return svg.find("mask=") == std::string_view::npos;
  }
  return onlyPictures(svg, "mask");
}

}  // namespace

std::string PageSvg(PopplerPage* page, bool for_printing, bool coarse_masks) {
  double width = 0;
  double height = 0;
  poppler_page_get_size(page, &width, &height);
  width = std::max(width, 1.0);
  height = std::max(height, 1.0);
  std::string svg;
  cairo_surface_t* surface = cairo_svg_surface_create_for_stream(
      appendTo, &svg, width * kSvgUnitsPerPoint, height * kSvgUnitsPerPoint);
  cairo_svg_surface_restrict_to_version(surface, CAIRO_SVG_VERSION_1_1);
  // What SVG cannot say cairo draws as a picture, at this many pixels an inch of 72 units: its
  // default of 300 would be 3000 dpi at ten units a point.
  cairo_surface_set_fallback_resolution(surface, kFallbackDpi / kSvgUnitsPerPoint,
                                        kFallbackDpi / kSvgUnitsPerPoint);
  // poppler measures a soft mask's picture in device units: the surface's device scale leaves
  // them at a point each, where the matrix would make them units.
  if (coarse_masks) {
    cairo_surface_set_device_scale(surface, kSvgUnitsPerPoint, kSvgUnitsPerPoint);
  }
  cairo_t* cr = cairo_create(surface);
  if (!coarse_masks) {
    cairo_scale(cr, kSvgUnitsPerPoint, kSvgUnitsPerPoint);
  }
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
  if (status != CAIRO_STATUS_SUCCESS) {
    return "";
  }
  return sizeInPoints(svg, width, height);
}

std::string OutlineBitmapGlyphs(std::string_view svg) {
  static constexpr std::string_view kOpen = "<symbol overflow=\"visible\" id=\"";
  std::string out;
  out.reserve(svg.size());
  size_t done = 0;
  for (size_t at = svg.find(kOpen); at != std::string_view::npos; at = svg.find(kOpen, at + 1)) {
    size_t body = svg.find('>', at);
    size_t end = body == std::string_view::npos ? body : svg.find("</symbol>", body);
    if (end == std::string_view::npos) {
      break;
    }
    std::string path;
    if (!bitmapGlyphOutline(svg.substr(body + 1, end - body - 1), &path)) {
      continue;
    }
    out.append(svg.substr(done, body + 1 - done));
    out += "<path d=\"";
    out += path;
    out += "\"/>";
    done = end;
  }
  out.append(svg.substr(done));
  return out;
}

std::string PixelateEnlargedImages(std::string_view svg, double pixels_per_unit) {
  // cairo writes each image once, as <image id="imageN" width= height=>, its pixels a unit
  // wide, and draws it with <use xlink:href="#imageN" transform="matrix(a,b,c,d,e,f)"/>, or
  // (turned) fills a path with <pattern patternTransform="matrix(..)"><use xlink:href=
  // "#imageN"/></pattern>. The style goes on the <use>.
  static constexpr std::string_view kUse = "<use xlink:href=\"#image";
  std::string out;
  out.reserve(svg.size());
  size_t done = 0;
  for (size_t at = svg.find(kUse); at != std::string_view::npos; at = svg.find(kUse, at + 1)) {
    size_t end = svg.find('>', at);
    if (end == std::string_view::npos) {
      break;
    }
    std::string_view tag = svg.substr(at, end - at);
    if (tag.find("style=") != std::string_view::npos) {
      continue;
    }
    double across = 0;
    double down = 0;
    if (!matrixScale(tag, "transform=\"matrix(", &across, &down)) {
      // In a pattern of its own, whose start tag is the last before it.
      size_t open = svg.rfind('<', at - 1);
      if (open == std::string_view::npos || !svg.substr(open).starts_with("<pattern ") ||
          !matrixScale(svg.substr(open, at - open), "patternTransform=\"matrix(", &across, &down)) {
        continue;
      }
    }
    if (std::max(across, down) * pixels_per_unit < kPixelatedFrom) {
      continue;
    }
    out.append(svg.substr(done, at + 4 - done));
    out += " style=\"image-rendering:pixelated\"";
    done = at + 4;
  }
  out.append(svg.substr(done));
  return out;
}

std::string_view VectorUnsafe(std::string_view svg) {
  if (!onlyImageMasks(svg)) {
    return "soft masks";
  }
  if (svg.find("filter") != std::string_view::npos) {
    return "filters";
  }
  if (svg.find("mix-blend-mode") != std::string_view::npos ||
      svg.find("comp-op") != std::string_view::npos) {
    return "blend modes";
  }
  if (!onlyPictures(svg, "pattern")) {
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

// `svg` with the styles that many of its elements repeat (each line of a drawing carries the
// same long style of its stroke) given as classes, whose rules go with `rules` into one <style>
// element at `at`, where the root's start tag ends. A style that a class would not make shorter,
// or that a rule could not hold as it is, stays on its element.
std::string shareStyles(const std::string& svg, size_t at, std::string rules) {
  static constexpr std::string_view kStyle = " style=\"";
  struct Use {
    size_t start, end;  // of ` style="..."` in `svg`
    std::string_view value;
  };
  std::vector<Use> uses;
  std::map<std::string_view, size_t> counts;
  if (svg.find(" class=\"") == std::string::npos) {
    for (size_t i = svg.find(kStyle); i != std::string::npos; i = svg.find(kStyle, i)) {
      size_t open = i + kStyle.size();
      size_t close = svg.find('"', open);
      if (close == std::string::npos) {
        break;
      }
      std::string_view value(svg.data() + open, close - open);
      uses.push_back(Use{i, close + 1, value});
      ++counts[value];
      i = close + 1;
    }
  }
  std::vector<std::pair<size_t, std::string_view>> by_count;
  for (const auto& [value, n] : counts) {
    bool plain = std::all_of(value.begin(), value.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
             std::string_view(":;.,#%()_- ").find(c) != std::string_view::npos;
    });
    if (n > 1 && plain) {
      by_count.emplace_back(n, value);
    }
  }
  // The most used get the shortest names; ties in the order of the styles' text (the order of
  // `counts`), so the output is the same from run to run.
  std::stable_sort(by_count.begin(), by_count.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::map<std::string_view, std::string> classes;
  GlyphNames names;
  for (const auto& [n, value] : by_count) {
    std::string name = names.Of(value);
    size_t inline_bytes = kStyle.size() + value.size() + 1;
    size_t class_bytes = sizeof(" class=\"\"") - 1 + name.size();
    size_t rule_bytes = name.size() + value.size() + 3;  // .name{value}
    if (n * inline_bytes > n * class_bytes + rule_bytes) {
      rules += fmt::format(".{}{{{}}}", name, value);
      classes.emplace(value, std::move(name));
    }
  }
  if (rules.empty()) {
    return svg;
  }
  std::string out = svg.substr(0, at) + "<style>" + rules + "</style>";
  out.reserve(svg.size());
  size_t from = at;
  for (const Use& use : uses) {
    auto it = classes.find(use.value);
    if (use.start < at || it == classes.end()) {
      continue;
    }
    out.append(svg, from, use.start - from);
    out += " class=\"" + it->second + "\"";
    from = use.end;
  }
  out.append(svg, from);
  return out;
}

std::string MinifySvg(std::string_view svg) {
  std::string out;
  out.reserve(svg.size() / 2);
  std::vector<std::string> open_groups;  // start tags of the groups open where `out` ends
  std::vector<std::string> glyphs;       // placed glyphs not yet written
  GlyphNames names;
  static constexpr std::string_view kSymbol = "<symbol";
  static constexpr std::string_view kVisibleSymbol = "<symbol overflow=\"visible\" ";
  bool symbols_visible = false;
  size_t svg_end = std::string::npos;  // where the <svg> start tag ends in `out`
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
          !groupOpacity(mine) && shortTag(next, &names) == mine) {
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
    std::string short_tag = plain ? shortTag(tag, &names) : std::string(tag);
    if ((short_tag.rfind("<g ", 0) == 0 || short_tag == "<g>") && short_tag.back() == '>' &&
        short_tag[short_tag.size() - 2] != '/') {
      open_groups.push_back(short_tag);
    } else if (short_tag.rfind("<use ", 0) == 0) {
      glyphs.push_back(std::move(short_tag));
      continue;
    } else if (short_tag.rfind(kVisibleSymbol, 0) == 0) {
      // " overflow=\"visible\"": the blank after it stays.
      short_tag.erase(kSymbol.size(), kVisibleSymbol.size() - kSymbol.size() - 1);
      symbols_visible = true;
    }
    out += short_tag;
    if (short_tag.rfind("<svg ", 0) == 0 && svg_end == std::string::npos) {
      svg_end = out.size();
    }
  }
  writeGlyphs(glyphs, &out);
  if (svg_end == std::string::npos) {
    return out;  // a part of a drawing: no place for rules
  }
  // cairo lets every glyph's symbol overflow, which one rule says for all of them: a page of
  // bitmap fonts holds thousands of symbols.
  return shareStyles(out, svg_end, symbols_visible ? "symbol{overflow:visible}" : "");
}

bool VectorFits(size_t svg_bytes, size_t raster_bytes) {
  return svg_bytes <= kSmallVector ||
         static_cast<double>(svg_bytes) <= kMaxVectorRatio * static_cast<double>(raster_bytes);
}

}  // namespace render

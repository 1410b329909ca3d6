#include "render/masked_areas.h"

// A small interpreter of content streams that follows only what places paint: the matrix, a box
// around the clip, whether a soft mask is in force and how wide strokes are. Paths are bounded by
// their points, curves by their control points (a curve lies in their hull), and a clip by its
// path's box, so each box it gives holds the paint even where the true shapes are smaller.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdf/error.h"
#include "pdf/lex.h"
#include "render/content_reader.h"
#include "render/page_scan.h"

namespace render {
namespace {

using pdf::Value;
using pdf::ValueKind;

constexpr int64_t kMaxOperators = 5'000'000;
// Operators take at most six operands; more are garbage, of which the last are kept.
constexpr size_t kMaxOperands = 64;
// A box lying within one of the last few added adds nothing: text and shadings give the same
// clip over and over.
constexpr size_t kRecentBoxes = 8;
// A stroke thinner than a device pixel is drawn a pixel wide; at 72 pixels an inch or more, a
// point to each side holds that pixel and its anti-aliasing.
constexpr double kThinnest = 1;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The paint cannot be bounded: the page is given up.
struct Unbounded {};

struct Box {
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;  // holds no point

  static Box all() { return {-kInf, -kInf, kInf, kInf}; }
  bool none() const { return x0 > x1; }
  bool empty() const { return !(x0 < x1 && y0 < y1); }
  bool finite() const {
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
  }
  bool within(const PointBox& b) const {
    return x0 >= b.X0 && y0 >= b.Y0 && x1 <= b.X1 && y1 <= b.Y1;
  }
  // A point that is not a number (the product of an infinite matrix) could be anywhere.
  void cover(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) {
      *this = all();
      return;
    }
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  void clipTo(const Box& b) {
    x0 = std::max(x0, b.x0);
    y0 = std::max(y0, b.y0);
    x1 = std::min(x1, b.x1);
    y1 = std::min(y1, b.y1);
  }
};

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // This matrix, then `m`.
  Matrix then(const Matrix& m) const {
    return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
            c * m.b + d * m.d, e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
  }
  void apply(double x, double y, Box* box) const {
    box->cover(a * x + c * y + e, b * x + d * y + f);
  }
  // The box around rectangle `r` once transformed.
  Box mapped(const Box& r) const {
    Box out;
    apply(r.x0, r.y0, &out);
    apply(r.x1, r.y0, &out);
    apply(r.x0, r.y1, &out);
    apply(r.x1, r.y1, &out);
    return out;
  }
};

// What the glyphs of a simple font reach, in thousandths of the text size: the widest advance
// of its widths and the font's box.
struct FontReach {
  double advance = 0;
  Box box;
  int code_bytes = 1;  // the fewest bytes of a code: two in Identity-H
};

struct State {
  Matrix ctm;
  Box clip;
  bool masked = false;
  double line_width = 1;
  double cap = 0;
  double join = 0;
  double miter = 10;
  // The text state.
  std::optional<FontReach> font;  // none for a font whose glyphs are not bounded so
  double size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
  double scale = 1;  // horizontal, from Tz
  double leading = 0;
  double rise = 0;
};

// Where a run of glyphs shown from one place of the text matrix may reach, in text space: the
// run's glyphs move the next to the right by at most `right` in all and to the left by at most
// `left` (negative spacing, kerning back).
struct TextRun {
  double left = 0;
  double right = 0;
};

bool isNumber(const Value& v) {
  return v.Kind() == ValueKind::Integer || v.Kind() == ValueKind::Real;
}

// The first `count` entries of array `v` as numbers; false when one is not a number.
bool firstNumbers(const Value& v, int count, double* out) {
  for (int i = 0; i < count; ++i) {
    Value x = v.Index(i);
    if (!isNumber(x)) {
      return false;
    }
    out[i] = x.Float64();
  }
  return true;
}

// A rectangle [x0 y0 x1 y1], its corners in either order; false when `v` is not one.
bool rectangle(const Value& v, Box* out) {
  double n[4];
  if (v.Len() < 4 || !firstNumbers(v, 4, n)) {
    return false;
  }
  *out = {std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
  return true;
}

Matrix matrix(const Value& v) {
  double n[6];
  if (v.Len() != 6 || !firstNumbers(v, 6, n)) {
    return {};
  }
  return {n[0], n[1], n[2], n[3], n[4], n[5]};
}

bool toNumber(const pdf::Object& o, double* out) {
  if (const int64_t* n = o.get<int64_t>()) {
    *out = static_cast<double>(*n);
    return true;
  }
  if (const double* x = o.get<double>()) {
    *out = *x;
    return true;
  }
  return false;
}

// The top `count` operands as numbers, oldest first; false when there are fewer or one is not.
bool numbers(const std::vector<pdf::Object>& operands, size_t count, double* out) {
  if (operands.size() < count) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!toNumber(operands[operands.size() - count + i], &out[i])) {
      return false;
    }
  }
  return true;
}

// Path box `path` widened by what a stroke of state `gs` paints beyond it.
Box stroked(Box path, const State& gs, bool rectangles_only) {
  const Matrix& m = gs.ctm;
  double half = gs.line_width / 2;
  double dx = 0;
  double dy = 0;
  if (rectangles_only) {
    // Every corner is square, so miters, caps of dashes and round ends all lie within a square
    // of the half width about the rectangle: its sides, transformed, reach this far.
    dx = half * (std::abs(m.a) + std::abs(m.c));
    dy = half * (std::abs(m.b) + std::abs(m.d));
  } else {
    // Round and bevel joins and butt and round caps stay within the half width of the path; a
    // projecting cap's corner reaches the square root of 2 times it, and a miter up to the miter
    // limit times it. Unknown styles are taken as the widest.
    double reach = gs.cap == 0 || gs.cap == 1 ? 1 : std::sqrt(2.0);
    if (gs.join != 1 && gs.join != 2) {
      reach = std::max(reach, gs.miter);
    }
    dx = half * reach * std::hypot(m.a, m.c);
    dy = half * reach * std::hypot(m.b, m.d);
  }
  dx = std::isnan(dx) ? kInf : std::max(dx, kThinnest);
  dy = std::isnan(dy) ? kInf : std::max(dy, kThinnest);
  return {path.x0 - dx, path.y0 - dy, path.x1 + dx, path.y1 + dy};
}

void applyExtGState(const Value& s, State* gs) {
  Value mask = s.Key("SMask");
  if (mask.Kind() == ValueKind::Dict) {
    gs->masked = true;
  } else if (mask.Kind() == ValueKind::Name && mask.Name() == "None") {
    gs->masked = false;
  }
  if (Value v = s.Key("LW"); isNumber(v)) {
    gs->line_width = std::abs(v.Float64());
  }
  if (Value v = s.Key("LC"); isNumber(v)) {
    gs->cap = v.Float64();
  }
  if (Value v = s.Key("LJ"); isNumber(v)) {
    gs->join = v.Float64();
  }
  if (Value v = s.Key("ML"); isNumber(v)) {
    gs->miter = v.Float64();
  }
}

// The widest width of a CIDFont's /W array: [c [w ...] ...] lists widths from code c, and
// [first last w ...] gives one width to a range; 0 when the array is not of that form.
double widestOfW(const Value& w) {
  double widest = 0;
  const int64_t n = std::min<int64_t>(w.Len(), 65536);
  for (int64_t i = 0; i < n;) {
    Value next = w.Index(i + 1);
    if (next.Kind() == ValueKind::Array) {
      const int64_t m = std::min<int64_t>(next.Len(), 65536);
      for (int64_t k = 0; k < m; ++k) {
        widest = std::max(widest, std::abs(next.Index(k).Float64()));
      }
      i += 2;
    } else if (isNumber(next) && isNumber(w.Index(i + 2))) {
      widest = std::max(widest, std::abs(w.Index(i + 2).Float64()));
      i += 3;
    } else {
      return 0;
    }
  }
  return widest;
}

// The reach of a font's glyphs, from its widths and the box of its descriptor: a simple font
// (Type 1, TrueType) or a Type 0 font written across (Identity-H, or another horizontal CMap,
// whose codes are counted a byte each). A Type 3 font's glyphs are content of their own, and
// glyphs written down a column move another way: their text is bounded by its clip.
std::optional<FontReach> fontReach(const Value& font) {
  const std::string subtype = font.Key("Subtype").Name();
  FontReach reach;
  Value descriptor;
  if (subtype == "Type1" || subtype == "TrueType" || subtype == "MMType1") {
    Value widths = font.Key("Widths");
    const int64_t n = std::min<int64_t>(widths.Len(), 65536);
    for (int64_t i = 0; i < n; ++i) {
      Value w = widths.Index(i);
      if (!isNumber(w)) {
        return std::nullopt;
      }
      reach.advance = std::max(reach.advance, std::abs(w.Float64()));
    }
    if (n == 0) {
      return std::nullopt;
    }
    descriptor = font.Key("FontDescriptor");
  } else if (subtype == "Type0") {
    Value encoding = font.Key("Encoding");
    if (encoding.Kind() == ValueKind::Name) {
      const std::string cmap = encoding.Name();
      if (cmap.ends_with("-V")) {
        return std::nullopt;
      }
      reach.code_bytes = cmap == "Identity-H" ? 2 : 1;
    } else if (encoding.Kind() != ValueKind::Stream || encoding.Key("WMode").Int64() != 0) {
      return std::nullopt;
    }
    Value cid = font.Key("DescendantFonts").Index(0);
    Value dw = cid.Key("DW");
    reach.advance =
        std::max(isNumber(dw) ? std::abs(dw.Float64()) : 1000.0, widestOfW(cid.Key("W")));
    descriptor = cid.Key("FontDescriptor");
  } else {
    return std::nullopt;
  }
  if (!rectangle(descriptor.Key("FontBBox"), &reach.box) || reach.box.empty() ||
      !reach.box.finite() || !std::isfinite(reach.advance)) {
    return std::nullopt;
  }
  return reach;
}

class AreaFinder {
 public:
  explicit AreaFinder(std::vector<PointBox>* areas) : areas_(areas) {}

  void content(const Value& contents, const Value& resources, State gs, int level);
  void form(const Value& f, const Value& resources, State gs, int level);
  void annotation(const Value& annot, const Value& resources, const State& page);

 private:
  void add(Box box, const State& gs);
  std::optional<FontReach> reachOf(const Value& font);

  std::vector<PointBox>* areas_;
  int64_t ops_ = 0;
  int64_t bytes_ = 0;
  std::unordered_set<uint64_t> drawing_;  // the forms being drawn, by object reference
  std::unordered_map<uint64_t, std::optional<FontReach>> fonts_;  // by object reference
};

std::optional<FontReach> AreaFinder::reachOf(const Value& font) {
  if (font.ptr().isZero()) {
    return fontReach(font);
  }
  auto [it, fresh] = fonts_.try_emplace(ObjectKey(font));
  if (fresh) {
    it->second = fontReach(font);
  }
  return it->second;
}

void AreaFinder::add(Box box, const State& gs) {
  box.clipTo(gs.clip);
  if (box.empty()) {
    return;
  }
  if (!box.finite()) {
    throw Unbounded{};
  }
  size_t n = areas_->size();
  for (size_t i = n > kRecentBoxes ? n - kRecentBoxes : 0; i < n; ++i) {
    if (box.within((*areas_)[i])) {
      return;
    }
  }
  areas_->push_back({box.x0, box.y0, box.x1, box.y1});
}

void AreaFinder::form(const Value& f, const Value& resources, State gs, int level) {
  gs.ctm = matrix(f.Key("Matrix")).then(gs.ctm);
  if (Box bbox; rectangle(f.Key("BBox"), &bbox)) {
    gs.clip.clipTo(gs.ctm.mapped(bbox));
  }
  uint64_t k = ObjectKey(f);
  if (level > kMaxFormLevel || drawing_.count(k) > 0) {
    // What it would paint lies in its box, under a mask it may set itself.
    add(Box::all(), gs);
    return;
  }
  Value own = f.Key("Resources");
  drawing_.insert(k);
  content(f, own.IsNull() ? resources : own, gs, level);
  drawing_.erase(k);
}

// The appearance is drawn with its matrix, then scaled and moved so that its box, transformed,
// fills the annotation's rectangle; all of it is clipped to the rectangle. Hidden annotations
// are counted too.
void AreaFinder::annotation(const Value& annot, const Value& resources, const State& page) {
  std::vector<Value> forms = NormalAppearances(annot);
  Box rect;
  bool placed = rectangle(annot.Key("Rect"), &rect);
  for (const Value& f : forms) {
    if (f.Kind() != ValueKind::Stream) {
      continue;
    }
    State gs = page;
    if (placed) {
      if (Box bbox; rectangle(f.Key("BBox"), &bbox)) {
        Box shown = matrix(f.Key("Matrix")).mapped(bbox);
        double sx = shown.x1 > shown.x0 ? (rect.x1 - rect.x0) / (shown.x1 - shown.x0) : 1;
        double sy = shown.y1 > shown.y0 ? (rect.y1 - rect.y0) / (shown.y1 - shown.y0) : 1;
        gs.ctm = {sx, 0, 0, sy, rect.x0 - shown.x0 * sx, rect.y0 - shown.y0 * sy};
      }
      gs.clip.clipTo(rect);
    }
    form(f, resources, gs, 1);
  }
}

void AreaFinder::content(const Value& contents, const Value& resources, State gs, int level) {
  ContentReader data(contents, &bytes_, kMaxContentBytes);
  pdf::buffer b(&data, 0);
  b.allowEOF = true;
  b.allowObjptr = false;
  std::vector<State> saved;
  std::vector<pdf::Object> operands;
  Box path;
  bool rectangles_only = true;
  bool clip_next = false;
  // The text matrix and line matrix, and the run of glyphs shown since the text matrix was last
  // set: a glyph's place is known only within the run.
  Matrix tm;
  Matrix tlm;
  TextRun run;
  auto moveLine = [&](const Matrix& line) {
    tlm = line;
    tm = line;
    run = TextRun{};
  };
  // Glyphs of `bytes` codes (one byte a code in a simple font), then `shift` thousandths of the
  // size to the left (a TJ number), added to the run.
  auto show = [&](size_t bytes, double shift) {
    if (!gs.font) {
      return;
    }
    const double size = std::abs(gs.size);
    const double h = std::abs(gs.scale);
    const double codes = std::ceil(static_cast<double>(bytes) / gs.font->code_bytes);
    run.right += codes *
                 (gs.font->advance * size / 1000 + std::max(gs.char_spacing, 0.0) +
                  std::max(gs.word_spacing, 0.0)) *
                 h;
    run.left += codes * (std::max(-gs.char_spacing, 0.0) + std::max(-gs.word_spacing, 0.0)) * h;
    (shift > 0 ? run.left : run.right) += std::abs(shift) * size / 1000 * h;
  };
  // What the run's glyphs paint, when masked: the font's box about each place they may be.
  auto paintRun = [&]() {
    if (!gs.masked) {
      return;
    }
    if (!gs.font) {
      add(Box::all(), gs);
      return;
    }
    const double size = std::abs(gs.size);
    const double h = std::abs(gs.scale);
    const Box& box = gs.font->box;
    const double up = std::max(std::abs(box.y0), std::abs(box.y1)) * size / 1000;
    Box glyphs{-run.left + std::min(box.x0, 0.0) * size / 1000 * h, gs.rise - up,
               run.right + std::max(box.x1, 0.0) * size / 1000 * h, gs.rise + up};
    add(tm.then(gs.ctm).mapped(glyphs), gs);
  };
  while (true) {
    pdf::Object t = b.readToken();
    if (t.is<pdf::EofToken>()) {
      break;
    }
    const pdf::keyword* k = t.get<pdf::keyword>();
    if (k == nullptr || k->s == "[" || k->s == "<<") {
      if (k != nullptr) {
        b.unreadToken(std::move(t));
        t = b.readObject();
      }
      if (operands.size() >= kMaxOperands) {
        operands.erase(operands.begin());
      }
      operands.push_back(std::move(t));
      continue;
    }
    if (++ops_ > kMaxOperators) {
      throw Unbounded{};
    }
    const std::string& op = k->s;
    const pdf::name* name = operands.empty() ? nullptr : operands.back().get<pdf::name>();
    double n[6];
    if (op == "q") {
      if (saved.size() >= static_cast<size_t>(kMaxSaveDepth)) {
        throw Unbounded{};
      }
      saved.push_back(gs);
    } else if (op == "Q") {
      if (!saved.empty()) {
        gs = saved.back();
        saved.pop_back();
      }
    } else if (op == "cm") {
      if (numbers(operands, 6, n)) {
        gs.ctm = Matrix{n[0], n[1], n[2], n[3], n[4], n[5]}.then(gs.ctm);
      }
    } else if (op == "w") {
      if (numbers(operands, 1, n)) {
        gs.line_width = std::abs(n[0]);
      }
    } else if (op == "J") {
      if (numbers(operands, 1, n)) {
        gs.cap = n[0];
      }
    } else if (op == "j") {
      if (numbers(operands, 1, n)) {
        gs.join = n[0];
      }
    } else if (op == "M") {
      if (numbers(operands, 1, n)) {
        gs.miter = n[0];
      }
    } else if (op == "gs") {
      if (name != nullptr) {
        applyExtGState(resources.Key("ExtGState").Key(name->s), &gs);
      }
    } else if (op == "m" || op == "l") {
      rectangles_only = false;
      if (numbers(operands, 2, n)) {
        gs.ctm.apply(n[0], n[1], &path);
      }
    } else if (op == "c" || op == "v" || op == "y") {
      rectangles_only = false;
      size_t count = op == "c" ? 6 : 4;
      if (numbers(operands, count, n)) {
        for (size_t i = 0; i < count; i += 2) {
          gs.ctm.apply(n[i], n[i + 1], &path);
        }
      }
    } else if (op == "re") {
      if (numbers(operands, 4, n)) {
        Box r = gs.ctm.mapped({n[0], n[1], n[0] + n[2], n[1] + n[3]});
        path.cover(r.x0, r.y0);
        path.cover(r.x1, r.y1);
      }
    } else if (op == "W" || op == "W*") {
      clip_next = true;
    } else if (op == "f" || op == "F" || op == "f*" || op == "S" || op == "s" || op == "B" ||
               op == "B*" || op == "b" || op == "b*" || op == "n") {
      if (gs.masked && op != "n") {
        bool fill_only = op == "f" || op == "F" || op == "f*";
        add(fill_only ? path : stroked(path, gs, rectangles_only), gs);
      }
      // The clip changes after the path is painted, and a clip without a path changes nothing.
      if (clip_next && !path.none()) {
        gs.clip.clipTo(path);
      }
      path = Box();
      rectangles_only = true;
      clip_next = false;
    } else if (op == "sh") {
      if (gs.masked) {
        add(Box::all(), gs);
      }
    } else if (op == "BT") {
      moveLine(Matrix{});
    } else if (op == "Tf") {
      if (operands.size() >= 2 && numbers(operands, 1, n)) {
        gs.size = n[0];
        gs.font = std::nullopt;
        if (const pdf::name* f = operands[operands.size() - 2].get<pdf::name>()) {
          gs.font = reachOf(resources.Key("Font").Key(f->s));
        }
      }
    } else if (op == "Tc" || op == "Tw" || op == "Tz" || op == "TL" || op == "Ts") {
      if (numbers(operands, 1, n)) {
        (op == "Tc"   ? gs.char_spacing
         : op == "Tw" ? gs.word_spacing
         : op == "Tz" ? gs.scale
         : op == "TL" ? gs.leading
                      : gs.rise) = op == "Tz" ? n[0] / 100 : n[0];
      }
    } else if (op == "Td" || op == "TD") {
      if (numbers(operands, 2, n)) {
        moveLine(Matrix{1, 0, 0, 1, n[0], n[1]}.then(tlm));
        if (op == "TD") {
          gs.leading = -n[1];
        }
      }
    } else if (op == "Tm") {
      if (numbers(operands, 6, n)) {
        moveLine(Matrix{n[0], n[1], n[2], n[3], n[4], n[5]});
      }
    } else if (op == "T*") {
      moveLine(Matrix{1, 0, 0, 1, 0, -gs.leading}.then(tlm));
    } else if (op == "Tj" || op == "'" || op == "\"") {
      if (op == "\"" && numbers(operands, 3, n)) {
        gs.word_spacing = n[0];
        gs.char_spacing = n[1];
      }
      if (op != "Tj") {
        moveLine(Matrix{1, 0, 0, 1, 0, -gs.leading}.then(tlm));
      }
      const std::string* text = operands.empty() ? nullptr : operands.back().get<std::string>();
      show(text != nullptr ? text->size() : 0, 0);
      paintRun();
    } else if (op == "TJ") {
      using Items = std::shared_ptr<const pdf::array>;
      const Items* items = operands.empty() ? nullptr : operands.back().get<Items>();
      static const pdf::array kNoItems;
      for (const pdf::Object& item : items != nullptr && *items != nullptr ? **items : kNoItems) {
        double shift = 0;
        if (const std::string* text = item.get<std::string>()) {
          show(text->size(), 0);
        } else if (toNumber(item, &shift)) {
          show(0, shift);
        }
      }
      paintRun();
    } else if (op == "Do") {
      Value x = name != nullptr ? resources.Key("XObject").Key(name->s) : Value();
      if (x.Kind() == ValueKind::Stream) {
        std::string subtype = x.Key("Subtype").Name();
        if (subtype == "Form") {
          form(x, resources, gs, level + 1);
        } else if (subtype == "Image" && gs.masked) {
          add(gs.ctm.mapped({0, 0, 1, 1}), gs);
        }
      }
    } else if (op == "BI") {
      double w = 0;
      double h = 0;
      if (!ReadInlineImage(b, &w, &h)) {
        throw Unbounded{};
      }
      if (gs.masked) {
        add(gs.ctm.mapped({0, 0, 1, 1}), gs);
      }
    }
    operands.clear();
  }
  if (data.over || data.unread) {
    throw Unbounded{};
  }
}

}  // namespace

bool SoftMaskedAreas(pdf::Reader* reader, int number, std::vector<PointBox>* areas) {
  areas->clear();
  try {
    Value page = reader->Page(number).V;
    if (page.IsNull()) {
      return false;
    }
    // Without a media box the page has no known edge: only paint of a known extent is bounded.
    State gs;
    gs.clip = Box::all();
    Box box;
    if (rectangle(InheritedEntry(page, "MediaBox"), &box)) {
      gs.clip = box;
    }
    if (rectangle(InheritedEntry(page, "CropBox"), &box)) {
      gs.clip.clipTo(box);
    }
    Value resources = InheritedEntry(page, "Resources");
    AreaFinder finder(areas);
    finder.content(page.Key("Contents"), resources, gs, 0);
    Value annots = page.Key("Annots");
    int64_t count = std::min<int64_t>(annots.Len(), 100000);
    for (int64_t i = 0; i < count; ++i) {
      finder.annotation(annots.Index(i), resources, gs);
    }
    return true;
  } catch (const pdf::ParseError&) {
  } catch (const Unbounded&) {
  }
  areas->clear();
  return false;
}

}  // namespace render

/*
 * Turns a minified SVG page into the compact JSON drawing of canvas operations, or gives an empty
 * string when the page holds anything the drawing cannot say. Builder reads the file in two
 * passes: readDefs first gathers style rules, symbols, clip paths, masks and image definitions
 * into maps keyed by id, then Build walks the body with a stack of frames carrying the inherited
 * matrix, paint and clip. Paths, styles and images are interned, so each string is stored once and
 * ops refer to it by index. The current style and matrix are remembered so an op is written only
 * on change, and glyphs sharing one y are gathered into a run that must be flushed before any
 * other op is appended. PageDrawing wraps Build and reports where reading stopped, and
 * DrawingScript deflates a drawing and wraps it in base64 as a script assignment.
 */
#include "render/drawing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nettle/base64.h>
#include <zlib.h>

#include "common/number.h"
#include "render/svg_tags.h"

namespace render {
namespace {

// An affine transform in the canvas's order, mapping (x, y) to (a x + c y + e, b x + d y + f); the
// defaults are the identity.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // Only e and f may differ from the identity, so the transform only moves; drawShape uses this to
  // fold a glyph's place into a run.
  bool isTranslation() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  bool operator==(const Matrix&) const = default;
};

// m applied after n.
Matrix times(const Matrix& m, const Matrix& n) {
  // Example: m = translate(10,0) and n = scale(2) give a = d = 2 and e = 10, so the point (1,0)
  // scales to (2,0) and then moves to (12,0).
  return Matrix{m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b,       m.a * n.c + m.c * n.d,
                m.b * n.c + m.d * n.d, m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

// cairo's transforms: "matrix(a,b,c,d,e,f)", "translate(x,y)" and "scale(s)", one or several.
std::optional<Matrix> readTransform(std::string_view text) {
  Matrix m;
  size_t i = 0;
  // Each step is composed on the right, so the rightmost transform reaches points first, as in an
  // SVG list: "translate(5,0) scale(2)" gives a = d = 2 and e = 5.
  while (true) {
    i = text.find_first_not_of(" ,", i);
    if (i == std::string_view::npos) {
      return m;
    }
    size_t open = text.find('(', i);
    // With no '(' close stays npos, so a bare word is refused like an unclosed list.
    size_t close = open == std::string_view::npos ? open : text.find(')', open);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    // The name is not trimmed, so "scale (2)" has the name "scale " and is refused.
    std::string_view name = text.substr(i, open - i);
    std::vector<double> n = numbersIn(text.substr(open + 1, close - open - 1));
    Matrix step;
    // The count of numbers must match exactly: a matrix of five numbers, or a translate of three,
    // refuses the whole list.
    if (name == "matrix" && n.size() == 6) {
      step = Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
    } else if (name == "translate" && (n.size() == 1 || n.size() == 2)) {
      step.e = n[0];
      // One number means a move across only, and a one-number scale below is uniform.
      step.f = n.size() == 2 ? n[1] : 0;
    } else if (name == "scale" && (n.size() == 1 || n.size() == 2)) {
      step.a = n[0];
      step.d = n.size() == 2 ? n[1] : n[0];
    } else {
      return std::nullopt;
    }
    m = times(m, step);
    i = close + 1;
  }
}

// A colour as the canvas takes it: cairo's (after MinifySvg) "#rgb" or "#rrggbb", with an
// opacity below one as rgba(); nullopt for anything else (a pattern, a gradient).
std::optional<std::string> canvasColour(std::string_view colour, double opacity) {
  // Only "#" followed by three or six hex digits passes; "url(#g)", "none" or "red" give nullopt,
  // which refuses the style.
  if (colour.empty() || colour[0] != '#' ||
      colour.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string_view::npos ||
      (colour.size() != 4 && colour.size() != 7)) {
    return std::nullopt;
  }
  if (opacity >= 1) {
    return std::string(colour);
  }
  // Parses one hex character of the colour.
  auto digit = [&](size_t i) { return std::stoi(std::string(colour.substr(i, 1)), nullptr, 16); };
  int rgb[3];
  for (size_t k = 0; k < 3; ++k) {
    // A short digit is repeated, hence times 17: "#f80" gives 255, 136, 0, the same as "#ff8800"
    // gives from its pairs.
    rgb[k] = colour.size() == 4 ? digit(1 + k) * 17 : digit(1 + 2 * k) * 16 + digit(2 + 2 * k);
  }
  // Opacity is written to three significant digits, so 0.333333 gives "rgba(255,136,0,0.333)".
  return fmt::format("rgba({},{},{},{:.3g})", rgb[0], rgb[1], rgb[2], std::max(0.0, opacity));
}

// A number for the drawing's JSON: to `decimals` places; one that is not a number, or far off
// the page where nothing is seen, as 0.
std::string num(double v, int decimals) {
  return FixedDecimals(std::isfinite(v) && std::abs(v) <= 1e9 ? v : 0, decimals);
}

// The painting properties, all inherited, as SVG starts them.
struct Paint {
  std::string fill = "#000", stroke = "none";
  double fill_opacity = 1, stroke_opacity = 1, opacity = 1;  // opacity: of the element alone
  double width = 1, miter = 4, dash_offset = 0;
  std::string cap = "butt", join = "miter", dashes = "none";
  // False is SVG's nonzero fill rule.
  bool even_odd = false;
  bool smooth = true;  // images

  // Sets a property; false for one not read here or a value it cannot stand for.
  bool set(std::string_view name, std::string_view value) {
    // The value must hold exactly one number, so "" or "1 2" is refused.
    auto number = [&](double* to) {
      std::vector<double> n = numbersIn(value);
      if (n.size() != 1) {
        return false;
      }
      *to = n[0];
      return true;
    };
    // Out-of-range opacities are clamped rather than refused: 1.5 becomes 1, -0.2 becomes 0.
    auto fraction = [&](double* to) {
      if (!number(to)) {
        return false;
      }
      *to = std::clamp(*to, 0.0, 1.0);
      return true;
    };
    if (name == "fill") {
      // Colours are stored as written and checked only when entry() turns them into a style, so a
      // gradient url refuses the page only if something is drawn with it.
      fill = value;
    } else if (name == "stroke") {
      stroke = value;
    } else if (name == "fill-opacity") {
      return fraction(&fill_opacity);
    } else if (name == "stroke-opacity") {
      return fraction(&stroke_opacity);
    } else if (name == "opacity") {
      return fraction(&opacity);
    } else if (name == "stroke-width") {
      return number(&width);
    } else if (name == "stroke-miterlimit") {
      return number(&miter);
    } else if (name == "stroke-dashoffset") {
      return number(&dash_offset);
    } else if (name == "stroke-linecap") {
      if (value != "butt" && value != "round" && value != "square") {
        return false;
      }
      cap = value;
    } else if (name == "stroke-linejoin") {
      if (value != "miter" && value != "round" && value != "bevel") {
        return false;
      }
      join = value;
    } else if (name == "stroke-dasharray") {
      // Only digits, dots, commas and spaces pass, so a dash length with a unit or a percentage is
      // refused.
      if (value != "none" && value.find_first_not_of("0123456789., ") != std::string_view::npos) {
        return false;
      }
      dashes = value;
    } else if (name == "fill-rule") {
      if (value != "nonzero" && value != "evenodd") {
        return false;
      }
      even_odd = value == "evenodd";
    } else if (name == "image-rendering") {
      // Any other value keeps smoothing on.
      smooth = value != "pixelated" && value != "optimizeSpeed";
    } else if (name != "clip-rule") {  // read from the clip path's user, below
      return false;
    }
    return true;
  }

  // The declarations "name:value;..." of a style attribute or rule.
  bool apply(std::string_view declarations) {
    // Every declaration must parse and be known, or the whole list is refused; blank ones, as
    // after a trailing ";", are skipped.
    while (!declarations.empty()) {
      size_t semi = declarations.find(';');
      std::string_view decl = declarations.substr(0, semi);
      // The last declaration needs no semicolon; it is taken whole.
      declarations = semi == std::string_view::npos ? "" : declarations.substr(semi + 1);
      size_t colon = decl.find(':');
      if (decl.find_first_not_of(' ') == std::string_view::npos) {
        continue;
      }
      if (colon == std::string_view::npos) {
        return false;
      }
      auto trim = [](std::string_view s) {
        size_t b = s.find_first_not_of(' ');
        size_t e = s.find_last_not_of(' ');
        // Only spaces are trimmed, not tabs.
        return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
      };
      if (!set(trim(decl.substr(0, colon)), trim(decl.substr(colon + 1)))) {
        return false;
      }
    }
    return true;
  }

  // The style's entry of the drawing, or nullopt when a colour is not one the canvas is given.
  std::optional<std::string> entry() const {
    // Either colour is "null" when it is "none"; the alpha is the product of the opacities, so
    // fill-opacity 0.5 under opacity 0.5 writes 0.25.
    std::string f = "null";
    std::string s = "null";
    if (fill != "none") {
      std::optional<std::string> c = canvasColour(fill, fill_opacity * opacity);
      if (!c) {
        return std::nullopt;
      }
      f = "\"" + *c + "\"";
    }
    if (stroke != "none") {
      std::optional<std::string> c = canvasColour(stroke, stroke_opacity * opacity);
      if (!c) {
        return std::nullopt;
      }
      s = "\"" + *c + "\"";
    }
    std::string d = "null";
    if (dashes != "none") {
      // Each dash length is written to three places, as one JSON array.
      std::vector<double> n = numbersIn(dashes);
      d = "[";
      for (size_t i = 0; i < n.size(); ++i) {
        d += (i ? "," : "") + num(n[i], 3);
      }
      d += "]";
    }
    // The entry text itself is the key setStyle interns, so two paints that write the same text
    // share one style index.
    return fmt::format("[{},{},{},\"{}\",\"{}\",{},{},{},{}]", f, s, num(width, 3), cap, join,
                       num(miter, 3), even_odd ? 1 : 0, d, num(dash_offset, 3));
  }
};

// Text for a JSON string: path data, colours and base64 data URLs need no escapes; anything else
// is refused rather than escaped, as cairo writes nothing else there.
bool plainString(std::string_view s) {
  // Refusing quotes, backslashes, markup characters, control characters and anything outside
  // printable ASCII lets the text sit between quotes in the JSON unchanged.
  return s.find_first_of("\"\\'<>&\r\n\t") == std::string_view::npos &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// True when every attribute of `t` is among `names`; names need not be present, so a tag with no
// attributes always passes.
bool allowed(const Tag& t, std::initializer_list<std::string_view> names) {
  for (std::string_view n : t.attrNames()) {
    if (std::find(names.begin(), names.end(), n) == names.end()) {
      return false;
    }
  }
  return true;
}

// An index into images_ with the definition's size, which a mask must match.
struct Image {
  int index;
  double width, height;
};

// Its maps and outputs fill during Build and are never reset; they hold views into the SVG passed
// to Build, which must outlive the builder.
class Builder {
 public:
  std::string Build(std::string_view svg) {
    // Definitions are read over the whole file first, so a use or clip may refer to one defined
    // after it.
    if (!readDefs(svg)) {
      return "";
    }
    std::optional<Tag> root;
    std::vector<Frame> stack;
    bool in_defs = false;
    for (std::optional<Tag> t = tagAt(svg, 0); t; t = tagAt(svg, t->end)) {
      // Kept at each tag so a refusal can report where reading stopped.
      at_ = t->text;
      // Style content was already read by readDefs.
      if (t->name == "?xml" || t->name == "style" || t->name == "/style") {
        continue;
      }
      if (t->name == "svg") {
        std::vector<double> box = numbersIn(t->attr("viewBox").value_or(""));
        // The view box must start at the origin with a positive size: "0 0 595 842" passes, "10 0
        // 595 842" is refused, and the negated tests also refuse NaN.
        if (box.size() != 4 || box[0] != 0 || box[1] != 0 || !(box[2] > 0) || !(box[3] > 0)) {
          return "";
        }
        width_ = box[2];
        height_ = box[3];
        root = t;
        // The root frame: identity matrix and SVG's initial paint.
        stack.push_back(Frame{});
        continue;
      }
      // An element before <svg> is refused.
      if (!root) {
        return "";
      }
      if (t->name == "defs") {
        // A self-closed <defs/> opens nothing.
        in_defs = !t->closed;
        continue;
      }
      if (t->name == "/defs") {
        in_defs = false;
        continue;
      }
      if (in_defs) {
        continue;  // read by readDefs
      }
      if (t->name == "/svg") {
        break;
      }
      if (t->name == "g") {
        if (!allowed(*t, {"id", "class", "style", "transform", "clip-path", "clip-rule"})) {
          return "";
        }
        // The group starts from a copy of its parent's frame; clips is reset because only the
        // group that sets a clip lifts it.
        Frame f = stack.back();
        f.clips = 0;
        // paintOf resets opacity to 1 before reading the group's own, so only this group's opacity
        // is tested.
        if (!paintOf(*t, &f.paint) || f.paint.opacity < 1 || !transformOf(*t, &f.ctm)) {
          return "";  // a group's opacity fades it as one: not a canvas's property
        }
        if (t->attr("clip-path")) {
          auto clip = clips_.find(t->ref("clip-path"));
          if (clip == clips_.end()) {
            return "";
          }
          bool even_odd = clip->second.even_odd || t->attr("clip-rule") == "evenodd";
          // The clip path is placed by the group's matrix times the clip's own transform.
          setMatrix(times(f.ctm, clip->second.transform));
          // Written even when setMatrix wrote nothing, so a pending glyph run lands before the
          // clip rather than inside it.
          flushRun();
          ops_ += fmt::format(",4,{},{}", clip->second.path, even_odd ? 1 : 0);
          f.clips = 1;
        }
        // A self-closed group clips nothing, so its 4 is at once paired with a 5.
        if (t->closed) {
          if (f.clips) {
            restore();
          }
        } else {
          stack.push_back(std::move(f));
        }
        continue;
      }
      if (t->name == "/g") {
        // stack[0] is the root frame, so a "/g" there has no opening <g>.
        if (stack.size() < 2) {
          return "";
        }
        if (stack.back().clips) {
          restore();
        }
        stack.pop_back();
        continue;
      }
      // Only groups may hold content; any other open element is refused.
      if (!t->closed) {
        return "";  // no other element here holds content read here
      }
      if (t->name == "path" || t->name == "rect") {
        // Shapes in the body have no use place, hence the identity.
        if (!drawShape(*t, stack.back(), Matrix{})) {
          return "";
        }
      } else if (t->name == "use") {
        if (!drawUse(*t, stack.back())) {
          return "";
        }
      } else {
        return "";
      }
    }
    // Exactly the root frame must remain, so every <g> was closed.
    if (!root || stack.size() != 1) {
      at_ = "the end";
      return "";
    }
    // The last run of glyphs is still pending here.
    flushRun();
    std::string out = fmt::format("{{\"w\":{},\"h\":{},\"p\":[", num(width_, 3), num(height_, 3));
    for (size_t i = 0; i < paths_.size(); ++i) {
      out += (i ? ",\"" : "\"") + paths_[i] + "\"";
    }
    out += "],\"i\":[";
    for (size_t i = 0; i < images_.size(); ++i) {
      out += (i ? "," : "") + images_[i];
    }
    out += "],\"s\":[";
    for (size_t i = 0; i < styles_.size(); ++i) {
      out += (i ? "," : "") + styles_[i];
    }
    out += "],\"o\":[";
    // Each op is appended with a leading comma; dropping the first turns ",0,0,2,3" into
    // "0,0,2,3".
    out += ops_.empty() ? "" : ops_.substr(1);
    out += "]}";
    return out;
  }

  /// The tag where the last Build stopped, for the debug output.
  std::string_view At() const { return at_; }

 private:
  struct Frame {
    Matrix ctm;
    Paint paint;
    // 1 when this group wrote a clip that its closing tag must lift.
    int clips = 0;
  };
  struct Clip {
    // Index into paths_ of the clip's single path.
    int path = 0;
    Matrix transform;
    bool even_odd = false;
  };
  // A symbol's content: paths, each with its own tag.
  struct Symbol {
    // Kept as tags so each use reads their class, style and transform with its own paint.
    std::vector<Tag> paths;
  };

  // Reads the symbols, images, clip paths, masks and style rules; false for any definition not
  // read here.
  bool readDefs(std::string_view svg) {
    // Tags between an open element and its closing tag are read as its content.
    std::string_view symbol, clip, mask;  // the id of the one open, or ""
    // The slot holding the open id for a symbol, clipPath or mask tag; nullptr for any other name.
    auto inside = [&](std::string_view name) -> std::string_view* {
      return name == "symbol"     ? &symbol
             : name == "clipPath" ? &clip
             : name == "mask"     ? &mask
                                  : nullptr;
    };
    bool in_defs = false;
    for (std::optional<Tag> t = tagAt(svg, 0); t; t = tagAt(svg, t->end)) {
      at_ = t->text;
      if (t->name == "style" && !t->closed) {
        size_t close = svg.find("</style>", t->end);
        if (close == std::string_view::npos || !readRules(svg.substr(t->end, close - t->end))) {
          return false;
        }
        continue;
      }
      if (t->name == "defs") {
        in_defs = !t->closed;
        continue;
      }
      if (t->name == "/defs") {
        // Falls through, so the closing tag itself is skipped by the test below.
        in_defs = false;
      }
      if (!in_defs) {
        continue;
      }
      // Plain groups inside defs are only wrappers; any attribute on one is refused.
      if (t->name == "g" || t->name == "/g") {
        if (!t->attrNames().empty()) {
          return false;
        }
      } else if (std::string_view* open = inside(t->name)) {
        // An empty, self-closed symbol, clip or mask is refused.
        if (!allowed(*t, {"id", "overflow"}) || t->closed) {
          return false;
        }
        *open = t->attr("id").value_or("");
        if (open == &symbol) {
          // Creates the entry even before a path is seen, so a symbol with no paths still resolves
          // in drawUse and draws nothing.
          symbols_[symbol];
        }
      } else if (std::string_view* close =
                     t->name.starts_with("/") ? inside(t->name.substr(1)) : nullptr) {
        *close = "";
      } else if (t->name == "image") {
        std::vector<double> w = numbersIn(t->attr("width").value_or(""));
        std::vector<double> h = numbersIn(t->attr("height").value_or(""));
        std::string_view href = t->attr("xlink:href").value_or("");
        if (!allowed(*t, {"id", "width", "height", "xlink:href"}) || w.size() != 1 ||
            h.size() != 1 || !href.starts_with("data:image/") || !plainString(href) ||
            !symbol.empty() || !clip.empty()) {
          return false;
        }
        image_defs_[t->attr("id").value_or("")] = ImageDef{href, w[0], h[0]};
      } else if (!symbol.empty() && t->name == "path") {
        if (!allowed(*t, {"d", "class", "style", "transform"})) {
          return false;
        }
        symbols_[symbol].paths.push_back(*t);
      } else if (!clip.empty() && t->name == "path") {
        // A second path in the same clip is refused.
        if (!allowed(*t, {"d", "transform", "clip-rule"}) || clips_.contains(clip)) {
          return false;  // a clip of several shapes is their union: not one canvas clip
        }
        Clip c;
        c.path = pathIndex(t->attr("d").value_or(""));
        if (c.path < 0 || !transformOf(*t, &c.transform)) {
          return false;
        }
        c.even_odd = t->attr("clip-rule") == "evenodd";
        clips_[clip] = c;
      } else if (!mask.empty() && t->name == "use") {
        Matrix m;
        // A mask must be a single use of an image, moved by at most 0.01 either way.
        if (!allowed(*t, {"xlink:href", "transform"}) || masks_.contains(mask) ||
            !transformOf(*t, &m) || !m.isTranslation() || std::abs(m.e) > 0.01 ||
            std::abs(m.f) > 0.01) {
          return false;  // cairo's masks lie on their images, give or take a rounding
        }
        // Maps the mask id to the id of the image it shows.
        masks_[mask] = t->ref("xlink:href");
      } else {
        return false;
      }
    }
    return true;
  }

  // The rules of the <style> element: ".name{declarations}", and the overflow of symbols.
  bool readRules(std::string_view css) {
    // Rules must follow one another with no whitespace between them: " .c1{...}" has a selector
    // starting with a space and is refused.
    while (!css.empty()) {
      size_t open = css.find('{');
      size_t close = open == std::string_view::npos ? open : css.find('}', open);
      if (close == std::string_view::npos) {
        return false;
      }
      std::string_view selector = css.substr(0, open);
      std::string_view body = css.substr(open + 1, close - open - 1);
      css = css.substr(close + 1);
      if (selector == "symbol" && body == "overflow:visible") {
        continue;  // glyphs are drawn whole on a canvas
      }
      if (selector.size() < 2 || selector[0] != '.' ||
          selector.find_first_not_of(
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_", 1) !=
              std::string_view::npos) {
        return false;
      }
      // Keyed without the dot: ".c1{fill:#000}" stores "fill:#000" under "c1".
      rules_[selector.substr(1)] = body;
    }
    return true;
  }

  // `paint` with the class and the style of `t`; false for anything not read here.
  bool paintOf(const Tag& t, Paint* paint) {
    // Class rules are applied before the style attribute, so the attribute wins where both set a
    // property.
    paint->opacity = 1;  // not inherited
    if (std::optional<std::string_view> cls = t.attr("class")) {
      auto rule = rules_.find(*cls);
      if (rule == rules_.end() || !paint->apply(rule->second)) {
        return false;
      }
    }
    // A missing style is an empty list, which apply accepts.
    return paint->apply(t.attr("style").value_or(""));
  }

  // Composes the tag's transform on the right of `m`; with no transform `m` is left as it is.
  bool transformOf(const Tag& t, Matrix* m) {
    if (std::optional<std::string_view> text = t.attr("transform")) {
      std::optional<Matrix> step = readTransform(*text);
      if (!step) {
        return false;
      }
      *m = times(*m, *step);
    }
    return true;
  }

  // Interns path data: the first d gets index 0, a new one 1, and the first d again gives 0; -1
  // for data that is empty or would need escaping.
  int pathIndex(std::string_view d) {
    if (d.empty() || !plainString(d)) {
      return -1;
    }
    auto [it, added] = path_numbers_.emplace(std::string(d), static_cast<int>(paths_.size()));
    if (added) {
      paths_.push_back(it->first);
    }
    return it->second;
  }

  // Emits "0 k" only when the index differs from the current one, flushing first because the
  // pending glyphs were gathered under the old style.
  bool setStyle(const Paint& paint) {
    std::optional<std::string> entry = paint.entry();
    if (!entry) {
      return false;
    }
    auto [it, added] = style_numbers_.emplace(*entry, static_cast<int>(styles_.size()));
    if (added) {
      styles_.push_back(*entry);
    }
    if (it->second != style_) {
      flushRun();
      style_ = it->second;
      ops_ += fmt::format(",0,{}", style_);
    }
    return true;
  }

  // The linear part is written to six places, the move to two.
  void setMatrix(const Matrix& m) {
    if (m == matrix_) {
      return;
    }
    flushRun();
    matrix_ = m;
    ops_ += fmt::format(",1,{},{},{},{},{},{}", num(m.a, 6), num(m.b, 6), num(m.c, 6), num(m.d, 6),
                        num(m.e, 2), num(m.f, 2));
  }

  // A clip lifted: the canvas's restore takes the style and the matrix back to those before the
  // clip, so both are set anew by the next drawing.
  void restore() {
    // The glyphs gathered before the restore belong inside the clip, so they are written first.
    flushRun();
    ops_ += ",5";
    style_ = -1;
    // NaN never compares equal, so the next setMatrix always writes its matrix.
    matrix_ = Matrix{std::nan(""), 0, 0, 0, 0, 0};
  }

  // A path (or a rectangle) at `frame`'s matrix after `placed`; in a symbol, with the paint of
  // its use, `use_paint`, moved by the use's place `at`.
  bool drawShape(const Tag& t, const Frame& frame, const Matrix& placed,
                 const Paint* use_paint = nullptr, std::pair<double, double> at = {0, 0}) {
    const bool in_symbol = use_paint != nullptr;
    // A symbol's paths start from the paint of the use, not of the frame.
    Paint paint = use_paint ? *use_paint : frame.paint;
    const Matrix base = times(frame.ctm, placed);
    Matrix own;  // the path's own transform, after the use's place
    if (!paintOf(t, &paint) || !transformOf(t, &own)) {
      return false;
    }
    int path = -1;
    if (t.name == "rect") {
      std::vector<double> xywh;
      // A missing attribute counts as 0; each must be a single number.
      for (std::string_view key : {"x", "y", "width", "height"}) {
        std::vector<double> n = numbersIn(t.attr(key).value_or("0"));
        if (n.size() != 1) {
          return false;
        }
        xywh.push_back(n[0]);
      }
      if (!allowed(t, {"x", "y", "width", "height", "class", "style", "transform"})) {
        return false;
      }
      // The rectangle becomes a path "M x y h w v h h -w z", so a rect and a path of the same
      // outline share one index.
      path = pathIndex(fmt::format("M{} {}h{}v{}h{}z", num(xywh[0], 2), num(xywh[1], 2),
                                   num(xywh[2], 2), num(xywh[3], 2), num(-xywh[2], 2)));
    } else {
      // A symbol's paths were checked by readDefs.
      if (!in_symbol && !allowed(t, {"d", "class", "style", "transform"})) {
        return false;
      }
      std::string_view d = t.attr("d").value_or("");
      if (d.empty()) {
        return true;  // cairo's outline of a blank, such as a space
      }
      path = pathIndex(d);
    }
    if (path < 0 || !setStyle(paint)) {
      return false;
    }
    // Example: a use at (100,50) in a group moved by (10,20), with a glyph path moved by (3,0),
    // gives x = 113 and y = 70 at the identity matrix.
    if (in_symbol && own.isTranslation()) {
      // A glyph: its place in a line of glyphs at the matrix of its group (none for a group
      // that only moves it, which is folded into the place).
      double x = at.first + own.e;
      double y = at.second + own.f;
      Matrix line = base;
      if (base.isTranslation()) {
        x += base.e;
        y += base.f;
        line = Matrix{};
      }
      setMatrix(line);
      // A run collects glyphs whose y is exactly equal; any other y writes the run and starts a
      // new one.
      if (run_count_ == 0 || run_y_ != y) {
        flushRun();
        run_y_ = y;
      }
      // Across, each glyph is written to one decimal place.
      run_ += fmt::format(",{},{}", path, num(x, 1));
      ++run_count_;
      return true;
    }
    // The full placement: the frame's matrix, the use's transform, the use's x and y, then the
    // path's own transform.
    setMatrix(times(times(base, Matrix{1, 0, 0, 1, at.first, at.second}), own));
    // Flushes even when the matrix was unchanged, so a pending run comes before this path.
    flushRun();
    ops_ += fmt::format(",2,{}", path);
    return true;
  }

  bool drawUse(const Tag& t, const Frame& frame) {
    if (!allowed(t, {"xlink:href", "x", "y", "transform", "mask", "class", "style"})) {
      return false;
    }
    std::string_view ref = t.ref("xlink:href");
    Paint paint = frame.paint;
    Matrix placed;
    if (!paintOf(t, &paint) || !transformOf(t, &placed)) {
      return false;
    }
    std::vector<double> x = numbersIn(t.attr("x").value_or("0"));
    std::vector<double> y = numbersIn(t.attr("y").value_or("0"));
    if (x.size() != 1 || y.size() != 1) {
      return false;
    }
    if (auto symbol = symbols_.find(ref); symbol != symbols_.end()) {
      // Masks and fading apply only to images here; on a symbol they are refused.
      if (t.attr("mask") || paint.opacity < 1) {
        return false;
      }
      for (const Tag& path : symbol->second.paths) {
        if (!drawShape(path, frame, placed, &paint, {x[0], y[0]})) {
          return false;
        }
      }
      return true;
    }
    std::optional<Image> image = imageIndex(ref);
    if (!image || paint.opacity < 1) {
      return false;
    }
    // The image's origin is placed by the frame's matrix, the use's transform, then its x and y.
    setMatrix(times(times(frame.ctm, placed), Matrix{1, 0, 0, 1, x[0], y[0]}));
    flushRun();
    if (t.attr("mask")) {
      auto mask = masks_.find(t.ref("mask"));
      std::optional<Image> through = mask == masks_.end() ? std::nullopt : imageIndex(mask->second);
      // The mask image must be defined with the image's width and height.
      if (!through || through->width != image->width || through->height != image->height) {
        return false;  // a mask drawn elsewhere than its image
      }
      ops_ += fmt::format(",7,{},{}", image->index, through->index);
    } else {
      ops_ += fmt::format(",6,{},{}", image->index, paint.smooth ? 1 : 0);
    }
    return true;
  }

  // Interns by id: images_ lists only images that are drawn or masked through, in order of first
  // use.
  std::optional<Image> imageIndex(std::string_view id) {
    auto def = image_defs_.find(id);
    if (def == image_defs_.end()) {
      return std::nullopt;
    }
    auto [it, added] = image_numbers_.emplace(id, static_cast<int>(images_.size()));
    if (added) {
      images_.push_back(fmt::format("[\"{}\",{},{}]", def->second.href, num(def->second.width, 3),
                                    num(def->second.height, 3)));
    }
    return Image{it->second, def->second.width, def->second.height};
  }

  // Writes ",3,y,n" and then the run's ",p,x" pairs; two glyphs 4 and 5 make n = 2.
  void flushRun() {
    if (run_count_ == 0) {
      return;
    }
    ops_ += fmt::format(",3,{},{}", num(run_y_, 1), run_count_);
    ops_ += run_;
    run_.clear();
    run_count_ = 0;
  }

  struct ImageDef {
    std::string_view href;
    double width, height;
  };

  // A view into the SVG, so it stays valid only as long as the SVG does.
  std::string_view at_;
  double width_ = 0, height_ = 0;
  // Class name, without its dot, to its declarations.
  std::map<std::string_view, std::string_view> rules_;
  std::map<std::string_view, Symbol> symbols_;
  std::map<std::string_view, Clip> clips_;
  std::map<std::string_view, std::string_view> masks_;
  std::map<std::string_view, ImageDef> image_defs_;
  std::map<std::string_view, int> image_numbers_;
  std::vector<std::string> images_;
  std::map<std::string, int> path_numbers_;
  std::vector<std::string> paths_;
  std::map<std::string, int> style_numbers_;
  std::vector<std::string> styles_;
  std::string ops_;  // each operand after a comma
  // The style index in force, or -1 for none yet or after a restore.
  int style_ = -1;
  // Starts at the identity, so a first drawing at the identity writes no matrix op.
  Matrix matrix_;
  std::string run_;  // the line of glyphs being gathered: ",p,x" each
  int run_count_ = 0;
  double run_y_ = 0;
};

}  // namespace

// Deflates the drawing and writes it in base64 between single quotes, which base64's alphabet
// never needs escaping within.
std::string DrawingScript(std::string_view drawing) {
  // compressBound is zlib's worst-case size; compress2 lowers packed_size to the bytes it wrote.
  uLongf packed_size = compressBound(static_cast<uLong>(drawing.size()));
  std::vector<unsigned char> packed(packed_size);
  if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(drawing.data()),
                static_cast<uLong>(drawing.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return "";
  }
  constexpr std::string_view kHead = "Qeb.drawing='";
  constexpr std::string_view kTail = "';\n";
  std::string out(kHead);
  // Room for the encoded bytes exactly, so base64_encode_raw writes in place after the head.
  out.resize(kHead.size() + BASE64_ENCODE_RAW_LENGTH(packed_size));
  base64_encode_raw(reinterpret_cast<char*>(out.data() + kHead.size()), packed_size, packed.data());
  out += kTail;
  return out;
}

// The builder is local, so each page starts with empty maps.
std::string PageDrawing(std::string_view svg, std::string* refused) {
  Builder builder;
  std::string out = builder.Build(svg);
  if (out.empty() && refused != nullptr) {
    // The reported tag is cut to 80 characters, with "..." when it was longer.
    constexpr size_t kShown = 80;
    std::string_view at = builder.At();
    *refused = std::string(at.substr(0, kShown)) + (at.size() > kShown ? "..." : "");
  }
  return out;
}

}  // namespace render

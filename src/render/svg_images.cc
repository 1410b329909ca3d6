#include "render/svg_images.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nettle/base64.h>

#include "render/svg_tags.h"

namespace render {
namespace {

struct Box {
  double x0, y0, x1, y1;
};

Box intersect(const Box& a, const Box& b) {
  return Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
             std::min(a.y1, b.y1)};
}

// The box of the points of cairo's path data, whose commands are all absolute (moves, lines,
// curves and closes): with a curve's control points, so never smaller than what it draws.
std::optional<Box> pathBox(std::string_view d) {
  if (d.find_first_not_of("MLCZ0123456789.-+eE ,") != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<double> n = numbersIn(d);
  if (n.empty() || n.size() % 2 != 0) {
    return std::nullopt;
  }
  Box box{n[0], n[1], n[0], n[1]};
  for (size_t i = 0; i < n.size(); i += 2) {
    box = Box{std::min(box.x0, n[i]), std::min(box.y0, n[i + 1]), std::max(box.x1, n[i]),
              std::max(box.y1, n[i + 1])};
  }
  return box;
}

// The fill of a style, "x" of "fill:url(#x)", or "".
std::string_view patternFill(std::string_view style) {
  size_t at = style.find("fill:url(#");
  if (at == std::string_view::npos) {
    return "";
  }
  size_t from = at + 10;
  size_t close = style.find(')', from);
  return close == std::string_view::npos ? "" : style.substr(from, close - from);
}

// What the definitions say: images and their sizes, patterns that are one image, and the boxes
// of clip paths that cairo writes as plain paths.
struct Defs {
  std::map<std::string_view, std::pair<double, double>> image_sizes;
  std::map<std::string_view, std::string_view> pattern_images;
  std::map<std::string_view, Box> clip_boxes;
};

Defs readDefs(std::string_view svg) {
  Defs defs;
  std::string_view pattern;  // the pattern open, while only its image has been seen
  std::string_view pattern_image;
  std::string_view clip;  // the clip path open, while all of it is plain paths
  std::optional<Box> clip_box;
  bool clip_plain = false;
  for (std::optional<Tag> t = tagAt(svg, 0); t; t = tagAt(svg, t->end)) {
    if (t->name == "image") {
      std::vector<double> w = numbersIn(t->attr("width").value_or(""));
      std::vector<double> h = numbersIn(t->attr("height").value_or(""));
      std::optional<std::string_view> id = t->attr("id");
      if (id && w.size() == 1 && h.size() == 1) {
        defs.image_sizes[*id] = {w[0], h[0]};
      }
    } else if (t->name == "pattern") {
      pattern = t->closed ? "" : t->attr("id").value_or("");
      pattern_image = "";
    } else if (t->name == "/pattern") {
      if (!pattern.empty() && !pattern_image.empty()) {
        defs.pattern_images[pattern] = pattern_image;
      }
      pattern = "";
    } else if (t->name == "clipPath") {
      clip = t->attr("id").value_or("");
      clip_box.reset();
      clip_plain = true;
    } else if (t->name == "/clipPath") {
      if (!clip.empty() && clip_plain && clip_box) {
        defs.clip_boxes[clip] = *clip_box;
      }
      clip = "";
    } else if (!pattern.empty()) {
      // Anything but one plain use of an image makes it a pattern of something else.
      if (t->name == "use" && pattern_image.empty() && !t->attr("transform") && !t->attr("x") &&
          !t->attr("y")) {
        pattern_image = t->ref("xlink:href");
      } else {
        pattern = "";
      }
    } else if (!clip.empty()) {
      std::optional<Box> b = t->name == "path" && !t->attr("transform")
                                 ? pathBox(t->attr("d").value_or(""))
                                 : std::nullopt;
      if (!b) {
        clip_plain = false;
      } else {
        clip_box = clip_box ? Box{std::min(clip_box->x0, b->x0), std::min(clip_box->y0, b->y0),
                                  std::max(clip_box->x1, b->x1), std::max(clip_box->y1, b->y1)}
                            : *b;
      }
    }
  }
  return defs;
}

// The box an element paints an image into, when it does so in a way read here: an image used at
// a matrix, or a rectangle or a path filled with a pattern of one image (which then shows only
// within the shape).
std::optional<Box> imageBox(const Tag& t, const Defs& defs) {
  if (!t.closed) {
    return std::nullopt;
  }
  if (t.name == "use") {
    auto size = defs.image_sizes.find(t.ref("xlink:href"));
    if (size == defs.image_sizes.end() || t.attr("x") || t.attr("y")) {
      return std::nullopt;
    }
    std::vector<double> m = {1, 0, 0, 1, 0, 0};
    if (std::optional<std::string_view> transform = t.attr("transform")) {
      if (transform->rfind("matrix(", 0) != 0) {
        return std::nullopt;
      }
      m = numbersIn(*transform);
      if (m.size() != 6) {
        return std::nullopt;
      }
    }
    auto [w, h] = size->second;
    Box box{1e300, 1e300, -1e300, -1e300};
    for (auto [x, y] :
         {std::pair{0.0, 0.0}, std::pair{w, 0.0}, std::pair{0.0, h}, std::pair{w, h}}) {
      double px = m[0] * x + m[2] * y + m[4];
      double py = m[1] * x + m[3] * y + m[5];
      box = Box{std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px),
                std::max(box.y1, py)};
    }
    return box;
  }
  if ((t.name != "path" && t.name != "rect") || t.attr("transform")) {
    return std::nullopt;
  }
  std::string_view style = t.attr("style").value_or("");
  if (!defs.pattern_images.contains(patternFill(style)) ||
      (style.find("stroke:") != std::string_view::npos &&
       style.find("stroke:none") == std::string_view::npos)) {
    return std::nullopt;
  }
  if (t.name == "path") {
    return pathBox(t.attr("d").value_or(""));
  }
  std::vector<double> xywh;
  for (std::string_view key : {"x", "y", "width", "height"}) {
    std::vector<double> n = numbersIn(t.attr(key).value_or(""));
    if (n.size() != 1) {
      return std::nullopt;
    }
    xywh.push_back(n[0]);
  }
  return Box{xywh[0], xywh[1], xywh[0] + xywh[2], xywh[1] + xywh[3]};
}

// The root element, <svg>.
std::optional<Tag> rootTag(std::string_view svg) {
  for (std::optional<Tag> t = tagAt(svg, 0); t; t = tagAt(svg, t->end)) {
    if (t->name == "svg") {
      return t;
    }
  }
  return std::nullopt;
}

// Units of the drawing per point, from the root's width in points and its view box; 0 when
// the root says neither plainly.
double unitsPerPoint(const std::optional<Tag>& root) {
  if (!root) {
    return 0;
  }
  std::optional<std::string_view> width = root->attr("width");
  std::vector<double> w = numbersIn(width.value_or(""));
  std::vector<double> view = numbersIn(root->attr("viewBox").value_or(""));
  if (w.size() != 1 || w[0] <= 0 || view.size() != 4 ||
      (width->find_first_not_of("0123456789.") != std::string_view::npos &&
       !width->ends_with("pt"))) {
    return 0;
  }
  return view[2] / w[0];
}

// Whether `id`, defined in `svg`, is referred to anywhere in it.
bool used(std::string_view svg, std::string_view id) {
  std::string hash = "#" + std::string(id);
  for (size_t at = svg.find(hash); at != std::string_view::npos; at = svg.find(hash, at + 1)) {
    size_t after = at + hash.size();
    if (after < svg.size() && (svg[after] == '"' || svg[after] == ')')) {
      return true;
    }
  }
  return false;
}

// `svg` without the images, patterns, masks and filters of its definitions that nothing refers
// to.
std::string dropUnused(std::string svg) {
  bool dropped = true;
  while (dropped) {
    dropped = false;
    for (std::optional<Tag> t = tagAt(svg, 0); t; t = tagAt(svg, t->end)) {
      if (t->name != "image" && t->name != "pattern" && t->name != "mask" && t->name != "filter") {
        continue;
      }
      std::optional<std::string_view> id = t->attr("id");
      if (!id || used(svg, *id)) {
        continue;
      }
      size_t end = t->end;
      if (!t->closed) {
        size_t close = svg.find("</" + std::string(t->name) + ">", t->end);
        if (close == std::string::npos) {
          continue;
        }
        end = close + t->name.size() + 3;
      }
      svg.erase(t->begin, end - t->begin);
      dropped = true;
      break;
    }
  }
  return svg;
}

}  // namespace

std::string DropCoveredImages(std::string_view svg, const std::vector<PointBox>& covers) {
  const std::optional<Tag> root = rootTag(svg);
  double scale = unitsPerPoint(root);
  if (covers.empty() || scale <= 0) {
    return std::string(svg);
  }
  Defs defs = readDefs(svg);
  const std::vector<double> view = numbersIn(root->attr("viewBox").value_or(""));
  const Box page{view[0], view[1], view[0] + view[2], view[1] + view[3]};
  const double slack = kCoverSlack * scale;
  auto covered = [&](const Box& b) {
    return b.x0 >= b.x1 || b.y0 >= b.y1 ||
           std::any_of(covers.begin(), covers.end(), [&](const PointBox& c) {
             return b.x0 >= c.X0 * scale - slack && b.y0 >= c.Y0 * scale - slack &&
                    b.x1 <= c.X1 * scale + slack && b.y1 <= c.Y1 * scale + slack;
           });
  };
  // The groups open where the walk is: what each clips to, and whether it moves what it holds.
  struct Group {
    Box clip;
    bool moved;
  };
  std::vector<Group> groups;
  int in_defs = 0;
  std::string out;
  out.reserve(svg.size());
  size_t kept_from = 0;
  for (std::optional<Tag> t = tagAt(svg, 0); t; t = tagAt(svg, t->end)) {
    if (t->name == "defs") {
      in_defs += t->closed ? 0 : 1;
      continue;
    }
    if (t->name == "/defs") {
      --in_defs;
      continue;
    }
    if (in_defs > 0) {
      continue;
    }
    auto clipOf = [&](const Box& within) {
      std::string_view clip = t->ref("clip-path");
      auto known = defs.clip_boxes.find(clip);
      return known == defs.clip_boxes.end() ? within : intersect(within, known->second);
    };
    const Box outer = groups.empty() ? page : groups.back().clip;
    const bool moved = !groups.empty() && groups.back().moved;
    if (t->name == "g" && !t->closed) {
      groups.push_back(Group{clipOf(outer), moved || t->attr("transform").has_value()});
      continue;
    }
    if (t->name == "/g") {
      if (!groups.empty()) {
        groups.pop_back();
      }
      continue;
    }
    std::optional<Box> box = imageBox(*t, defs);
    if (!box || moved || !covered(intersect(*box, clipOf(outer)))) {
      continue;
    }
    out.append(svg.substr(kept_from, t->begin - kept_from));
    kept_from = t->end;
  }
  out.append(svg.substr(kept_from));
  return dropUnused(std::move(out));
}

std::string CoverSoftMasks(std::string_view svg, const std::vector<Patch>& patches,
                           size_t* picture_bytes) {
  const double scale = unitsPerPoint(rootTag(svg));
  if (scale <= 0) {
    return "";
  }
  std::string out;
  out.reserve(svg.size());
  size_t kept_from = 0;
  int in_defs = 0;
  for (std::optional<Tag> t = tagAt(svg, 0); t; t = tagAt(svg, t->end)) {
    if (t->name == "defs" || t->name == "/defs") {
      in_defs += t->closed ? 0 : t->name == "defs" ? 1 : -1;
      continue;
    }
    if (in_defs > 0 || !t->attr("mask")) {
      continue;
    }
    size_t end = t->end;
    if (!t->closed) {
      if (t->name != "g") {
        return "";
      }
      // The group's end: the next </g> that closes as many groups as opened since.
      int depth = 1;
      std::optional<Tag> u = tagAt(svg, t->end);
      for (; u && depth > 0; u = depth > 0 ? tagAt(svg, u->end) : u) {
        depth += u->name == "g" && !u->closed ? 1 : u->name == "/g" ? -1 : 0;
      }
      if (!u) {
        return "";
      }
      end = u->end;
    }
    out.append(svg.substr(kept_from, t->begin - kept_from));
    kept_from = end;
    t->end = end;
  }
  out.append(svg.substr(kept_from));
  out = dropUnused(std::move(out));

  std::string images;
  std::string uses;
  for (size_t i = 0; i < patches.size(); ++i) {
    const Patch& p = patches[i];
    if (p.Width <= 0 || p.Height <= 0 || p.Png.empty()) {
      continue;
    }
    std::string png(BASE64_ENCODE_RAW_LENGTH(p.Png.size()), '\0');
    base64_encode_raw(png.data(), p.Png.size(), p.Png.data());
    if (picture_bytes != nullptr) {
      *picture_bytes += png.size();
    }
    images += fmt::format(
        "<image id=\"patch{}\" width=\"{}\" height=\"{}\" "
        "xlink:href=\"data:image/png;base64,{}\"/>\n",
        i + 1, p.Width, p.Height, png);
    uses +=
        fmt::format("<use xlink:href=\"#patch{}\" transform=\"matrix({},0,0,{},{},{})\"/>\n", i + 1,
                    (p.Box.X1 - p.Box.X0) * scale / p.Width,
                    (p.Box.Y1 - p.Box.Y0) * scale / p.Height, p.Box.X0 * scale, p.Box.Y0 * scale);
  }
  const size_t close = out.rfind("</svg>");
  if (close == std::string::npos) {
    return "";
  }
  out.insert(close, uses);
  if (size_t defs = out.find("</defs>"); defs != std::string::npos) {
    out.insert(defs, images);
  } else if (std::optional<Tag> root = rootTag(out); root && !root->closed) {
    out.insert(root->end, "<defs>\n" + images + "</defs>\n");
  } else {
    return "";
  }
  return out;
}

}  // namespace render

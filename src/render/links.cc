// Link annotations of a page, read with our own PDF reader (poppler's C++ interface does not
// expose them), and the page geometry that places them where the text layer places its words.

#include "render/links.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "common/web_address.h"
#include "pdf/error.h"
#include "pdf/reader.h"

namespace render {
namespace {

std::optional<double> number(const pdf::Value& v) {
  if (v.Kind() == pdf::ValueKind::Integer || v.Kind() == pdf::ValueKind::Real) {
    double d = v.Float64();
    if (std::isfinite(d)) {
      return d;
    }
  }
  return std::nullopt;
}

// The page a destination array names: a page object, or (as some producers write) a page index
// from 0. Zero when it is neither.
int targetPage(pdf::Reader& reader, const pdf::Value& dest) {
  pdf::Value first = dest.Index(0);
  int64_t pages = reader.NumPage();
  int64_t n = 0;
  if (first.Kind() == pdf::ValueKind::Integer) {
    n = first.Int64() + 1;
  } else if (first.Kind() == pdf::ValueKind::Dict) {
    n = reader.GetPageNum(pdf::Page{first});
  }
  return n >= 1 && n <= pages ? static_cast<int>(n) : 0;
}

// Reads one annotation into `link`; false when it is no link or leads nowhere a book may go.
bool readLink(pdf::Reader& reader, const pdf::Value& annot, const PageBox& box, Link* link) {
  if (annot.Key("Subtype").Name() != "Link") {
    return false;
  }
  pdf::Value rect = annot.Key("Rect");
  std::optional<double> c[4];
  for (int i = 0; i < 4; ++i) {
    c[i] = number(rect.Index(i));
    if (!c[i]) {
      return false;
    }
  }
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ToDisplay(box, *c[0], *c[1], &x0, &y0);
  ToDisplay(box, *c[2], *c[3], &x1, &y1);
  link->X0 = std::min(x0, x1);
  link->Y0 = std::min(y0, y1);
  link->X1 = std::max(x0, x1);
  link->Y1 = std::max(y0, y1);
  if (link->X1 - link->X0 <= 0 || link->Y1 - link->Y0 <= 0) {
    return false;
  }

  pdf::Value dest = reader.Destination(annot);
  if (!dest.IsNull()) {
    link->Page = targetPage(reader, dest);
    if (link->Page == 0) {
      return false;
    }
    static constexpr std::string_view kKinds[] = {"XYZ",  "Fit",  "FitH",  "FitV",
                                                  "FitR", "FitB", "FitBH", "FitBV"};
    link->Kind = dest.Index(1).Name();
    if (std::find(std::begin(kKinds), std::end(kKinds), link->Kind) == std::end(kKinds)) {
      link->Kind = "Fit";  // an unknown fit type keeps the page and no position
      return true;
    }
    for (int64_t i = 2, len = std::min<int64_t>(dest.Len(), 6); i < len; ++i) {
      link->Args.push_back(number(dest.Index(i)));
    }
    return true;
  }
  pdf::Value action = annot.Key("A");
  if (action.Key("S").Name() == "URI") {
    link->Uri = SafeUri(action.Key("URI").RawString());
    return !link->Uri.empty();
  }
  return false;
}

}  // namespace

double DisplayWidth(const PageBox& box) {
  return box.Rotate == 90 || box.Rotate == 270 ? box.Y1 - box.Y0 : box.X1 - box.X0;
}

double DisplayHeight(const PageBox& box) {
  return box.Rotate == 90 || box.Rotate == 270 ? box.X1 - box.X0 : box.Y1 - box.Y0;
}

void ToDisplay(const PageBox& box, double x, double y, double* dx, double* dy) {
  // (u, v): from the top-left corner of the upright crop box, then turned clockwise.
  double u = x - box.X0;
  double v = box.Y1 - y;
  double w = box.X1 - box.X0;
  double h = box.Y1 - box.Y0;
  switch (box.Rotate) {
    case 90:
      *dx = h - v;
      *dy = u;
      break;
    case 180:
      *dx = w - u;
      *dy = h - v;
      break;
    case 270:
      *dx = v;
      *dy = w - u;
      break;
    default:
      *dx = u;
      *dy = v;
      break;
  }
}

std::vector<double> BottomUpMatrix(const PageBox& box, double scale) {
  double ox = 0, oy = 0, xx = 0, xy = 0, yx = 0, yy = 0;
  ToDisplay(box, 0, 0, &ox, &oy);
  ToDisplay(box, 1, 0, &xx, &xy);
  ToDisplay(box, 0, 1, &yx, &yy);
  double h = DisplayHeight(box);
  // Adding 0 turns a negative zero into a plain one.
  return {(xx - ox) * scale + 0.0, (oy - xy) * scale + 0.0, (yx - ox) * scale + 0.0,
          (oy - yy) * scale + 0.0, ox * scale + 0.0,        (h - oy) * scale + 0.0};
}

std::string SafeUri(std::string_view uri) {
  std::string cleaned = CleanAddress(uri);
  if (!IsWebAddress(cleaned)) {
    return std::string();
  }
  std::string out;
  for (char c : cleaned) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`') {
      out += fmt::format("%{:02X}", u);
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<Link> PageLinks(pdf::Reader& reader, int number, const PageBox& box) {
  std::vector<Link> links;
  pdf::Value annots = reader.Page(number).V.Key("Annots");
  for (int64_t i = 0, len = annots.Len(); i < len; ++i) {
    Link link;
    try {
      if (readLink(reader, annots.Index(i), box, &link)) {
        links.push_back(std::move(link));
      }
    } catch (const pdf::ParseError&) {
      // One damaged annotation costs its own link only.
    }
  }
  return links;
}

std::string DestDetail(const Link& link) {
  std::string out = fmt::format("[{},\"{}\"", link.Page, link.Kind.empty() ? "XYZ" : link.Kind);
  for (const std::optional<double>& a : link.Args) {
    out += a ? fmt::format(",{}", *a) : std::string(",null");
  }
  return out + "]";
}

}  // namespace render

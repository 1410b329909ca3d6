/*
 * Decides before drawing whether a page is too costly, by reading its content streams and those of
 * its forms, annotation appearances and soft-mask groups, and returns a reason when a limit is
 * passed. Refusal drives it: content tokenizes a stream and sends Do, gs and BI to xobject, form
 * and inlineImage, which recurse into content for nested forms. Limits throw Refused, caught only
 * in Refusal. measured caches each indirect object's cost or refusal across calls, while
 * content_bytes_ is one byte budget reset for each page.
 */
#include "render/page_scan.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/lex.h"
#include "render/content_reader.h"

namespace render {
namespace {

using pdf::Value;
using pdf::ValueKind;

// Of an encoded image, only the first bytes are read for the header that gives its size.
constexpr int64_t kHeaderBytes = int64_t{1} << 20;

// Direct objects have a zero reference, so they have no object number to show and get a generic
// name.
std::string ref(const Value& v) {
  return v.ptr().isZero() ? std::string("an image")
                          : fmt::format("image {} {} R", v.ptr().id, v.ptr().gen);
}

// Zero, negative and NaN values all count as 0, so a bad Width or Height adds no pixels.
double positive(const Value& v) {
  double x = v.Float64();
  return x > 0 ? x : 0;
}

uint32_t be(std::string_view d, size_t at, int bytes) {
  uint32_t x = 0;
  for (int i = 0; i < bytes; ++i) {
    x = (x << 8) | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
  }
  return x;
}

// Walks JPEG marker segments from just after the start marker; markers without a length step 2
// bytes, the others step over their stated length. The first frame header (C0 to CF except C4, C8
// and CC) gives height at +5 and width at +7, and their product is returned; a non-FF byte where a
// marker belongs gives 0.
double jpegPixels(std::string_view d) {
  size_t i = 2;
  while (i + 4 <= d.size()) {
    if (static_cast<uint8_t>(d[i]) != 0xFF) {
      return 0;
    }
    uint8_t m = static_cast<uint8_t>(d[i + 1]);
    if (m == 0xFF) {
      ++i;  // fill byte
      continue;
    }
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 9 > d.size()) {
        return 0;
      }
      return double(be(d, i + 5, 2)) * be(d, i + 7, 2);
    }
    i += 2 + be(d, i + 2, 2);
  }
  return 0;
}

// Finds the codestream's start and size markers; the size on each axis is the extent less its
// offset, times the component count taken as at least 1. The 38 bytes checked cover every field
// read, through the count at s + 36.
double jpxPixels(std::string_view d) {
  size_t at = d.find(std::string_view("\xFF\x4F\xFF\x51", 4));
  if (at == d.npos || at + 4 + 38 > d.size()) {
    return 0;
  }
  size_t s = at + 4;  // Lsiz
  double w = double(be(d, s + 4, 4)) - be(d, s + 12, 4);
  double h = double(be(d, s + 8, 4)) - be(d, s + 16, 4);
  double components = std::max<uint32_t>(be(d, s + 36, 2), 1);
  return std::max(w, 0.0) * std::max(h, 0.0) * components;
}

// Reads at most 256 segment headers and returns the largest width × height among region segments
// and the page information segment (48), not their sum. It stops where a header no longer fits or
// a segment's data length is unknown or runs past the end.
double jbig2Pixels(std::string_view d) {
  double most = 0;
  size_t i = 0;
  for (int segments = 0; segments < 256 && i + 6 <= d.size(); ++segments) {
    uint32_t number = be(d, i, 4);
    uint8_t flags = static_cast<uint8_t>(d[i + 4]);
    i += 5;
    int type = flags & 0x3F;
    uint8_t r = static_cast<uint8_t>(d[i]);
    uint64_t referred = r >> 5;
    if (referred == 7) {
      if (i + 4 > d.size()) {
        break;
      }
      referred = be(d, i, 4) & 0x1FFFFFFF;
      i += 4 + (referred + 8) / 8;
    } else {
      i += 1;
    }
    size_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    i += referred * ref_size + ((flags & 0x40) ? 4 : 1);
    if (i + 4 > d.size()) {
      break;
    }
    uint32_t length = be(d, i, 4);
    i += 4;
    bool region = type == 4 || type == 6 || type == 7 || type == 20 || type == 22 || type == 23 ||
                  type == 36 || type == 38 || type == 39 || type == 40 || type == 42 || type == 43;
    if ((region || type == 48) && i + 8 <= d.size()) {
      uint32_t w = be(d, i, 4);
      uint32_t h = be(d, i + 4, 4);
      if (!(type == 48 && h == 0xFFFFFFFF)) {  // a page striped to an unknown height
        most = std::max(most, double(w) * h);
      }
    }
    if (length == 0xFFFFFFFF || length > d.size() - i) {
      break;
    }
    i += length;
  }
  return most;
}

// How a graphics state paints: through a soft mask, or in a blend mode other than Normal
// (Compatible is Normal; of an array of modes, a reader takes the first it knows).
Compositing compositingOf(const Value& state) {
  Value mode = state.Key("BM");
  if (mode.Kind() == ValueKind::Array) {
    mode = mode.Len() > 0 ? mode.Index(0) : Value();
  }
  if (mode.Kind() == ValueKind::Name && mode.Name() != "Normal" && mode.Name() != "Compatible") {
    return Compositing::kBlendModes;
  }
  return state.Key("SMask").Kind() == ValueKind::Dict ? Compositing::kSoftMasks
                                                      : Compositing::kNormal;
}

}  // namespace

// Pixels stated by the header of an encoded image, or 0 for any other filter or an unreadable
// header; a DCT stream must also begin with the JPEG start marker.
double EncodedPixels(std::string_view filter, std::string_view data) {
  if (filter == "DCTDecode" || filter == "DCT") {
    return data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0xFF &&
                   static_cast<uint8_t>(data[1]) == 0xD8
               ? jpegPixels(data)
               : 0;
  }
  if (filter == "JPXDecode") {
    return jpxPixels(data);
  }
  if (filter == "JBIG2Decode") {
    return jbig2Pixels(data);
  }
  return 0;
}

// Resets the page's byte budget and the out-parameters, then sums the page content and each stream
// among the annotations' normal appearances, measured as forms at level 1 with the page's
// resources. Returns the reason for a refusal, or an empty string when the page may be drawn,
// including when it is missing or cannot be parsed.
std::string PageScan::Refusal(int number, bool* paper_only, Compositing* compositing) {
  content_bytes_ = 0;
  if (paper_only != nullptr) {
    *paper_only = false;
  }
  if (compositing != nullptr) {
    *compositing = Compositing::kNormal;
  }
  try {
    pdf::Page page = reader_->Page(number);
    if (page.V.IsNull()) {
      return "";
    }
    Value resources = InheritedEntry(page.V, "Resources");
    Cost c = content(page.V.Key("Contents"), resources, 0);
    double pixels = c.pixels;
    double ops = c.ops;
    bool unread = c.unread;
    Compositing paint = c.compositing;
    Value annots = page.V.Key("Annots");
    int64_t n = std::min<int64_t>(annots.Len(), 100000);
    for (int64_t i = 0; i < n; ++i) {
      for (const Value& f : NormalAppearances(annots.Index(i))) {
        if (f.Kind() == ValueKind::Stream) {
          Cost a = form(f, resources, 1);
          addPixels(&pixels, a.pixels, "");
          ops += a.ops;
          unread = unread || a.unread;
          paint = std::max(paint, a.compositing);
        }
      }
    }
    // Page content and annotations are counted against the operator limit together only here;
    // content checks just the sum within its own call.
    if (ops > kMaxOperations) {
      return fmt::format("its content runs over {:.0f} million operators", kMaxOperations / 1e6);
    }
    if (paper_only != nullptr) {
      *paper_only = ops == 0 && !unread;
    }
    if (compositing != nullptr) {
      *compositing = paint;
    }
  } catch (const Refused& r) {
    return r.why;
  } catch (const pdf::ParseError&) {
    // What our reader cannot read, poppler may; the time limit still holds for it.
  }
  return "";
}

// With `what` set, a single item over the per-page limit is refused with its description; then the
// running total is checked, so two images each at 60% of the limit pass alone, but adding the
// second refuses the page.
void PageScan::addPixels(double* total, double pixels, const std::string& what) {
  if (!what.empty() && pixels > kMaxImagePixelsPerPage) {
    throw Refused{fmt::format("{} holds {:.0f} megapixels, over the limit of {:.0f} a page", what,
                              pixels / 1e6, kMaxImagePixelsPerPage / 1e6)};
  }
  *total += pixels;
  if (*total > kMaxImagePixelsPerPage) {
    throw Refused{fmt::format("its images come to over {:.0f} megapixels, the limit of a page",
                              kMaxImagePixelsPerPage / 1e6)};
  }
}

// Counts the dictionary's Width × Height plus that of any soft mask or mask stream, then lets an
// encoded header raise, never lower, the figure. Only the first kHeaderBytes are read, only when
// fileKey is empty, and on a read error whatever bytes arrived are still parsed.
double PageScan::imagePixels(const Value& image) {
  double pixels = positive(image.Key("Width")) * positive(image.Key("Height"));
  for (const char* mask : {"SMask", "Mask"}) {
    Value m = image.Key(mask);
    if (m.Kind() == ValueKind::Stream) {
      pixels += positive(m.Key("Width")) * positive(m.Key("Height"));
    }
  }
  // Encoded images decode at the size of their own header, whatever the dictionary says. Only
  // data in clear and under one filter is looked at.
  Value filter = image.Key("Filter");
  if (filter.Kind() == ValueKind::Array && filter.Len() == 1) {
    filter = filter.Index(0);
  }
  const pdf::stream* s = image.data().get<pdf::stream>();
  if (filter.Kind() == ValueKind::Name && s != nullptr && reader_->fileKey().empty()) {
    int64_t length = std::min(image.Key("Length").Int64(), kHeaderBytes);
    std::unique_ptr<pdf::ReadCloser> raw = reader_->rawSection(s->offset, length);
    Error err;
    bool truncated = false;
    std::string head = pdf::readAll(*raw, static_cast<size_t>(kHeaderBytes), &err, &truncated);
    pixels = std::max(pixels, EncodedPixels(filter.Name(), head));
  }
  return pixels;
}

// Direct objects are measured every time. An indirect one is looked up by ObjectKey: a remembered
// refusal is thrown again, and a remembered cost is returned, so a form drawn twice adds its
// operators and pixels twice. The empty entry inserted before measuring is what a form drawn
// inside itself gets back.
template <typename Measure>
PageScan::Cost PageScan::measured(const Value& v, Measure measure) {
  if (v.ptr().isZero()) {
    return measure();
  }
  uint64_t k = ObjectKey(v);
  if (auto it = refused_.find(k); it != refused_.end()) {
    throw Refused{it->second};
  }
  auto [it, fresh] = costs_.try_emplace(k);
  if (!fresh) {
    return it->second;  // measured, or being measured: a form drawn inside itself
  }
  try {
    Cost c = measure();
    costs_[k] = c;
    return c;
  } catch (const Refused& r) {
    refused_[k] = r.why;  // every page that draws it is refused for the same reason
    throw;
  }
}

// Forms go one level deeper; an image is measured once per object and its own pixels are checked
// alone, with a description, before the caller adds them to the total. Any other stream costs
// nothing.
PageScan::Cost PageScan::xobject(const Value& x, const Value& page_resources, int level) {
  if (x.Kind() != ValueKind::Stream) {
    return {};
  }
  std::string subtype = x.Key("Subtype").Name();
  if (subtype == "Form") {
    return form(x, page_resources, level + 1);
  }
  if (subtype != "Image") {
    return {};
  }
  return measured(x, [&] {
    Cost c{imagePixels(x), 0};
    double alone = 0;
    addPixels(&alone, c.pixels,
              fmt::format("{} of {:.0f} x {:.0f} pixels", ref(x), positive(x.Key("Width")),
                          positive(x.Key("Height"))));
    return c;
  });
}

// Past kMaxFormLevel a form costs nothing and is not read; a form without its own Resources uses
// those passed in.
PageScan::Cost PageScan::form(const Value& f, const Value& page_resources, int level) {
  if (level > kMaxFormLevel) {
    return {};
  }
  return measured(f, [&] {
    Value resources = f.Key("Resources");
    return content(f, resources.IsNull() ? page_resources : resources, level);
  });
}

// Tokenizes the stream, counting each operator and taking the last name seen as the operand of Do
// and gs. q and Q track nesting, with a nested form's depth added to the depth where it is drawn;
// nested costs go through addPixels and more, so every limit sees the running sum. The
// ContentReader counts into content_bytes_, shared by all streams of the page, and passing
// kMaxContentBytes is reported only once the stream ends.
PageScan::Cost PageScan::content(const Value& contents, const Value& resources, int level) {
  ContentReader data(contents, &content_bytes_, kMaxContentBytes);
  pdf::buffer b(&data, 0);
  b.allowEOF = true;
  Cost cost;
  int64_t depth = 0;
  std::string last_name;
  auto more = [](double* ops, double n) {
    *ops += n;
    if (*ops > kMaxOperations) {
      throw Refused{
          fmt::format("its content runs over {:.0f} million operators", kMaxOperations / 1e6)};
    }
  };
  auto deeper = [&](int64_t reached) {
    cost.depth = std::max(cost.depth, reached);
    if (cost.depth > kMaxSaveDepth) {
      throw Refused{fmt::format("its graphics states nest over {} deep", kMaxSaveDepth)};
    }
  };
  while (true) {
    pdf::Object t;
    int64_t at = b.readOffset();
    try {
      t = b.readToken();
    } catch (const pdf::ParseError&) {
      if (b.readOffset() == at) {
        (void)b.readByte();  // poppler skips what it cannot read; so does the look
      }
      continue;
    }
    if (t.is<pdf::EofToken>()) {
      break;
    }
    if (const pdf::name* n = t.get<pdf::name>()) {
      last_name = n->s;
      continue;
    }
    const pdf::keyword* k = t.get<pdf::keyword>();
    if (k == nullptr) {
      continue;
    }
    const std::string& op = k->s;
    more(&cost.ops, 1);
    if (op == "q") {
      deeper(++depth);
    } else if (op == "Q") {
      depth = std::max<int64_t>(depth - 1, 0);
    } else if (op == "Do") {
      Cost c = xobject(resources.Key("XObject").Key(last_name), resources, level);
      addPixels(&cost.pixels, c.pixels, "");
      more(&cost.ops, c.ops);
      deeper(depth + c.depth);
      cost.compositing = std::max(cost.compositing, c.compositing);
    } else if (op == "gs") {
      Value state = resources.Key("ExtGState").Key(last_name);
      cost.compositing = std::max(cost.compositing, compositingOf(state));
      Value group = state.Key("SMask").Key("G");
      if (group.Kind() == ValueKind::Stream) {
        Cost c = form(group, resources, level + 1);
        addPixels(&cost.pixels, c.pixels, "");
        more(&cost.ops, c.ops);
        deeper(depth + c.depth);
      }
    } else if (op == "BI") {
      inlineImage(b, &cost.pixels);
    }
  }
  if (data.over) {
    throw Refused{fmt::format("its content comes to over {} MB", kMaxContentBytes >> 20)};
  }
  cost.unread = data.unread;
  return cost;
}

void PageScan::inlineImage(pdf::buffer& b, double* pixels) {
  double w = 0;
  double h = 0;
  if (ReadInlineImage(b, &w, &h)) {
    addPixels(pixels, w * h, fmt::format("an inline image of {:.0f} x {:.0f} pixels", w, h));
  }
}

}  // namespace render

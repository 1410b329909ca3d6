#include "render/render.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/reader.h"
#include "render/drawing.h"
#include "render/legacy_cyrillic.h"
#include "render/links.h"
#include "render/masked_areas.h"
#include "render/out_file.h"
#include "render/page_scan.h"
#include "render/page_watch.h"
#include "render/photos.h"
#include "render/png_out.h"
#include "render/sharp.h"
#include "render/svg_images.h"
#include "render/text_layer.h"
#include "render/vector.h"

#include <poppler-document.h>
#include <poppler-font.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <poppler.h>

namespace render {
namespace {

namespace fs = std::filesystem;

Error writeFile(const std::string& path, std::string_view content) {
  return WriteNewFile(path, content);
}

std::string_view bytesOf(const std::vector<unsigned char>& data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

std::unique_ptr<poppler::document> openDocument(const std::string& path, Error* error) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      *error = Error(fmt::format("cannot open PDF {}: no such file", path));
    } else {
      *error = Error(fmt::format("cannot open PDF {}: not a readable PDF file", path));
    }
    return nullptr;
  }
  if (doc->is_locked()) {
    *error = Error(fmt::format("cannot open PDF {}: it needs a password", path));
    return nullptr;
  }
  return doc;
}

// The page's crop box in user space and its rotation, as poppler shows the page.
PageBox pageBox(const poppler::page& page) {
  poppler::rectf r = page.page_rect(poppler::crop_box);
  PageBox box{r.left(), r.top(), r.right(), r.bottom(), 0};
  switch (page.orientation()) {
    case poppler::page::landscape:
      box.Rotate = 90;
      break;
    case poppler::page::upside_down:
      box.Rotate = 180;
      break;
    case poppler::page::seascape:
      box.Rotate = 270;
      break;
    default:
      break;
  }
  return box;
}

// Page size in points as displayed, that is with the page's own rotation applied.
void displaySize(const poppler::page& page, double* width, double* height) {
  PageBox box = pageBox(page);
  *width = DisplayWidth(box);
  *height = DisplayHeight(box);
}

// What a page's fragment is made from once every page is drawn: the text is held back until
// the whole document shows which fonts need their Cyrillic read anew.
struct PageText {
  PageLayout layout;
  std::vector<Word> words;
  std::vector<Link> links;
};

// Points to pixels at `dpi`, outwards (up or down), within the range of int.
int pixelAt(double points, double dpi, bool up) {
  double p = std::clamp(points * dpi / 72, -1e8, 1e8);
  return static_cast<int>(up ? std::ceil(p) : std::floor(p));
}

// The document through poppler's GLib interface, for what its C++ one does not offer: where the
// pages draw raster images (from a pass over the page's content that draws nothing), and the
// pages drawn by cairo as SVG.
class GlibDocument {
 public:
  explicit GlibDocument(const std::string& pdf_path) {
    std::error_code ec;
    std::string absolute = fs::absolute(pdf_path, ec).string();
    gchar* uri = ec ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (uri != nullptr) {
      doc_ = poppler_document_new_from_file(uri, nullptr, nullptr);
      g_free(uri);
    }
  }
  ~GlibDocument() {
    if (doc_ != nullptr) {
      g_object_unref(doc_);
    }
  }
  GlibDocument(const GlibDocument&) = delete;
  GlibDocument& operator=(const GlibDocument&) = delete;

  /// The boxes of page `number`'s images in pixels of a raster drawn at `hdpi` x `vdpi`; none
  /// when the page cannot be read this way (its photographs then stay in the background).
  ///
  /// The library measures from the crop box's corner and then takes that corner away once
  /// more, so it is added back. It leaves rotation out (of the page and of the image's
  /// matrix): a rotated page gets no boxes, and a rotated image's box may be wrong, which
  /// CutPhotos bears, as it keeps only the busy part of a box.
  std::vector<PixelBox> Boxes(int number, const PageBox& crop, double hdpi, double vdpi) const {
    std::vector<PixelBox> boxes;
    if (doc_ == nullptr || crop.Rotate != 0) {
      return boxes;
    }
    double dx = std::min(crop.X0, crop.X1);
    double dy = std::min(crop.Y0, crop.Y1);
    PopplerPage* page = poppler_document_get_page(doc_, number - 1);
    if (page == nullptr) {
      return boxes;
    }
    GList* list = poppler_page_get_image_mapping(page);
    for (GList* item = list; item != nullptr; item = item->next) {
      const PopplerRectangle& r = static_cast<PopplerImageMapping*>(item->data)->area;
      boxes.push_back(PixelBox{pixelAt(std::min(r.x1, r.x2) + dx, hdpi, false),
                               pixelAt(std::min(r.y1, r.y2) + dy, vdpi, false),
                               pixelAt(std::max(r.x1, r.x2) + dx, hdpi, true),
                               pixelAt(std::max(r.y1, r.y2) + dy, vdpi, true)});
    }
    poppler_page_free_image_mapping(list);
    g_object_unref(page);
    return boxes;
  }

  /// Page `number` as SVG (PageSvg); empty when it cannot be drawn this way.
  std::string Svg(int number, bool for_printing, bool coarse_masks = false) const {
    PopplerPage* page = doc_ == nullptr ? nullptr : poppler_document_get_page(doc_, number - 1);
    if (page == nullptr) {
      return "";
    }
    std::string svg = PageSvg(page, for_printing, coarse_masks);
    g_object_unref(page);
    return svg;
  }

 private:
  PopplerDocument* doc_ = nullptr;
};

struct Job {
  Job(const RenderOptions& o, int last, std::ostream& out)
      : options(o), last_page(last), progress(out), texts(static_cast<size_t>(last) + 1) {}

  const RenderOptions options;  // a copy: a worker given up may outlive the caller's
  int last_page;
  std::atomic<int> next{1};
  std::atomic<bool> failed{false};
  std::mutex mutex;  // guards done, error and progress
  int done = 0;
  int error_page = 0;
  bool links_reported = false;
  Error error;
  std::ostream& progress;
  // Pixels of the pages being drawn now: the workers together stay under kMaxPixelsInFlight.
  std::mutex budget_mutex;
  std::condition_variable budget_freed;
  double pixels_in_use = 0;
  std::map<int, double> pixels_held;  // by page
  // By page number; each slot written by the worker of its page once it claimed the page, or
  // by the watch for a page it gave up.
  std::vector<PageText> texts;
  PageWatch watch;
  // Workers still drawing, and those given up (never counted again), under run_mutex.
  std::mutex run_mutex;
  std::condition_variable run_changed;
  int running = 0;
  std::vector<bool> given_up;

  /// Waits until page `number` of `pixels` fits in the budget; a page alone always does.
  void acquire(int number, double pixels) {
    std::unique_lock lock(budget_mutex);
    budget_freed.wait(
        lock, [&] { return pixels_in_use == 0 || pixels_in_use + pixels <= kMaxPixelsInFlight; });
    pixels_in_use += pixels;
    pixels_held[number] = pixels;
  }
  /// Gives back what page `number` holds; once, whether its worker or the watch asks first.
  void release(int number) {
    {
      std::lock_guard lock(budget_mutex);
      auto it = pixels_held.find(number);
      if (it == pixels_held.end()) {
        return;
      }
      pixels_in_use -= it->second;
      pixels_held.erase(it);
    }
    budget_freed.notify_all();
  }
  bool givenUp(int worker) {
    std::lock_guard lock(run_mutex);
    return given_up[static_cast<size_t>(worker)];
  }

  // Told once, by the first worker that meets it.
  void noLinks(const Error& e) {
    std::lock_guard lock(mutex);
    if (!links_reported) {
      links_reported = true;
      progress << "Links left out: " << e.Message() << "\n";
    }
  }

  void fail(int page, Error e) {
    std::lock_guard lock(mutex);
    failed = true;
    // Keep the failure of the lowest page, so that the report does not depend on timing.
    if (!error || page < error_page) {
      error = std::move(e);
      error_page = page;
    }
  }
};

// The page's links; none when our reader could not open the document or read the page's list
// of annotations (the page itself is still converted).
std::vector<Link> readLinks(pdf::Reader* reader, int number, const PageBox& box) {
  if (reader == nullptr) {
    return {};
  }
  try {
    return PageLinks(*reader, number, box);
  } catch (const pdf::ParseError&) {
    return {};
  }
}

// `svg`, cairo's, minified when it is safe to show in place of the page's raster
// (VectorUnsafe); otherwise "" and `why` says why not.
std::string safeSvg(std::string svg, std::string_view* why) {
  svg = OutlineBitmapGlyphs(svg);
  if (*why = VectorUnsafe(svg); !why->empty()) {
    return "";
  }
  // Images come without a placement too (on a turned page), so all are looked at.
  svg = PixelateEnlargedImages(svg, kZoomedDpi / 72 / kSvgUnitsPerPoint);
  return MinifySvg(svg);
}

// The page as minified SVG when it is safe to show in place of its raster (VectorUnsafe);
// otherwise "" and `why` says why not. The images under `pictures`, which the page frame places
// over it, are left out of it; the others are in it, as the PDF holds them, and those much
// enlarged when read zoomed are not smoothed (PixelateEnlargedImages).
std::string vectorPage(const GlibDocument& glib, int number, bool has_images,
                       const std::vector<PagePicture>& pictures, std::string_view* why) {
  // Printed, cairo keeps a JPEG image as its bytes instead of encoding it anew as PNG, larger
  // and four times slower (or only to have it left out).
  std::string svg = glib.Svg(number, has_images);
  if (svg.empty()) {
    *why = "cairo could not draw it";
    return "";
  }
  if (!pictures.empty()) {
    std::vector<PointBox> covers;
    for (const PagePicture& p : pictures) {
      covers.push_back(PointBox{p.X, p.Y, p.X + p.Width, p.Y + p.Height});
    }
    svg = DropCoveredImages(svg, covers);
  }
  return safeSvg(svg, why);
}

// The most of a page that pictures laid over its SVG may cover: beyond it the page is mostly
// the sharper raster anyway.
constexpr double kMaxCoveredShare = 0.5;
// Pictures laid over one page's SVG, at most: each is an image the browser decodes.
constexpr size_t kMostPatches = 256;

PointBox boxAround(const PointBox& a, const PointBox& b) {
  return PointBox{std::min(a.X0, b.X0), std::min(a.Y0, b.Y0), std::max(a.X1, b.X1),
                  std::max(a.Y1, b.Y1)};
}

// Whether `a` lies inside `b`.
bool inside(const PointBox& a, const PointBox& b) {
  return b.X0 <= a.X0 && b.Y0 <= a.Y0 && a.X1 <= b.X1 && a.Y1 <= b.Y1;
}

// The parts of the page that `areas` (in the page's own space) paint, in points of the page as
// shown: widened by a point for their edges' smoothing, within the page, and without those that
// lie inside another. Boxes that overlap are kept apart: pictures of them on the same grid of
// pixels agree where they meet, and the box around two of them would hold more than both.
std::vector<PointBox> shownAreas(const std::vector<PointBox>& areas, const PageBox& box,
                                 double width, double height) {
  std::vector<PointBox> shown;
  for (const PointBox& a : areas) {
    PointBox b{width, height, 0, 0};
    for (auto [x, y] : {std::pair{a.X0, a.Y0}, std::pair{a.X1, a.Y0}, std::pair{a.X0, a.Y1},
                        std::pair{a.X1, a.Y1}}) {
      double dx = 0;
      double dy = 0;
      ToDisplay(box, x, y, &dx, &dy);
      b = boxAround(b, PointBox{dx - 1, dy - 1, dx + 1, dy + 1});
    }
    b = PointBox{std::max(b.X0, 0.0), std::max(b.Y0, 0.0), std::min(b.X1, width),
                 std::min(b.Y1, height)};
    if (b.X1 > b.X0 && b.Y1 > b.Y0) {
      shown.push_back(b);
    }
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      if (inside(shown[j], shown[i])) {
        shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(j--));
      } else if (inside(shown[i], shown[j])) {
        shown[i] = shown[j];
        shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(j));
        j = i;
      }
    }
  }
  return shown;
}

// The page as minified SVG where it paints through soft masks, which cairo draws wrongly: the
// parts they paint are pictures of the page laid over the rest, vector as on any page. The
// pictures are cut from `background`, the page drawn at `hdpi` x `vdpi`, or drawn `sharper`
// times finer when that is above 1; `picture_bytes` grows by the bytes they take in it. "" and
// `why` when the masks cannot be bounded or cover most of the page.
std::string maskedVectorPage(const GlibDocument& glib, pdf::Reader* reader,
                             const poppler::page_renderer& renderer, poppler::page& page,
                             int number, const PageBox& box, const PageLayout& layout,
                             const BgrImage& background, double hdpi, double vdpi, double sharper,
                             size_t* picture_bytes, std::string_view* why) {
  std::vector<PointBox> found;
  if (reader == nullptr || !SoftMaskedAreas(reader, number, &found)) {
    *why = "soft masks whose parts cannot be bounded";
    return "";
  }
  std::vector<PointBox> areas = shownAreas(found, box, layout.Width, layout.Height);
  if (areas.size() > kMostPatches) {
    *why = "soft masks in too many places";
    return "";
  }
  double covered = 0;
  for (const PointBox& a : areas) {
    covered += (a.X1 - a.X0) * (a.Y1 - a.Y0);
  }
  if (covered > kMaxCoveredShare * layout.Width * layout.Height) {
    *why = "soft masks over most of it";
    return "";
  }
  // The pictures come from the background where they are drawn no sharper, or else from one
  // drawing of the part of the page around them all: poppler works out a soft mask over the
  // whole page for each part drawn, so parts drawn one by one took as long in all.
  double scale = 1;
  poppler::image region;
  int x0 = 0;
  int y0 = 0;
  if (sharper > 1 && !areas.empty()) {
    PointBox around = areas[0];
    for (const PointBox& a : areas) {
      around = boxAround(around, a);
    }
    scale = sharper;
    x0 = pixelAt(around.X0, hdpi * scale, false);
    y0 = pixelAt(around.Y0, vdpi * scale, false);
    region = renderer.render_page(&page, hdpi * scale, vdpi * scale, x0, y0,
                                  pixelAt(around.X1, hdpi * scale, true) - x0,
                                  pixelAt(around.Y1, vdpi * scale, true) - y0);
    if (!region.is_valid() || region.format() != poppler::image::format_bgr24) {
      *why = "its soft masks' parts could not be drawn";
      return "";
    }
  }
  const BgrImage drawn = region.is_valid()
                             ? BgrImage{reinterpret_cast<const unsigned char*>(region.const_data()),
                                        region.width(), region.height(), region.bytes_per_row()}
                             : background;
  std::vector<Patch> patches;
  for (const PointBox& a : areas) {
    const int ax = pixelAt(a.X0, hdpi * scale, false);
    const int ay = pixelAt(a.Y0, vdpi * scale, false);
    const int w = std::min(pixelAt(a.X1, hdpi * scale, true), x0 + drawn.Width) - ax;
    const int h = std::min(pixelAt(a.Y1, vdpi * scale, true), y0 + drawn.Height) - ay;
    if (ax < x0 || ay < y0 || w <= 0 || h <= 0) {
      continue;
    }
    Patch patch{PointBox{ax * 72 / (hdpi * scale), ay * 72 / (vdpi * scale),
                         (ax + w) * 72 / (hdpi * scale), (ay + h) * 72 / (vdpi * scale)},
                w,
                h,
                {}};
    const BgrImage part{drawn.Data + static_cast<ptrdiff_t>(ay - y0) * drawn.Stride +
                            static_cast<ptrdiff_t>(ax - x0) * 3,
                        w, h, drawn.Stride};
    if (EncodePng(part, &patch.Png)) {
      *why = "its soft masks' parts could not be drawn";
      return "";
    }
    patches.push_back(std::move(patch));
  }
  std::string svg = glib.Svg(number, true, true);
  if (svg.empty()) {
    *why = "cairo could not draw it";
    return "";
  }
  svg = CoverSoftMasks(svg, patches, picture_bytes);
  if (svg.empty()) {
    *why = "soft masks on what cannot be left out";
    return "";
  }
  return safeSvg(svg, why);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Page `number` drawn at `hdpi` x `vdpi` into `image`.
Error renderRaster(const poppler::page_renderer& renderer, poppler::page& page, int number,
                   const PageLayout& layout, double hdpi, double vdpi, poppler::image* image) {
  *image = renderer.render_page(&page, hdpi, vdpi);
  if (!image->is_valid() || image->format() != poppler::image::format_bgr24) {
    return Error(fmt::format("page {} could not be rendered", number));
  }
  // When its allocation fails the library hands back a tiny image instead of the page.
  double want_w = layout.Width * hdpi / 72;
  double want_h = layout.Height * vdpi / 72;
  if (image->width() * 2 + 2 < want_w || image->height() * 2 + 2 < want_h) {
    return Error(fmt::format("page {} could not be rendered: {}x{} px instead of {:.0f}x{:.0f}",
                             number, image->width(), image->height(), want_w, want_h));
  }
  return Error();
}

// The page drawn blank, with a warning that says why. The caller owns the page (it claimed it).
Error blankPage(Job& job, int number, const PageLayout& layout, int width, int height,
                const std::string& why) {
  if (Error e = WriteBlankPage((fs::path(job.options.DestDir) / layout.Background).string(), width,
                               height)) {
    return e;
  }
  job.texts[static_cast<size_t>(number)] = PageText{layout, {}, {}};
  std::lock_guard lock(job.mutex);
  job.progress << fmt::format("Warning: page {} is drawn blank: {}\n", number, why);
  return Error();
}

// A page that draws nothing is its paper, written without poppler: poppler copies the
// document's whole table of objects for each page it draws, so a book of many blank pages took
// time that grew with the square of their number.
Error paperPage(Job& job, pdf::Reader* reader, int number, const PageBox& box, PageLayout layout,
                int width, int height) {
  PageText text;
  text.links = readLinks(reader, number, box);
  if (!job.watch.Claim(number)) {
    return Error();
  }
  // Blank pages of a book are mostly of one size: each worker keeps the last one's bytes.
  struct Paper {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> png;
  };
  thread_local Paper last;
  std::string path = (fs::path(job.options.DestDir) / layout.Background).string();
  if (last.png.empty() || last.width != width || last.height != height) {
    const int stride = width * 3;
    std::vector<unsigned char> paper(static_cast<size_t>(stride) * static_cast<size_t>(height),
                                     255);
    last = Paper{width, height, {}};
    if (Error e = EncodePng(BgrImage{paper.data(), width, height, stride}, &last.png)) {
      return Error(fmt::format("cannot write {}: {}", path, e.Message()));
    }
  }
  if (Error e = writeFile(path, bytesOf(last.png))) {
    return e;
  }
  if (job.options.Debug) {
    std::lock_guard lock(job.mutex);
    job.progress << fmt::format("Page {}: {}x{} px, paper only\n", number, width, height);
  }
  text.layout = std::move(layout);
  job.texts[static_cast<size_t>(number)] = std::move(text);
  return Error();
}

Error renderPage(Job& job, poppler::document& doc, pdf::Reader* reader, PageScan* scan,
                 const GlibDocument& glib, const poppler::page_renderer& renderer, int number) {
  // The watch's clock for the page started a little before.
  const auto start = std::chrono::steady_clock::now();
  const RenderOptions& o = job.options;
  std::unique_ptr<poppler::page> page(doc.create_page(number - 1));
  if (!page) {
    return Error(fmt::format("cannot read page {}", number));
  }
  PageLayout layout;
  layout.Number = number;
  layout.Scale = o.Zoom;
  layout.Background = "bg" + Hex(number) + ".png";
  PageBox box = pageBox(*page);
  layout.Width = DisplayWidth(box);
  layout.Height = DisplayHeight(box);
  layout.Ctm = BottomUpMatrix(box, o.Zoom);

  // A page too large for the pixel limit is drawn at the resolution that fits it.
  double hdpi = o.Hdpi;
  double vdpi = o.Vdpi;
  double pixels =
      std::max(layout.Width * hdpi / 72, 1.0) * std::max(layout.Height * vdpi / 72, 1.0);
  if (pixels > kMaxPagePixels) {
    double f = std::sqrt(kMaxPagePixels / pixels);
    hdpi *= f;
    vdpi *= f;
    pixels = kMaxPagePixels;
    std::lock_guard lock(job.mutex);
    job.progress << fmt::format(
        "Page {}: {:.0f}x{:.0f} pt is drawn at {:.0f}x{:.0f} dpi to stay within {:.0f} "
        "megapixels\n",
        number, layout.Width, layout.Height, hdpi, vdpi, kMaxPagePixels / 1e6);
  }
  int raster_w = static_cast<int>(std::ceil(std::max(layout.Width * hdpi / 72, 1.0)));
  int raster_h = static_cast<int>(std::ceil(std::max(layout.Height * vdpi / 72, 1.0)));
  job.watch.Plan(number, layout, raster_w, raster_h);
  bool paper_only = false;
  Compositing compositing = Compositing::kNormal;
  if (std::string why = scan != nullptr ? scan->Refusal(number, &paper_only, &compositing) : "";
      !why.empty()) {
    return job.watch.Claim(number) ? blankPage(job, number, layout, raster_w, raster_h, why)
                                   : Error();
  }
  if (paper_only) {
    return paperPage(job, reader, number, box, std::move(layout), raster_w, raster_h);
  }
  // The page as SVG when it is safe so; otherwise, unless it is too large or too slow for that,
  // it is also drawn at a higher resolution, for zooming. A page with images is drawn as SVG once
  // its photographs are cut out as JPEG pictures, which the SVG leaves out; it holds the other
  // images. Blend modes keep a page from the SVG before cairo draws it; soft masks, unless
  // the page has images, give it an SVG with pictures of what they paint (maskedVectorPage).
  std::vector<PixelBox> placements = glib.Boxes(number, box, hdpi, vdpi);
  std::string_view no_vector;
  if (compositing == Compositing::kBlendModes) {
    no_vector = "blend modes";
  } else if (compositing == Compositing::kSoftMasks && !placements.empty()) {
    no_vector = "soft masks beside images";
  }
  const bool plain = compositing == Compositing::kNormal;
  const bool svg_after_photos = !placements.empty() && plain;
  const bool svg_with_patches = placements.empty() && compositing == Compositing::kSoftMasks;
  std::string svg =
      placements.empty() && plain ? vectorPage(glib, number, false, {}, &no_vector) : "";
  std::string_view no_sharp;
  double scale = 0;
  if (o.ZoomRaster && (svg.empty() || svg.size() > kSmallVector)) {
    scale = std::min(kSharpScale, std::sqrt(kMaxPagePixels / pixels));
    if (scale < kMinSharpScale) {
      scale = 0;
      no_sharp = "too large to draw sharper";
    }
  }
  job.acquire(number, pixels * (1 + scale * scale));
  struct Release {
    Job& job;
    int number;
    ~Release() { job.release(number); }
  } release{job, number};

  poppler::image image;
  const auto draw_start = std::chrono::steady_clock::now();
  if (Error e = renderRaster(renderer, *page, number, layout, hdpi, vdpi, &image)) {
    return e;
  }
  const double draw_seconds = secondsSince(draw_start);
  // Writable: the photographs are painted over once they are cut out.
  auto* data = reinterpret_cast<unsigned char*>(image.data());
  BgrImage raster{data, image.width(), image.height(), image.bytes_per_row()};
  fs::path dest(o.DestDir);
  // The first page keeps its photographs: the book's cover is made from its background.
  std::vector<Photo> photos;
  if (number > 1) {
    photos = CutPhotos(raster, placements);
    if (svg_after_photos) {
      WidenToImages(raster, placements, &photos);
    }
  }
  PageText text;
  text.words = PageWords(*page);
  text.links = readLinks(reader, number, box);

  // A photograph goes out as JPEG only when the page then takes fewer bytes: a screenshot or a
  // chart of few colours is smaller kept in the PNG, which the whole page is then.
  std::string bg_path = (dest / layout.Background).string();
  std::vector<unsigned char> whole;
  PngChoice whole_png;
  if (!photos.empty()) {
    if (Error e = EncodePng(raster, &whole, &whole_png)) {
      return Error(fmt::format("cannot write {}: {}", bg_path, e.Message()));
    }
  }
  // The sharper raster is worth its bytes where the page has text or line art beside its
  // images, which the reader zooms to read.
  const bool has_ink = scale > 0 && HasInkBesideImages(raster, placements);
  CoverPhotos(data, image.bytes_per_row(), photos);
  std::vector<unsigned char> bg;
  PngChoice png;
  if (Error e = EncodePng(raster, &bg, &png)) {
    return Error(fmt::format("cannot write {}: {}", bg_path, e.Message()));
  }
  size_t cut = bg.size();
  for (const Photo& photo : photos) {
    cut += photo.Jpeg.size();
  }
  size_t photos_kept = 0;  // photographs left in the background, for the debug output
  if (!photos.empty() && whole.size() <= cut) {
    photos_kept = photos.size();
    photos.clear();
    bg.swap(whole);
    png = whole_png;
  }
  // The pictures of what soft masks paint are drawn as sharp as the sharper raster, even on a
  // page of many colours (they hold at most half of it), and cut from the background on a page
  // too slow to draw again.
  const double limit = o.PageTimeLimit > 0 ? o.PageTimeLimit : kPageTimeLimit;
  size_t picture_bytes = 0;
  if (svg_with_patches) {
    const bool sharper =
        scale > 0 && secondsSince(start) + draw_seconds * scale * scale <= limit / 2;
    svg = maskedVectorPage(glib, reader, renderer, *page, number, box, layout, raster, hdpi, vdpi,
                           sharper ? scale : 1, &picture_bytes, &no_vector);
  }
  image = poppler::image();
  for (size_t i = 0; i < photos.size(); ++i) {
    const PixelBox& b = photos[i].Box;
    layout.Pictures.push_back(PagePicture{fmt::format("bg{}-{}.jpg", Hex(number), i + 1),
                                          b.X0 * 72 / hdpi, b.Y0 * 72 / vdpi,
                                          (b.X1 - b.X0) * 72 / hdpi, (b.Y1 - b.Y0) * 72 / vdpi});
  }
  if (svg_after_photos) {
    svg = vectorPage(glib, number, true, layout.Pictures, &no_vector);
  }
  // A faithful SVG too heavy for the browser's SVG goes to the viewer as a drawing for a canvas
  // instead, beside the sharper raster that printing and the EPUB show.
  std::string drawing;
  std::string no_drawing;
  // The pictures over a soft-masked page's SVG are a few images, not the many small shapes the
  // limit keeps from the browser's SVG; they hold at most half of the page.
  if (!svg.empty() && !VectorFits(svg.size() - std::min(picture_bytes, svg.size()), bg.size())) {
    no_vector = "larger than the raster allows";
    if (o.ZoomRaster) {
      std::string refused;
      drawing = DrawingScript(PageDrawing(svg, &refused));
      if (!refused.empty()) {
        no_drawing = "cannot draw " + refused;
        drawing.clear();
      } else if (drawing.size() > kSmallDrawing &&
                 static_cast<double>(drawing.size()) >
                     kMaxDrawingRatio * static_cast<double>(bg.size())) {
        no_drawing = fmt::format("larger than the raster allows ({} KB)", drawing.size() / 1024);
        drawing.clear();
      }
    }
    svg.clear();
  }

  // The sharper raster where there is no SVG. poppler takes about as much longer to draw it as
  // it has more pixels, and the page must still be done well within its time.
  const std::string zoom_name = "bg" + Hex(number) + "-zoom.png";
  std::vector<unsigned char> sharp_png;
  if (svg.empty() && scale > 0) {
    if (photos_kept > 0) {
      no_sharp = "its photographs stay in the background";
    } else if (!png.Palette) {
      no_sharp = "a page of many colours";
    } else if (!has_ink) {
      no_sharp = "nothing but pictures";
    } else if (secondsSince(start) + draw_seconds * scale * scale > limit / 2) {
      no_sharp = "too slow to draw sharper";
    } else {
      poppler::image sharp;
      if (Error e =
              renderRaster(renderer, *page, number, layout, hdpi * scale, vdpi * scale, &sharp)) {
        return e;
      }
      // Covered as in the background, so that the pictures over it show through the same.
      auto* sharp_data = reinterpret_cast<unsigned char*>(sharp.data());
      CoverPhotosScaled(sharp_data, sharp.bytes_per_row(), photos, scale);
      BgrImage big{sharp_data, sharp.width(), sharp.height(), sharp.bytes_per_row()};
      if (Error e = EncodeInPalette(big, png.PaletteRgb, &sharp_png)) {
        return Error(fmt::format("cannot write {}: {}", (dest / zoom_name).string(), e.Message()));
      }
      if (!SharpFits(sharp_png.size(), bg.size(), scale)) {
        no_sharp = "larger than the background allows";
      }
    }
  }
  const size_t sharp_bytes = sharp_png.size();
  if (!no_sharp.empty()) {
    sharp_png.clear();
  }

  // A page that the watch gave up while it was being drawn leaves no file of its own.
  if (!job.watch.Claim(number)) {
    return Error();
  }
  for (size_t i = 0; i < photos.size(); ++i) {
    if (Error e = writeFile((dest / layout.Pictures[i].File).string(), bytesOf(photos[i].Jpeg))) {
      return e;
    }
  }
  if (Error e = writeFile(bg_path, bytesOf(bg))) {
    return e;
  }
  if (!drawing.empty()) {
    layout.Drawing = "bg" + Hex(number) + "-draw.js";
    if (Error e = writeFile((dest / layout.Drawing).string(), drawing)) {
      return e;
    }
  }
  if (!svg.empty()) {
    layout.Sharp = "bg" + Hex(number) + ".svg";
    if (Error e = writeFile((dest / layout.Sharp).string(), svg)) {
      return e;
    }
  } else if (!sharp_png.empty()) {
    layout.Sharp = zoom_name;
    if (Error e = writeFile((dest / layout.Sharp).string(), bytesOf(sharp_png))) {
      return e;
    }
  }

  if (o.Debug) {
    std::lock_guard lock(job.mutex);
    std::string kind =
        png.Palette ? fmt::format("{} {} colours, {}-bit", png.Exact ? "exact" : "reduced to",
                                  png.Colors, png.BitDepth)
                    : fmt::format("RGB, samples within {}", png.MaxError);
    job.progress << fmt::format(
        "Page {}: {}x{} px ({}), {} words, {}\n", number, raster.Width, raster.Height, kind,
        text.words.size(),
        no_vector.empty() ? "drawn as SVG for zooming" : fmt::format("no SVG: {}", no_vector));
    if (!layout.Sharp.empty() && no_vector.size() > 0) {
      job.progress << fmt::format("Page {}: drawn at {:.0f} dpi for zooming, {} KB\n", number,
                                  hdpi * scale, sharp_bytes / 1024);
    } else if (!no_vector.empty() && !no_sharp.empty()) {
      job.progress << fmt::format(
          "Page {}: no sharper raster: {}{}\n", number, no_sharp,
          sharp_bytes > 0 ? fmt::format(" ({} KB)", sharp_bytes / 1024) : "");
    }
    if (!layout.Drawing.empty()) {
      job.progress << fmt::format("Page {}: a drawing for the canvas, {} KB\n", number,
                                  drawing.size() / 1024);
    } else if (!no_drawing.empty()) {
      job.progress << fmt::format("Page {}: no drawing: {}\n", number, no_drawing);
    }
    if (photos_kept > 0) {
      job.progress << fmt::format(
          "Page {}: photographs left in the background ({}), smaller so than cut out as JPEG\n",
          number, photos_kept);
    }
    if (!photos.empty()) {
      job.progress << fmt::format("Page {}: {} KB with its photographs as JPEG, {} KB as one PNG\n",
                                  number, cut / 1024, whole.size() / 1024);
    }
    for (const Photo& photo : photos) {
      job.progress << fmt::format(
          "Page {}: photograph {}x{} px at {},{} as JPEG quality {}, {} KB, SSIM {:.4f}\n", number,
          photo.Box.X1 - photo.Box.X0, photo.Box.Y1 - photo.Box.Y0, photo.Box.X0, photo.Box.Y0,
          photo.Quality, photo.Jpeg.size() / 1024, photo.Ssim);
    }
  }
  text.layout = std::move(layout);
  job.texts[static_cast<size_t>(number)] = std::move(text);
  return Error();
}

// Reads anew the Cyrillic of the fonts that need it, and says which they are.
void repairText(std::vector<PageText>* texts, std::ostream& progress) {
  LegacyCyrillic legacy;
  for (const PageText& page : *texts) {
    for (const Word& w : page.words) {
      legacy.Add(w.Font, w.Text);
    }
  }
  std::map<std::string, Cyrillic8> fonts = legacy.Decide();
  for (const auto& [font, layout] : fonts) {
    // The name is the file's own text: no control character of it reaches a terminal.
    std::string name = font;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    progress << fmt::format("Text of the font \"{}\" read as {} Cyrillic\n", name,
                            Cyrillic8Name(layout));
  }
  for (PageText& page : *texts) {
    RepairCyrillic(fonts, &page.words);
  }
}

Error writeFragments(const RenderOptions& o, std::vector<PageText>* texts) {
  fs::path dest(o.DestDir);
  for (size_t number = 1; number < texts->size(); ++number) {
    PageText& page = (*texts)[number];
    std::vector<TextLine> lines = GroupLines(page.words);
    LabelLinks(lines, &page.links);
    std::string name = FormatPageFilename(o.PageFilename, static_cast<int>(number));
    if (Error e = writeFile((dest / name).string(), PageFragment(page.layout, lines, page.links))) {
      return e;
    }
    page = PageText();  // the next pages' text is all that is still needed
  }
  return Error();
}

void worker(Job& job, int index) {
  Error open_error;
  std::unique_ptr<poppler::document> doc = openDocument(job.options.PdfPath, &open_error);
  if (!doc) {
    job.fail(0, std::move(open_error));
    return;
  }
  // Links come from our own reader; a document it cannot read is converted without them.
  std::unique_ptr<pdf::Reader> reader;
  if (Error e = pdf::Open(job.options.PdfPath, &reader)) {
    job.noLinks(e);
    reader.reset();
  }
  std::optional<PageScan> scan;
  if (reader) {
    scan.emplace(reader.get());
  }
  GlibDocument glib(job.options.PdfPath);
  poppler::page_renderer renderer;
  SetUpRenderer(&renderer);
  while (!job.failed) {
    int number = job.next.fetch_add(1);
    if (number > job.last_page) {
      return;
    }
    job.watch.Begin(number, index);
    Error e;
    try {
      e = renderPage(job, *doc, reader.get(), scan ? &*scan : nullptr, glib, renderer, number);
    } catch (const std::bad_alloc&) {
      e = Error(fmt::format("page {}: out of memory while drawing it", number));
    } catch (const std::exception& ex) {
      e = Error(fmt::format("page {}: {}", number, ex.what()));
    }
    job.watch.End(number);
    if (job.givenUp(index)) {
      return;  // the page is the watch's now; nothing of this worker counts any more
    }
    if (e) {
      job.fail(number, std::move(e));
      return;
    }
    std::lock_guard lock(job.mutex);
    ++job.done;
    job.progress << "Working: " << job.done << "/" << job.last_page << "\n" << std::flush;
  }
}

std::string pageList(const std::vector<int>& pages) {
  std::string out = pages.size() == 1 ? "page " : "pages ";
  for (size_t i = 0; i < pages.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(pages[i]);
  }
  return pages.empty() ? "the document" : out;
}

// Starts the workers and watches them until every page is done: a page drawn longer than the
// time limit is given up (its worker left to finish alone, a new one started) and drawn blank;
// memory past the limit stops the run. Workers given up are detached and hold `job` alive.
Error runWorkers(const std::shared_ptr<Job>& job, int workers, const ThreadStarter& start,
                 const PageLayout& first) {
  std::map<int, std::jthread> threads;  // by worker index; joined on every way out
  Error start_error;
  auto launch = [&] {
    int index;
    {
      std::lock_guard lock(job->run_mutex);
      index = static_cast<int>(job->given_up.size());
      job->given_up.push_back(false);
      ++job->running;
    }
    auto work = [job, index] {
      worker(*job, index);
      {
        std::lock_guard lock(job->run_mutex);
        if (!job->given_up[static_cast<size_t>(index)]) {
          --job->running;
        }
      }
      job->run_changed.notify_all();
    };
    try {
      threads.emplace(index, start ? start(work) : std::jthread(work));
    } catch (const std::exception& e) {
      std::lock_guard lock(job->run_mutex);
      job->given_up[static_cast<size_t>(index)] = true;
      --job->running;
      start_error = Error(fmt::format("cannot start a worker thread: {}", e.what()));
    }
  };
  for (int i = 0; i < workers; ++i) {
    launch();
  }
  if (threads.empty()) {
    return start_error;
  }

  const RenderOptions& o = job->options;
  double limit = o.PageTimeLimit > 0 ? o.PageTimeLimit : kPageTimeLimit;
  int64_t memory = MemoryLimit(o.MemoryLimit);
  int pages_given_up = 0;
  Error stop;
  while (!stop) {
    if (int64_t used = ResidentBytes(); used > memory) {
      stop =
          Error(fmt::format("out of memory while drawing {}: {} MB in use, over the limit of "
                            "{} MB: stopped",
                            pageList(job->watch.Drawing()), used >> 20, memory >> 20));
    }
    for (const PageWatch::Overdue& late : job->watch.GiveUpOverdue(limit)) {
      {
        std::lock_guard run_lock(job->run_mutex);
        job->given_up[static_cast<size_t>(late.worker)] = true;
        --job->running;
      }
      threads[late.worker].detach();
      CountThreadGivenUp();
      job->release(late.number);
      if (stop) {
        continue;
      }
      if (++pages_given_up > kMaxPagesGivenUp) {
        stop =
            Error(fmt::format("page {}: drawing it took longer than {:g} s, as it did on {} "
                              "pages before: stopped",
                              late.number, limit, kMaxPagesGivenUp));
        continue;
      }
      PageLayout layout = late.layout;
      int width = late.width;
      int height = late.height;
      if (layout.Width <= 0) {  // given up before poppler had opened it: the first page's size
        layout = first;
        layout.Number = late.number;
        layout.Background = "bg" + Hex(late.number) + ".png";
        width = static_cast<int>(std::ceil(first.Width * o.Hdpi / 72));
        height = static_cast<int>(std::ceil(first.Height * o.Vdpi / 72));
      }
      stop = blankPage(*job, late.number, layout, width, height,
                       fmt::format("drawing it took longer than {:g} s", limit));
      if (!stop) {
        {
          std::lock_guard progress_lock(job->mutex);
          ++job->done;
          job->progress << "Working: " << job->done << "/" << job->last_page << "\n" << std::flush;
        }
        launch();  // the pages left need a worker in place of the one given up
      }
    }
    std::unique_lock lock(job->run_mutex);
    if (job->running == 0) {
      break;
    }
    job->run_changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (stop) {
    job->fail(0, stop);
    // The workers still drawing may never end: they are left, and the run ends without them.
    std::lock_guard run_lock(job->run_mutex);
    for (auto& [index, thread] : threads) {
      if (thread.joinable() && !job->given_up[static_cast<size_t>(index)]) {
        job->given_up[static_cast<size_t>(index)] = true;
        thread.detach();
        CountThreadGivenUp();
      }
    }
    return stop;
  }
  return Error();
}

std::string indexDocument(const RenderOptions& o, int pages) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<meta charset=\"UTF-8\"/>\n"
      "<title>" +
      EscapeText(fs::path(o.PdfPath).filename().string()) +
      "</title>\n"
      "<link rel=\"stylesheet\" href=\"" +
      EscapeAttr(o.CssFilename) + "\"/>\n</head>\n<body>\n<ul>\n";
  for (int n = 1; n <= pages; ++n) {
    std::string name = FormatPageFilename(o.PageFilename, n);
    out += fmt::format("<li><a href=\"{}\">{}</a></li>\n", EscapeAttr(name), EscapeText(name));
  }
  out += "</ul>\n</body>\n</html>\n";
  return out;
}

}  // namespace

void SetUpRenderer(poppler::page_renderer* renderer) {
  renderer->set_image_format(poppler::image::format_bgr24);
  renderer->set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer->set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer->set_paper_color(0xffffffff);
}

std::vector<Word> PageWords(const poppler::page& page) {
  std::vector<Word> words;
  for (const poppler::text_box& box : page.text_list(poppler::page::text_list_include_font)) {
    poppler::ustring text = box.text();
    poppler::byte_array utf8 = text.to_utf8();
    poppler::rectf r = box.bbox();
    Word w;
    w.X0 = r.left();
    w.Y0 = r.top();
    w.X1 = r.right();
    w.Y1 = r.bottom();
    w.Text.assign(utf8.begin(), utf8.end());
    w.SpaceAfter = box.has_space_after();
    w.Rotation = box.rotation();
    if (box.has_font_info() && !text.empty()) {
      w.Font = box.get_font_name(0);
    }
    words.push_back(std::move(w));
  }
  return words;
}

Error RenderDocument(const RenderOptions& options, std::ostream& progress,
                     const ThreadStarter& start) {
  Error error;
  std::unique_ptr<poppler::document> doc = openDocument(options.PdfPath, &error);
  if (!doc) {
    return error;
  }
  int pages = doc->pages();
  if (pages < 1) {
    return Error(fmt::format("the PDF {} has no pages", options.PdfPath));
  }
  int last = options.LastPage > 0 ? std::min(options.LastPage, pages) : pages;
  PageLayout first;
  first.Scale = options.Zoom;
  {
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    if (!page) {
      return Error("cannot read page 1");
    }
    displaySize(*page, &first.Width, &first.Height);
  }
  doc.reset();  // each worker opens its own

  std::error_code ec;
  fs::create_directories(options.DestDir, ec);
  if (ec || !fs::is_directory(options.DestDir, ec)) {
    return Error(fmt::format("cannot make the folder {}: {}", options.DestDir,
                             ec ? ec.message() : "a file of that name is in the way"));
  }
  fs::path dest(options.DestDir);
  if (Error e = writeFile((dest / options.CssFilename).string(), StyleSheet(first))) {
    return e;
  }

  int workers =
      options.Workers > 0
          ? options.Workers
          : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
  workers = std::min(workers, last);
  auto job = std::make_shared<Job>(options, last, progress);
  if (Error e = runWorkers(job, workers, start, first)) {
    return e;
  }
  if (job->error) {
    return job->error;
  }
  repairText(&job->texts, progress);
  if (Error e = writeFragments(options, &job->texts)) {
    return e;
  }
  // The main file comes last: its presence tells that every page was written.
  return writeFile((dest / options.MainFile).string(), indexDocument(options, last));
}

}  // namespace render

#include "render/png_out.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include "render/out_file.h"

#include <libimagequant.h>

// Most textbook pages are dark text on white with a few coloured figures. Anti-aliased text
// keeps its look with about 16 shades, and drawn figures with a few dozen colours, so nearly
// every page fits a palette, whose indices of a byte or half a byte compress far better than
// three bytes of RGB. A page of 16 colours or fewer keeps them exactly; otherwise libimagequant
// picks a palette with as few colours as keep the page close to the original. A page that no
// palette keeps (a photograph, smooth shading that a palette would band) is stored
// near-lossless, in grey or RGB, each sample within a few levels.
namespace render {
namespace {

// libimagequant's quality scale (0-100, about PSNR-like). Below kMinQuality no reduced palette
// is taken; at kMaxQuality it stops adding colours, which keeps text pages near 16 colours.
constexpr int kMinQuality = 75;
constexpr int kMaxQuality = 90;
// Text in two or three inks (black and the blue of links, say) needs more than 16 colours to
// reach kMaxQuality, but 16 well-chosen ones still draw every edge (structural similarity
// above 0.999 on such pages) and halve the index. A page whose 16 colours fall below this
// quality (a picture, a screenshot) keeps the larger palette.
constexpr int kFourBitMinQuality = 65;
// A page whose reduced palette bands (a photograph among text) may still keep its look in a
// palette of 256 chosen at libimagequant's best quality, if that reaches at least kMaxQuality.
constexpr int kBestQuality = 100;
// Speed 1-10: 4 is libimagequant's default balance; faster settings sample fewer colours. A
// page of more than kManyColors colours (a picture among text) is quantized at kManyColorsSpeed:
// a fifth to a third faster there, and its palettes came out within 0.1 % of the same size.
constexpr int kQuantizeSpeed = 4;
constexpr int kManyColorsSpeed = 6;
// Anti-aliased text and drawn figures, screenshots included, have well under 100 000 colours; a
// photograph has more, and loses its smooth shading to any palette of 256, so it stays RGB.
constexpr size_t kMaxDistinctColors = 1 << 17;
// A page with more colours than this holds a photograph: 16 colours or a palette of 256 at the
// best quality band it (on the benchmark's pages those that passed had under 4000 colours), and
// choosing them costs libimagequant a tenth of a second or more a page, so they are not tried.
constexpr size_t kManyColors = 1 << 14;
// On a page that stays near-lossless for a photograph, the rows that hold only text and paper
// are drawn from a palette of their colours, as a palette page would be, and stored unfiltered:
// text takes about two thirds of its near-lossless bytes that way (a page with a photograph
// among text a fifth less). A row is such a row when it has at most kTextRowColors colours (a
// row across a photograph has hundreds) and the palette moves at most kTextRowExact of its
// pixels by kTextRowError or more or, in smooth shading, by kBandError; those few, and flat
// areas (paper, a tinted box), keep their colour. Rows within kPhotoMargin of a photograph's
// stay near-lossless, so that none of its edge is drawn from the palette.
constexpr size_t kTextRowColors = 256;
constexpr int kTextRowError = 32;
constexpr int kTextRowExact = 4;
constexpr int kPhotoMargin = 8;
// Up to this many colours a page keeps its own, in half-byte indices.
constexpr size_t kKeptColors = 16;
// A colour at least this far (RGB distance) from every palette entry, over at least
// kMinPixels pixels, gets an entry of its own.
constexpr int kDistinct = 40;
constexpr uint32_t kMinPixels = 16;
// zlib's default level: level 9 saves 3 % more on palette pages and costs three times the
// time. Palette indices are not numbers, so they are stored unfiltered (as the PNG
// specification advises). A near-lossless photograph's Paeth differences are a few values in
// runs of zeros, which zlib's run-length strategy stores 2 to 8 % smaller and twice as fast as
// searching for longer matches; text around a photograph wants that search.
constexpr int kCompressionLevel = 6;
// A page that stays RGB or grey (a photograph) is stored near-lossless: each Paeth difference
// is rounded to a multiple of an odd step (symmetrically), and differences up to a dead zone
// become none. How far a sample may move depends on its surroundings (the standard deviation
// of its 7 x 7 neighbourhood in its channel): in smooth shading a dead zone of more than a
// level draws contour lines across a sky, while in busy texture (foliage, water) the eye and
// the structural similarity both overlook a few levels. This keeps every photograph page of
// the benchmark above 0.99 and about halves its file.
struct Quantizer {
  int step;
  int dead_zone;
};
constexpr Quantizer kFlat{1, 0};      // no deviation: a flat area (paper) stays exact
constexpr Quantizer kSmooth{3, 1};    // deviation below kSmoothDeviation
constexpr Quantizer kShaded{5, 3};    // between the two
constexpr Quantizer kTextured{9, 5};  // deviation kTexturedDeviation and above
constexpr int kSmoothDeviation = 2;
constexpr int kTexturedDeviation = 6;
constexpr int kNeighbourhood = 3;  // rows and columns on each side
// A reduced palette bands smooth shading (a sky, a photograph, a shaded figure): pixels in a
// gradient, whose neighbours across and down differ from them by a level or two, land three
// levels or more from their colour. On text and drawings such pixels are a few along glyph
// and line edges, at most 1 in 1000 pixels (a screenshot's shaded bars reach 1 in 800, but
// are under 3 % of its gradient pixels); a photograph of half an inch on a page has 1 in 400,
// half of its gradient pixels, and a large one 1 in 20. The palette is refused past both
// kMaxBandedPixels (a share of the pixels) and kMaxBandedShare (of the gradient pixels).
constexpr int kNearlyEqual = 2;
constexpr int kBandError = 3;
constexpr double kMaxBandedPixels = 1.0 / 700;
constexpr double kMaxBandedShare = 0.10;

struct PngFailure {
  char message[256];
};

void onPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

/// What goes into the file: BGR rows, grey rows, or palette indices (one byte each) with their
/// palette.
struct Encoding {
  const unsigned char* rows = nullptr;
  ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  const png_color* palette = nullptr;
  int colors = 0;
  int filters = PNG_ALL_FILTERS;
  int strategy = -1;  ///< zlib strategy; libpng's choice when negative
  /// When given, one a row: nonzero rows use Paeth, the others no filter. `filters` must
  /// hold both, as libpng keeps the row above only for filters set before the first row.
  const std::vector<unsigned char>* paeth_rows = nullptr;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // libpng's error handler jumps out, which must not happen inside the handler above: the
  // exception would never be released.
  if (!grown) {
    png_error(png, "out of memory");
  }
}

void flushNothing(png_structp) {}

// Only trivially destructible locals live in this frame, so the longjmp out of libpng's
// error handler skips no destructor.
bool encode(std::vector<unsigned char>* out, const Encoding& e, PngFailure* failure) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, onPngError, onPngWarning);
  if (png == nullptr) {
    std::snprintf(failure->message, sizeof failure->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(failure->message, sizeof failure->message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendBytes, flushNothing);
  png_set_compression_level(png, kCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, e.filters);
  if (e.strategy >= 0) {
    png_set_compression_strategy(png, e.strategy);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(e.width), static_cast<png_uint_32>(e.height),
               e.bit_depth, e.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (e.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, e.palette, e.colors);
  }
  png_write_info(png, info);
  if (e.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_packing(png);  // one index a byte in memory, 1 to 8 bits in the file
  } else if (e.color_type == PNG_COLOR_TYPE_RGB) {
    png_set_bgr(png);
  }
  for (int y = 0; y < e.height; ++y) {
    if (e.paeth_rows != nullptr && y > 0) {
      png_set_filter(png, PNG_FILTER_TYPE_BASE,
                     (*e.paeth_rows)[static_cast<size_t>(y)] ? PNG_FILTER_PAETH : PNG_FILTER_NONE);
    }
    png_write_row(png, e.rows + y * e.stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

int bitDepthFor(int colors) {
  if (colors <= 2) {
    return 1;
  }
  if (colors <= 4) {
    return 2;
  }
  return colors <= 16 ? 4 : 8;
}

uint32_t pixelAt(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}

/// Calls `visit(colour, length)` for each run of equal pixels along the rows, in order, while
/// it returns true. False when `visit` stopped it.
template <typename Visit>
bool forEachRun(const BgrImage& image, Visit visit) {
  for (int y = 0; y < image.Height; ++y) {
    const unsigned char* row = image.Data + static_cast<ptrdiff_t>(y) * image.Stride;
    for (int x = 0; x < image.Width;) {
      uint32_t c = pixelAt(row + x * 3);
      int run = 1;
      while (x + run < image.Width && pixelAt(row + (x + run) * 3) == c) {
        ++run;
      }
      if (!visit(c, run)) {
        return false;
      }
      x += run;
    }
  }
  return true;
}

/// The distinct colours of an image with their pixel counts: an open-addressing table over
/// 24-bit BGR values that grows as needed.
class ColorTable {
 public:
  static constexpr uint32_t kEmpty = 0xffffffff;

  ColorTable() : keys_(kInitialSlots, kEmpty), counts_(kInitialSlots) {}

  /// Counts every pixel. False when the image has more than `limit` colours.
  bool Count(const BgrImage& image, size_t limit) {
    return forEachRun(image, [&](uint32_t c, int run) {
      size_t slot = find(c);
      if (keys_[slot] == kEmpty) {
        if (size_ == limit) {
          return false;
        }
        keys_[slot] = c;
        ++size_;
        if (size_ * 2 > keys_.size()) {
          grow();
          slot = find(c);
        }
      }
      counts_[slot] += static_cast<uint32_t>(run);
      return true;
    });
  }

  size_t size() const { return size_; }
  size_t slots() const { return keys_.size(); }
  uint32_t key(size_t slot) const { return keys_[slot]; }
  uint32_t count(size_t slot) const { return counts_[slot]; }

  /// The slot of colour `c`: where it is, or the empty slot where it would go.
  size_t find(uint32_t c) const {
    size_t mask = keys_.size() - 1;
    size_t slot = (c * 2654435761u) & mask;
    while (keys_[slot] != kEmpty && keys_[slot] != c) {
      slot = (slot + 1) & mask;
    }
    return slot;
  }

 private:
  static constexpr size_t kInitialSlots = 1024;

  void grow() {
    std::vector<uint32_t> keys(keys_.size() * 2, kEmpty);
    std::vector<uint32_t> counts(keys.size());
    keys.swap(keys_);
    counts.swap(counts_);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != kEmpty) {
        size_t slot = find(keys[i]);
        keys_[slot] = keys[i];
        counts_[slot] = counts[i];
      }
    }
  }

  std::vector<uint32_t> keys_;
  std::vector<uint32_t> counts_;
  size_t size_ = 0;
};

png_color toPng(uint32_t bgr) {
  return png_color{static_cast<png_byte>(bgr >> 16), static_cast<png_byte>(bgr >> 8),
                   static_cast<png_byte>(bgr)};
}

int distance(const png_color& a, uint32_t bgr) {
  int dr = a.red - static_cast<int>(bgr >> 16 & 0xff);
  int dg = a.green - static_cast<int>(bgr >> 8 & 0xff);
  int db = a.blue - static_cast<int>(bgr & 0xff);
  return dr * dr + dg * dg + db * db;
}

/// For every colour of `table`, the nearest of the palette entries from `first` on, where it is
/// nearer than the one found before.
void nearest(const ColorTable& table, const std::vector<png_color>& palette, size_t first,
             std::vector<unsigned char>* slot_index, std::vector<int>* slot_distance) {
  for (size_t i = 0; i < table.slots(); ++i) {
    if (table.key(i) == ColorTable::kEmpty) {
      continue;
    }
    size_t best = (*slot_index)[i];
    int best_distance = first == 0 ? INT_MAX : (*slot_distance)[i];
    for (size_t k = first; k < palette.size() && best_distance > 0; ++k) {
      int d = distance(palette[k], table.key(i));
      if (d < best_distance) {
        best = k;
        best_distance = d;
      }
    }
    (*slot_index)[i] = static_cast<unsigned char>(best);
    (*slot_distance)[i] = best_distance;
  }
}

// libimagequant runs its loops on OpenMP threads. The pages are already drawn one a core, so
// those threads only contend with the other pages (a tenth of the time on pages with pictures):
// each page quantizes on its own thread. The setting is libgomp's, which libimagequant loads;
// declared weak, it is null where libimagequant is built without OpenMP.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

/// Chooses a palette for the colours of `table` with libimagequant and gives, for every slot
/// of the table, the index of the nearest palette colour. False when no palette comes close
/// enough or libimagequant fails.
bool choosePalette(const ColorTable& table, int max_colors, int min_quality, int max_quality,
                   std::vector<png_color>* palette, std::vector<unsigned char>* slot_index,
                   size_t* added) {
  std::vector<liq_histogram_entry> entries;
  entries.reserve(table.size());
  for (size_t i = 0; i < table.slots(); ++i) {
    if (table.key(i) != ColorTable::kEmpty) {
      png_color c = toPng(table.key(i));
      entries.push_back(
          liq_histogram_entry{liq_color{c.red, c.green, c.blue, 255}, table.count(i)});
    }
  }
  static thread_local bool alone = [] {
    if (omp_set_num_threads != nullptr) {
      omp_set_num_threads(1);
    }
    return true;
  }();
  (void)alone;
  liq_attr* attr = liq_attr_create();
  if (attr == nullptr) {
    return false;
  }
  liq_set_speed(attr, table.size() > kManyColors ? kManyColorsSpeed : kQuantizeSpeed);
  liq_set_max_colors(attr, max_colors);
  liq_set_quality(attr, min_quality, max_quality);
  liq_histogram* histogram = liq_histogram_create(attr);
  liq_result* result = nullptr;
  bool ok = histogram != nullptr &&
            liq_histogram_add_colors(histogram, attr, entries.data(),
                                     static_cast<int>(entries.size()), 0) == LIQ_OK &&
            liq_histogram_quantize(histogram, attr, &result) == LIQ_OK;
  if (ok) {
    const liq_palette* colors = liq_get_palette(result);
    palette->clear();
    for (unsigned i = 0; i < colors->count; ++i) {
      palette->push_back(
          png_color{colors->entries[i].r, colors->entries[i].g, colors->entries[i].b});
    }
    liq_result_destroy(result);
    ok = !palette->empty();
  }
  if (histogram != nullptr) {
    liq_histogram_destroy(histogram);
  }
  liq_attr_destroy(attr);
  if (!ok) {
    return false;
  }
  std::vector<int> nearest_distance(table.slots());
  slot_index->assign(table.slots(), 0);
  nearest(table, *palette, 0, slot_index, &nearest_distance);
  // The quantizer weighs colours by their pixel counts, so a small area of a colour found
  // nowhere else on the page (a red button, a coloured bullet) may be mapped to grey. Such
  // colours get entries of their own while the palette has room, the most used first.
  std::vector<size_t> missed;
  for (size_t i = 0; i < table.slots(); ++i) {
    if (table.key(i) != ColorTable::kEmpty && table.count(i) >= kMinPixels &&
        nearest_distance[i] > kDistinct * kDistinct) {
      missed.push_back(i);
    }
  }
  std::sort(missed.begin(), missed.end(),
            [&](size_t a, size_t b) { return table.count(a) > table.count(b); });
  size_t first_added = palette->size();
  for (size_t i : missed) {
    if (palette->size() == 256) {
      break;
    }
    bool covered = false;
    for (size_t k = first_added; k < palette->size() && !covered; ++k) {
      covered = distance((*palette)[k], table.key(i)) <= kDistinct * kDistinct;
    }
    if (!covered) {
      palette->push_back(toPng(table.key(i)));
    }
  }
  *added = palette->size() - first_added;
  if (*added > 0) {
    nearest(table, *palette, first_added, slot_index, &nearest_distance);
  }
  return true;
}

int maxChannelDifference(const unsigned char* a, const unsigned char* b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

/// Whether a pixel whose neighbours across and down differ from it by `across` and `down`
/// (the largest channel difference) lies in smooth shading, where a palette would band it.
bool inGradient(int across, int down) {
  return across + down > 0 && across <= kNearlyEqual && down <= kNearlyEqual;
}

/// Whether drawing `image` with `palette` (one index a pixel in `indices`) bands its smooth
/// shading: too many pixels in gradients moved by kBandError or more.
bool bands(const BgrImage& image, const std::vector<png_color>& palette,
           const std::vector<unsigned char>& indices) {
  size_t gradient = 0;
  size_t banded = 0;
  const size_t width = static_cast<size_t>(image.Width);
  for (int y = 0; y + 1 < image.Height; ++y) {
    const unsigned char* row = image.Data + static_cast<ptrdiff_t>(y) * image.Stride;
    const unsigned char* index = indices.data() + static_cast<size_t>(y) * width;
    for (size_t x = 0; x + 1 < width; ++x) {
      const unsigned char* p = row + x * 3;
      uint32_t colour = pixelAt(p);
      if (colour == pixelAt(p + 3) && colour == pixelAt(p + image.Stride)) {
        continue;  // flat, as most of a page is
      }
      if (!inGradient(maxChannelDifference(p, p + 3), maxChannelDifference(p, p + image.Stride))) {
        continue;
      }
      ++gradient;
      const png_color& c = palette[index[x]];
      unsigned char drawn[3] = {c.blue, c.green, c.red};
      if (maxChannelDifference(p, drawn) >= kBandError) {
        ++banded;
      }
    }
  }
  double pixels = static_cast<double>(image.Width) * static_cast<double>(image.Height);
  return static_cast<double>(banded) > kMaxBandedPixels * pixels &&
         static_cast<double>(banded) > kMaxBandedShare * static_cast<double>(gradient);
}

/// One palette index a pixel: the entry `slot_index` gives for its colour in `table`.
std::vector<unsigned char> mapPixels(const BgrImage& image, const ColorTable& table,
                                     const std::vector<unsigned char>& slot_index) {
  std::vector<unsigned char> indices(static_cast<size_t>(image.Width) *
                                     static_cast<size_t>(image.Height));
  unsigned char* out = indices.data();
  forEachRun(image, [&](uint32_t c, int run) {
    out = std::fill_n(out, run, slot_index[table.find(c)]);
    return true;
  });
  return indices;
}

/// For a page that stays near-lossless: draws its rows of text and paper with a palette of
/// their colours into `out` (BGR rows, tightly packed) and tells, one a row, which rows are
/// left to near-lossless (nonzero). Empty when no palette is found for them.
std::vector<unsigned char> drawTextRows(const BgrImage& image, unsigned char* out) {
  const size_t height = static_cast<size_t>(image.Height);
  const size_t width = static_cast<size_t>(image.Width);
  auto rowAt = [&](size_t y) { return image.Data + static_cast<ptrdiff_t>(y) * image.Stride; };
  std::vector<unsigned char> photo(height);
  ColorTable table;  // the colours of the rows of few colours
  for (size_t y = 0; y < height; ++y) {
    const BgrImage row{rowAt(y), image.Width, 1, image.Stride};
    photo[y] = !ColorTable().Count(row, kTextRowColors);
    if (!photo[y] && !table.Count(row, 1 << 16)) {
      return {};
    }
  }
  std::vector<png_color> palette;
  std::vector<unsigned char> slot_index;
  size_t added = 0;
  if (table.size() == 0 ||
      !choosePalette(table, 256, 0, kMaxQuality, &palette, &slot_index, &added)) {
    return {};
  }
  for (size_t y = 0; y < height; ++y) {
    if (photo[y]) {
      continue;
    }
    const unsigned char* row = rowAt(y);
    unsigned char* drawn = out + y * width * 3;
    int exact = 0;
    for (size_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * 3;
      const png_color& c = palette[slot_index[table.find(pixelAt(p))]];
      const unsigned char entry[3] = {c.blue, c.green, c.red};
      int error = maxChannelDifference(p, entry);
      // Flat areas (paper, a tinted box) keep their colour, as near-lossless rows do: a
      // palette's white may be a level off, which would show as a band across the page.
      int across = x + 1 < width ? maxChannelDifference(p, p + 3) : 0;
      int down = y + 1 < height ? maxChannelDifference(p, p + image.Stride) : 0;
      bool flat = across + down == 0;
      bool banded = error >= kBandError && inGradient(across, down);
      bool far = error >= kTextRowError;
      exact += banded || far;
      std::memcpy(drawn + x * 3, flat || banded || far ? p : entry, 3);
    }
    photo[y] = exact > kTextRowExact;
  }
  std::vector<unsigned char> paeth_rows(height);
  for (size_t y = 0; y < height; ++y) {
    if (photo[y]) {
      size_t first = y >= kPhotoMargin ? y - kPhotoMargin : 0;
      size_t last = std::min(height, y + kPhotoMargin + 1);
      std::fill(paeth_rows.begin() + static_cast<ptrdiff_t>(first),
                paeth_rows.begin() + static_cast<ptrdiff_t>(last), 1);
    }
  }
  if (std::find(paeth_rows.begin(), paeth_rows.end(), 0) == paeth_rows.end()) {
    return {};  // no row left to the palette
  }
  return paeth_rows;
}

/// How a page may be stored as a palette image.
enum class PaletteFit {
  kNone,     ///< no palette keeps its look: near-lossless only
  kBest,     ///< the palette is the form to write
  kCompare,  ///< a palette keeps its look, but near-lossless may be smaller
};

/// Whether every pixel of `image` has the colour of its first, as paper without print has.
bool oneColour(const BgrImage& image) {
  const unsigned char* first = image.Data;
  for (int x = 1; x < image.Width; ++x) {
    if (std::memcmp(first, first + static_cast<ptrdiff_t>(x) * 3, 3) != 0) {
      return false;
    }
  }
  const size_t row = static_cast<size_t>(image.Width) * 3;
  for (int y = 1; y < image.Height; ++y) {
    if (std::memcmp(first, image.Data + static_cast<ptrdiff_t>(y) * image.Stride, row) != 0) {
      return false;
    }
  }
  return true;
}

/// A palette image of `image`: its own colours when it has at most 16, else a palette chosen
/// for it (16 colours where they keep it close, else as many as libimagequant's quality range
/// asks) that keeps its smooth shading. When those band, the page's own colours when it has at
/// most 256 (to be weighed against near-lossless), else a palette of 256 at the best quality
/// that does not band.
PaletteFit paletteImage(const BgrImage& image, std::vector<png_color>* palette,
                        std::vector<unsigned char>* indices, bool* exact) {
  // Blank pages are common, and counting their colours took most of their time.
  if (oneColour(image)) {
    const unsigned char* p = image.Data;
    palette->assign(1, png_color{p[2], p[1], p[0]});
    indices->assign(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height), 0);
    *exact = true;
    return PaletteFit::kBest;
  }
  ColorTable table;
  if (!table.Count(image, kMaxDistinctColors)) {
    return PaletteFit::kNone;
  }
  std::vector<unsigned char> slot_index;
  auto ownColours = [&] {
    palette->clear();
    slot_index.assign(table.slots(), 0);
    for (size_t i = 0; i < table.slots(); ++i) {
      if (table.key(i) != ColorTable::kEmpty) {
        slot_index[i] = static_cast<unsigned char>(palette->size());
        palette->push_back(toPng(table.key(i)));
      }
    }
    *indices = mapPixels(image, table, slot_index);
    *exact = true;
  };
  // A handful of colours is kept as it is; more are reduced, since anti-aliased text keeps
  // its look with about 16 shades, which take half a byte a pixel.
  *exact = false;
  if (table.size() <= kKeptColors) {
    ownColours();
    return PaletteFit::kBest;
  }
  size_t added = 0;
  if (choosePalette(table, 256, kMinQuality, kMaxQuality, palette, &slot_index, &added)) {
    // Try for 4-bit indices. The fewer colours the quantizer picks, the more distinct ones are
    // added back, so the room shrinks until both fit in 16.
    std::vector<png_color> small;
    std::vector<unsigned char> small_index;
    int room = static_cast<int>(kKeptColors) - static_cast<int>(added);
    while (
        palette->size() > kKeptColors && room >= 8 && table.size() <= kManyColors &&
        choosePalette(table, room, kFourBitMinQuality, kMaxQuality, &small, &small_index, &added)) {
      if (small.size() <= kKeptColors) {
        *indices = mapPixels(image, table, small_index);
        if (!bands(image, small, *indices)) {
          palette->swap(small);
          return PaletteFit::kBest;
        }
        break;
      }
      room -= static_cast<int>(small.size() - kKeptColors);
    }
    *indices = mapPixels(image, table, slot_index);
    if (!bands(image, *palette, *indices)) {
      return PaletteFit::kBest;
    }
  }
  if (table.size() <= 256) {
    ownColours();
    return PaletteFit::kCompare;
  }
  // A palette that keeps the shading of a figure among text is a fraction of the near-lossless
  // image (a third or less on the benchmark's pages), so it is not weighed against it.
  if (table.size() <= kManyColors &&
      choosePalette(table, 256, kMaxQuality, kBestQuality, palette, &slot_index, &added)) {
    *indices = mapPixels(image, table, slot_index);
    if (!bands(image, *palette, *indices)) {
      return PaletteFit::kBest;
    }
  }
  return PaletteFit::kNone;
}

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a);
  int pb = std::abs(p - b);
  int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) {
    return a;
  }
  return pb <= pc ? b : c;
}

/// The quantizer for each sample of a row: from the sums of the samples and of their
/// squares over the neighbourhood rows (`column_sum`, `column_squares`, one a sample,
/// `rows` rows), summed across the neighbourhood columns here.
void chooseQuantizers(const std::vector<int64_t>& column_sum,
                      const std::vector<int64_t>& column_squares, int64_t rows, int width,
                      size_t channels, std::vector<const Quantizer*>* out) {
  for (size_t c = 0; c < channels; ++c) {
    int64_t sum = 0;
    int64_t squares = 0;
    int first = 0;  // the neighbourhood's columns are [first, last)
    int last = 0;
    for (int x = 0; x < width; ++x) {
      for (; last < width && last <= x + kNeighbourhood; ++last) {
        sum += column_sum[static_cast<size_t>(last) * channels + c];
        squares += column_squares[static_cast<size_t>(last) * channels + c];
      }
      for (; first < x - kNeighbourhood; ++first) {
        sum -= column_sum[static_cast<size_t>(first) * channels + c];
        squares -= column_squares[static_cast<size_t>(first) * channels + c];
      }
      // n * n * variance, kept in integers: n * sum of squares - sum * sum.
      int64_t n = rows * (last - first);
      int64_t spread = n * squares - sum * sum;
      // Within a dead zone an error repeats along the row, so a flat area must stay exact:
      // paper beside a photograph would turn a level grey.
      const Quantizer* q = &kShaded;
      if (spread == 0) {
        q = &kFlat;
      } else if (spread < int64_t{kSmoothDeviation} * kSmoothDeviation * n * n) {
        q = &kSmooth;
      } else if (spread >= int64_t{kTexturedDeviation} * kTexturedDeviation * n * n) {
        q = &kTextured;
      }
      (*out)[static_cast<size_t>(x) * channels + c] = q;
    }
  }
}

/// Fills the rows of `out` that `paeth_rows` marks (every row when it is empty) with a copy of
/// `image` for the PNG Paeth filter to code, tightly packed, in BGR or, for a grey image, one
/// sample a pixel: each sample is predicted from its already written neighbours as the decoder
/// will predict it, and the difference is quantized as its neighbourhood allows. No sample
/// moves by more than kTextured's dead zone, and the differences, few and repeated, compress
/// far better than a photograph's noise. `busy_samples` counts the samples outside flat areas.
void nearLossless(const BgrImage& image, bool grey, const std::vector<unsigned char>& paeth_rows,
                  unsigned char* out, size_t* busy_samples) {
  const size_t channels = grey ? 1 : 3;
  const size_t row = static_cast<size_t>(image.Width) * channels;
  auto source = [&](int y) { return image.Data + static_cast<ptrdiff_t>(y) * image.Stride; };
  auto sample = [&](const unsigned char* src, size_t i) { return int{src[grey ? i * 3 : i]}; };
  // Sums over the neighbourhood's rows, one a sample, moved down a row at a time.
  std::vector<int64_t> column_sum(row), column_squares(row);
  int top = 0;  // the neighbourhood's rows are [top, bottom)
  int bottom = 0;
  std::vector<const Quantizer*> quantizers(row);
  for (int y = 0; y < image.Height; ++y) {
    for (; bottom < image.Height && bottom <= y + kNeighbourhood; ++bottom) {
      for (size_t i = 0; i < row; ++i) {
        int v = sample(source(bottom), i);
        column_sum[i] += v;
        column_squares[i] += v * v;
      }
    }
    for (; top < y - kNeighbourhood; ++top) {
      for (size_t i = 0; i < row; ++i) {
        int v = sample(source(top), i);
        column_sum[i] -= v;
        column_squares[i] -= v * v;
      }
    }
    if (!paeth_rows.empty() && !paeth_rows[static_cast<size_t>(y)]) {
      continue;
    }
    chooseQuantizers(column_sum, column_squares, bottom - top, image.Width, channels, &quantizers);
    const unsigned char* src = source(y);
    unsigned char* dst = out + static_cast<size_t>(y) * row;
    const unsigned char* up = y > 0 ? dst - row : nullptr;
    for (size_t i = 0; i < row; ++i) {
      int left = i >= channels ? dst[i - channels] : 0;
      int above = up != nullptr ? up[i] : 0;
      int corner = up != nullptr && i >= channels ? up[i - channels] : 0;
      int predicted = paeth(left, above, corner);
      int original = sample(src, i);
      int diff = original - predicted;
      int magnitude = std::abs(diff);
      const Quantizer& q = *quantizers[i];
      *busy_samples += &q != &kFlat;
      int kept = magnitude <= q.dead_zone ? 0 : (magnitude + q.step / 2) / q.step * q.step;
      int value = predicted + (diff < 0 ? -kept : kept);
      // Near the ends of the range a rounded step may overshoot: the sample then stays exact.
      dst[i] = static_cast<unsigned char>(value < 0 || value > 255 ? original : value);
    }
  }
}

/// Whether every pixel of `image` is grey (its three samples equal).
bool isGrey(const BgrImage& image) {
  for (int y = 0; y < image.Height; ++y) {
    const unsigned char* p = image.Data + static_cast<ptrdiff_t>(y) * image.Stride;
    for (int x = 0; x < image.Width; ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2]) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

Error EncodePng(const BgrImage& image, std::vector<unsigned char>* out, PngChoice* choice) {
  if (image.Data == nullptr || image.Width <= 0 || image.Height <= 0 ||
      image.Stride < image.Width * 3) {
    return Error("empty image");
  }
  // Each form worth trying is encoded in memory, and the smallest is written.
  PngFailure failure{};
  std::vector<unsigned char> best;
  PngChoice chosen;
  auto consider = [&](const Encoding& e, const PngChoice& form) {
    std::vector<unsigned char> bytes;
    if (!encode(&bytes, e, &failure)) {
      return false;
    }
    if (best.empty() || bytes.size() < best.size()) {
      best.swap(bytes);
      chosen = form;
    }
    return true;
  };
  Encoding e;
  e.width = image.Width;
  e.height = image.Height;

  std::vector<png_color> palette;
  std::vector<unsigned char> indices;
  PngChoice form;
  PaletteFit fit = paletteImage(image, &palette, &indices, &form.Exact);
  if (fit != PaletteFit::kNone) {
    form.Palette = true;
    form.Colors = static_cast<int>(palette.size());
    for (const png_color& c : palette) {
      form.PaletteRgb.insert(form.PaletteRgb.end(), {c.red, c.green, c.blue});
    }
    form.BitDepth = bitDepthFor(form.Colors);
    e.rows = indices.data();
    e.stride = image.Width;
    e.color_type = PNG_COLOR_TYPE_PALETTE;
    e.bit_depth = form.BitDepth;
    e.palette = palette.data();
    e.colors = form.Colors;
    e.filters = PNG_FILTER_NONE;
    if (!consider(e, form)) {
      return Error(failure.message);
    }
  }
  if (fit != PaletteFit::kBest) {
    // A photograph: its samples move a little so that they compress. Runs of zeros in the
    // differences suit zlib's run-length strategy where the photograph fills much of the page,
    // the search for repeated strings where text or paper does (there it saves a third).
    std::vector<unsigned char>().swap(indices);
    bool grey = isGrey(image);
    const size_t channels = grey ? 1 : 3;
    std::vector<unsigned char> samples(static_cast<size_t>(image.Width) * channels *
                                       static_cast<size_t>(image.Height));
    // Text around a colour photograph is drawn from a palette; a grey page's text takes a
    // byte a pixel already.
    std::vector<unsigned char> paeth_rows;
    if (!grey) {
      paeth_rows = drawTextRows(image, samples.data());
    }
    size_t busy = 0;
    nearLossless(image, grey, paeth_rows, samples.data(), &busy);
    form = PngChoice{};
    form.Grey = grey;
    form.PaletteRows = static_cast<int>(std::count(paeth_rows.begin(), paeth_rows.end(), 0));
    form.MaxError =
        paeth_rows.empty() ? kTextured.dead_zone : std::max(kTextured.dead_zone, kTextRowError - 1);
    e = Encoding{};
    e.width = image.Width;
    e.height = image.Height;
    e.rows = samples.data();
    e.stride = static_cast<ptrdiff_t>(image.Width) * (grey ? 1 : 3);
    e.color_type = grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    e.filters = paeth_rows.empty() ? PNG_FILTER_PAETH : PNG_FILTER_PAETH | PNG_FILTER_NONE;
    e.paeth_rows = paeth_rows.empty() ? nullptr : &paeth_rows;
    std::vector<int> strategies{Z_DEFAULT_STRATEGY};
    if (grey) {
      strategies.push_back(Z_RLE);  // a third of the samples: both are cheap to try
    } else if (busy > samples.size() / 3) {
      strategies = {Z_RLE};
    }
    for (int strategy : strategies) {
      e.strategy = strategy;
      if (!consider(e, form)) {
        return Error(failure.message);
      }
    }
  }
  if (choice != nullptr) {
    *choice = chosen;
  }
  out->swap(best);
  return Error();
}

Error WritePng(const std::string& path, const BgrImage& image, PngChoice* choice) {
  std::vector<unsigned char> best;
  if (Error e = EncodePng(image, &best, choice)) {
    return Error(fmt::format("cannot write {}: {}", path, e.Message()));
  }
  return WriteNewFile(path,
                      std::string_view(reinterpret_cast<const char*>(best.data()), best.size()));
}

Error EncodeInPalette(const BgrImage& image, const std::vector<unsigned char>& palette_rgb,
                      std::vector<unsigned char>* out) {
  const size_t colors = palette_rgb.size() / 3;
  if (image.Data == nullptr || image.Width <= 0 || image.Height <= 0 ||
      image.Stride < image.Width * 3 || colors < 1 || colors > 256) {
    return Error("empty image");
  }
  std::vector<png_color> palette(colors);
  for (size_t i = 0; i < colors; ++i) {
    palette[i] = png_color{palette_rgb[3 * i], palette_rgb[3 * i + 1], palette_rgb[3 * i + 2]};
  }
  // The nearest entry of each colour met, remembered in a table indexed by a hash of the
  // colour: a page has a few thousand colours at most outside pictures.
  constexpr size_t kCache = 1 << 14;
  std::vector<uint32_t> cached(kCache, ~0U);
  std::vector<unsigned char> cached_index(kCache, 0);
  std::vector<unsigned char> indices(static_cast<size_t>(image.Width) *
                                     static_cast<size_t>(image.Height));
  unsigned char* to = indices.data();
  for (int y = 0; y < image.Height; ++y) {
    const unsigned char* p = image.Data + static_cast<ptrdiff_t>(y) * image.Stride;
    for (int x = 0; x < image.Width; ++x, p += 3) {
      uint32_t c = pixelAt(p);
      size_t slot = (c * 2654435761U) >> 18;
      if (cached[slot] != c) {
        int best = INT_MAX;
        for (size_t i = 0; i < colors; ++i) {
          int d = distance(palette[i], c);
          if (d < best) {
            best = d;
            cached_index[slot] = static_cast<unsigned char>(i);
          }
        }
        cached[slot] = c;
      }
      *to++ = cached_index[slot];
    }
  }
  Encoding e;
  e.width = image.Width;
  e.height = image.Height;
  e.rows = indices.data();
  e.stride = image.Width;
  e.color_type = PNG_COLOR_TYPE_PALETTE;
  e.bit_depth = bitDepthFor(static_cast<int>(colors));
  e.palette = palette.data();
  e.colors = static_cast<int>(colors);
  e.filters = PNG_FILTER_NONE;
  PngFailure failure{};
  std::vector<unsigned char> bytes;
  if (!encode(&bytes, e, &failure)) {
    return Error(failure.message);
  }
  out->swap(bytes);
  return Error();
}

}  // namespace render

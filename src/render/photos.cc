#include "render/photos.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

// A photograph stored near-lossless in the page's PNG takes about 3.3 bits a pixel; as a JPEG
// it takes a third of that or less and looks the same. Text, line art and paper stay in the
// PNG, where JPEG would blur them. Where the page draws a raster image is told by the caller
// (from the PDF); these functions decide which of those areas hold a photograph, encode them,
// and check that they still look like the page.
namespace render {
namespace {

// Smaller pictures stay in the background: a separate file costs a request and its headers,
// and saves little.
constexpr int kMinPhotoSide = 48;
constexpr int64_t kMinPhotoPixels = 128 * 128;
// A 16 x 16 block of a photograph holds dozens of colours; anti-aliased text in one or two
// inks, a drawing or a screenshot far fewer. A placement's box is trimmed to its blocks of
// at least kBusyBlockColors colours, so that the parts of a picture clipped away (a trimmed
// figure) or flat (a plain backdrop) stay with the text in the background.
constexpr int kBlock = 16;
constexpr int kBusyBlockColors = 48;
// Smooth parts of a picture, a sky above a landscape, have too few colours in a block to be
// busy, yet would take a palette of many colours in the background (twice the photograph's
// bytes on a page of text): a placement's strip beside its busy part goes with the photograph
// when fewer than one pixel in kPixelsPerSteepStep steps to a neighbour by more than
// kSteepStep, as the edges of text and line art do.
constexpr int kSteepStep = 16;
constexpr int64_t kPixelsPerSteepStep = 250;
// A photograph has a distinct colour for every few dozen pixels (a snowy landscape drawn at
// 200 dpi, one for every 54); a picture of fewer (a screenshot, a scan of line art) would show
// JPEG's ringing around its edges.
constexpr int64_t kPixelsPerColor = 64;
constexpr int64_t kMinColors = 1024;
// Qualities tried, lowest first. Below 80 skies show blocks at 1:1; above 95 the file nears
// the near-lossless PNG. Each step is about 12 % more bytes: a photograph that just misses its
// SSIM at one quality takes the next, not one a third larger.
constexpr int kQualities[] = {80, 83, 86, 90, 95};
// Of the SSIM that the page may lose, what the photographs may take: the rest of the page
// is stored near-lossless or as a palette, which loses a little too.
constexpr double kPhotoShareOfLoss = 0.85;
// Windows of the SSIM checks are taken every other pixel each way: the mean moves by less
// than 0.001 and the check takes a quarter of the time.
constexpr int kCheckStep = 2;
constexpr int kWindow = 7;

int64_t area(const PixelBox& b) {
  return static_cast<int64_t>(b.X1 - b.X0) * (b.Y1 - b.Y0);
}

bool overlap(const PixelBox& a, const PixelBox& b) {
  return a.X0 < b.X1 && b.X0 < a.X1 && a.Y0 < b.Y1 && b.Y0 < a.Y1;
}

BgrImage crop(const BgrImage& page, const PixelBox& b) {
  return BgrImage{page.Data + static_cast<ptrdiff_t>(b.Y0) * page.Stride + b.X0 * 3, b.X1 - b.X0,
                  b.Y1 - b.Y0, page.Stride};
}

// Distinct colours of `image`, counted up to `limit`; `seen` is a bit for every 24-bit colour,
// left clear again on return.
int64_t countColors(const BgrImage& image, int64_t limit, std::vector<uint64_t>* seen) {
  int64_t count = 0;
  std::vector<uint32_t> set;
  for (int y = 0; y < image.Height && count < limit; ++y) {
    const unsigned char* p = image.Data + static_cast<ptrdiff_t>(y) * image.Stride;
    for (int x = 0; x < image.Width; ++x, p += 3) {
      uint32_t c = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
      uint64_t bit = uint64_t{1} << (c & 63);
      if (((*seen)[c >> 6] & bit) == 0) {
        (*seen)[c >> 6] |= bit;
        set.push_back(c);
        ++count;
      }
    }
  }
  for (uint32_t c : set) {
    (*seen)[c >> 6] = 0;
  }
  return count;
}

// The smallest box around the busy blocks of `box`, within it; empty when there are none.
PixelBox busyPart(const BgrImage& page, const PixelBox& box, std::vector<uint64_t>* seen) {
  PixelBox busy{box.X1, box.Y1, box.X0, box.Y0};
  for (int y = box.Y0; y < box.Y1; y += kBlock) {
    for (int x = box.X0; x < box.X1; x += kBlock) {
      PixelBox block{x, y, std::min(x + kBlock, box.X1), std::min(y + kBlock, box.Y1)};
      if (countColors(crop(page, block), kBusyBlockColors, seen) >= kBusyBlockColors) {
        busy.X0 = std::min(busy.X0, block.X0);
        busy.Y0 = std::min(busy.Y0, block.Y0);
        busy.X1 = std::max(busy.X1, block.X1);
        busy.Y1 = std::max(busy.Y1, block.Y1);
      }
    }
  }
  return busy.X0 < busy.X1 ? busy : PixelBox{};
}

// Whether `strip` is a smooth part of a picture that busyPart left out, such as a sky: not one
// flat colour (paper or a plain backdrop compresses to nothing in the background anyway), and
// with almost no steps between neighbours as steep as the edges of text or line art. Its
// outer kPhotoSeam pixels are left out: the placement is rounded outwards, so its edge may be
// the step from the paper to the picture.
bool smoothShading(BgrImage strip) {
  if (strip.Width <= 2 * kPhotoSeam || strip.Height <= 2 * kPhotoSeam) {
    return false;
  }
  strip.Data += static_cast<ptrdiff_t>(kPhotoSeam) * strip.Stride + kPhotoSeam * 3;
  strip.Width -= 2 * kPhotoSeam;
  strip.Height -= 2 * kPhotoSeam;
  int64_t steep = 0;
  bool flat = true;
  const unsigned char* first = strip.Data;
  for (int y = 0; y < strip.Height; ++y) {
    const unsigned char* row = strip.Data + static_cast<ptrdiff_t>(y) * strip.Stride;
    const unsigned char* below = y + 1 < strip.Height ? row + strip.Stride : nullptr;
    for (int x = 0; x < strip.Width; ++x) {
      bool step = false;
      for (int i = x * 3; i < x * 3 + 3; ++i) {
        flat = flat && row[i] == first[i % 3];
        step = step || (x + 1 < strip.Width && std::abs(row[i] - row[i + 3]) > kSteepStep) ||
               (below != nullptr && std::abs(row[i] - below[i]) > kSteepStep);
      }
      steep += step ? 1 : 0;
    }
  }
  return !flat && steep * kPixelsPerSteepStep <= area(PixelBox{0, 0, strip.Width, strip.Height});
}

// `busy` grown, side by side, to the edge of `placed` where the strip between is smooth.
PixelBox withSmoothEdges(const BgrImage& page, PixelBox busy, const PixelBox& placed) {
  if (smoothShading(crop(page, PixelBox{busy.X0, placed.Y0, busy.X1, busy.Y0}))) {
    busy.Y0 = placed.Y0;
  }
  if (smoothShading(crop(page, PixelBox{busy.X0, busy.Y1, busy.X1, placed.Y1}))) {
    busy.Y1 = placed.Y1;
  }
  if (smoothShading(crop(page, PixelBox{placed.X0, busy.Y0, busy.X0, busy.Y1}))) {
    busy.X0 = placed.X0;
  }
  if (smoothShading(crop(page, PixelBox{busy.X1, busy.Y0, placed.X1, busy.Y1}))) {
    busy.X1 = placed.X1;
  }
  return busy;
}

// Placements clipped to the page and merged where they overlap.
std::vector<PixelBox> mergedBoxes(const BgrImage& page, const std::vector<PixelBox>& placements) {
  std::vector<PixelBox> boxes;
  for (PixelBox b : placements) {
    b.X0 = std::max(b.X0, 0);
    b.Y0 = std::max(b.Y0, 0);
    b.X1 = std::min(b.X1, page.Width);
    b.Y1 = std::min(b.Y1, page.Height);
    if (b.X0 < b.X1 && b.Y0 < b.Y1) {
      boxes.push_back(b);
    }
  }
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < boxes.size() && !merged; ++i) {
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        if (overlap(boxes[i], boxes[j])) {
          PixelBox& a = boxes[i];
          const PixelBox& b = boxes[j];
          a = PixelBox{std::min(a.X0, b.X0), std::min(a.Y0, b.Y0), std::max(a.X1, b.X1),
                       std::max(a.Y1, b.Y1)};
          boxes.erase(boxes.begin() + static_cast<ptrdiff_t>(j));
          merged = true;
          break;
        }
      }
    }
  }
  return boxes;
}

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void onJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

void onJpegMessage(j_common_ptr, int) {}

// Failures jump back to `failure`'s buffer; warnings are dropped.
jpeg_error_mgr* jumpOnError(JpegFailure* failure) {
  jpeg_std_error(&failure->manager);
  failure->manager.error_exit = onJpegError;
  failure->manager.emit_message = onJpegMessage;
  return &failure->manager;
}

// libjpeg reports failure by a long jump: the state it must see after one lives here, out of
// the jumping function's registers.
struct JpegOut {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

bool encodeInto(JpegOut* j, const BgrImage& image, int quality) {
  j->info.err = jumpOnError(&j->failure);
  if (setjmp(j->failure.jump) != 0) {
    return false;
  }
  jpeg_create_compress(&j->info);
  jpeg_mem_dest(&j->info, &j->buffer, &j->size);
  j->info.image_width = static_cast<JDIMENSION>(image.Width);
  j->info.image_height = static_cast<JDIMENSION>(image.Height);
  j->info.input_components = 3;
  j->info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&j->info);  // YCbCr, chroma halved across and down
  jpeg_set_quality(&j->info, quality, TRUE);
  j->info.optimize_coding = TRUE;  // a few per cent smaller for little time
  jpeg_start_compress(&j->info, TRUE);
  while (j->info.next_scanline < j->info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Data + static_cast<ptrdiff_t>(j->info.next_scanline) *
                                                         image.Stride);
    jpeg_write_scanlines(&j->info, &row, 1);
  }
  jpeg_finish_compress(&j->info);
  return true;
}

struct JpegIn {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
};

bool decodeInto(JpegIn* j, const std::vector<unsigned char>& jpeg, std::vector<unsigned char>* bgr,
                int* width, int* height) {
  j->info.err = jumpOnError(&j->failure);
  if (setjmp(j->failure.jump) != 0) {
    return false;
  }
  jpeg_create_decompress(&j->info);
  jpeg_mem_src(&j->info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&j->info, TRUE) != JPEG_HEADER_OK) {
    return false;
  }
  j->info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&j->info);
  *width = static_cast<int>(j->info.output_width);
  *height = static_cast<int>(j->info.output_height);
  size_t row_bytes = static_cast<size_t>(*width) * 3;
  bgr->resize(row_bytes * static_cast<size_t>(*height));
  while (j->info.output_scanline < j->info.output_height) {
    JSAMPROW row = bgr->data() + static_cast<size_t>(j->info.output_scanline) * row_bytes;
    jpeg_read_scanlines(&j->info, &row, 1);
  }
  jpeg_finish_decompress(&j->info);
  return true;
}

}  // namespace

bool EncodeJpeg(const BgrImage& image, int quality, std::vector<unsigned char>* out) {
  if (image.Data == nullptr || image.Width <= 0 || image.Height <= 0) {
    return false;
  }
  JpegOut j;
  bool ok = encodeInto(&j, image, quality);
  if (ok) {
    out->assign(j.buffer, j.buffer + j.size);
  }
  jpeg_destroy_compress(&j.info);
  std::free(j.buffer);
  return ok;
}

bool DecodeJpeg(const std::vector<unsigned char>& jpeg, std::vector<unsigned char>* bgr, int* width,
                int* height) {
  JpegIn j;
  bool ok = decodeInto(&j, jpeg, bgr, width, height);
  jpeg_destroy_decompress(&j.info);
  return ok;
}

double Ssim(const BgrImage& a, const BgrImage& b, int step) {
  if (a.Width != b.Width || a.Height != b.Height || a.Width < kWindow || a.Height < kWindow) {
    return 0;
  }
  constexpr double kN = kWindow * kWindow;
  constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
  constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
  step = std::max(step, 1);
  const size_t n = static_cast<size_t>(a.Width) * 3;
  // Per column and channel, the sums over the window's rows of x, y, x², y² and xy.
  std::vector<int64_t> sx(n), sy(n), sxx(n), syy(n), sxy(n);
  auto addRow = [&](int y, int64_t sign) {
    const unsigned char* pa = a.Data + static_cast<ptrdiff_t>(y) * a.Stride;
    const unsigned char* pb = b.Data + static_cast<ptrdiff_t>(y) * b.Stride;
    for (size_t i = 0; i < n; ++i) {
      int64_t x = pa[i];
      int64_t v = pb[i];
      sx[i] += sign * x;
      sy[i] += sign * v;
      sxx[i] += sign * x * x;
      syy[i] += sign * v * v;
      sxy[i] += sign * x * v;
    }
  };
  double sum = 0;
  int64_t windows = 0;
  for (int y = 0; y < a.Height; ++y) {
    addRow(y, 1);
    if (y >= kWindow) {
      addRow(y - kWindow, -1);
    }
    int top = y - kWindow + 1;
    if (top < 0 || top % step != 0) {
      continue;
    }
    for (size_t c = 0; c < 3; ++c) {
      for (int x0 = 0; x0 + kWindow <= a.Width; x0 += step) {
        int64_t wx = 0, wy = 0, wxx = 0, wyy = 0, wxy = 0;
        for (int k = 0; k < kWindow; ++k) {
          size_t i = static_cast<size_t>(x0 + k) * 3 + c;
          wx += sx[i];
          wy += sy[i];
          wxx += sxx[i];
          wyy += syy[i];
          wxy += sxy[i];
        }
        double mx = static_cast<double>(wx) / kN;
        double my = static_cast<double>(wy) / kN;
        // Sample (co)variances, as in the reference implementation.
        double vx = (static_cast<double>(wxx) - kN * mx * mx) / (kN - 1);
        double vy = (static_cast<double>(wyy) - kN * my * my) / (kN - 1);
        double cxy = (static_cast<double>(wxy) - kN * mx * my) / (kN - 1);
        sum +=
            ((2 * mx * my + kC1) * (2 * cxy + kC2)) / ((mx * mx + my * my + kC1) * (vx + vy + kC2));
        ++windows;
      }
    }
  }
  return windows > 0 ? sum / static_cast<double>(windows) : 0;
}

std::vector<Photo> CutPhotos(const BgrImage& page, const std::vector<PixelBox>& placements) {
  std::vector<Photo> photos;
  if (placements.empty() || page.Data == nullptr || page.Width <= 0 || page.Height <= 0) {
    return photos;
  }
  std::vector<uint64_t> seen(size_t{1} << 18);  // a bit for each 24-bit colour
  std::vector<PixelBox> boxes;
  int64_t photo_pixels = 0;
  for (const PixelBox& placed : mergedBoxes(page, placements)) {
    PixelBox b = busyPart(page, placed, &seen);
    if (b.X0 < b.X1) {
      b = withSmoothEdges(page, b, placed);
    }
    if (b.X1 - b.X0 < kMinPhotoSide || b.Y1 - b.Y0 < kMinPhotoSide || area(b) < kMinPhotoPixels) {
      continue;
    }
    int64_t wanted = std::max(kMinColors, area(b) / kPixelsPerColor);
    if (countColors(crop(page, b), wanted, &seen) < wanted) {
      continue;
    }
    boxes.push_back(b);
    photo_pixels += area(b);
  }
  if (boxes.empty()) {
    return photos;
  }
  // The page's SSIM is about the mean of its parts' weighted by area: the photographs together
  // may lose what keeps the page at kMinPageSsim.
  double page_pixels = static_cast<double>(page.Width) * page.Height;
  double needed = std::max(kMinPhotoSsim, 1 - (1 - kMinPageSsim) * kPhotoShareOfLoss * page_pixels /
                                                  static_cast<double>(photo_pixels));
  std::vector<unsigned char> decoded;
  for (const PixelBox& b : boxes) {
    BgrImage original = crop(page, b);
    for (int quality : kQualities) {
      Photo photo;
      photo.Box = b;
      photo.Quality = quality;
      int w = 0, h = 0;
      if (!EncodeJpeg(original, quality, &photo.Jpeg) ||
          !DecodeJpeg(photo.Jpeg, &decoded, &w, &h)) {
        break;
      }
      photo.Ssim = Ssim(original, BgrImage{decoded.data(), w, h, w * 3}, kCheckStep);
      if (photo.Ssim >= needed) {
        photos.push_back(std::move(photo));
        break;
      }
    }
  }
  return photos;
}

void WidenToImages(const BgrImage& page, const std::vector<PixelBox>& placements,
                   std::vector<Photo>* photos) {
  for (Photo& photo : *photos) {
    PixelBox b = photo.Box;
    for (const PixelBox& p : placements) {
      PixelBox in{std::max(p.X0, 0), std::max(p.Y0, 0), std::min(p.X1, page.Width),
                  std::min(p.Y1, page.Height)};
      if (in.X0 >= photo.Box.X0 - kMaxWiden && in.Y0 >= photo.Box.Y0 - kMaxWiden &&
          in.X1 <= photo.Box.X1 + kMaxWiden && in.Y1 <= photo.Box.Y1 + kMaxWiden && in.X0 < in.X1 &&
          in.Y0 < in.Y1) {
        b = PixelBox{std::min(b.X0, in.X0), std::min(b.Y0, in.Y0), std::max(b.X1, in.X1),
                     std::max(b.Y1, in.Y1)};
      }
    }
    std::vector<unsigned char> jpeg;
    if (b != photo.Box && EncodeJpeg(crop(page, b), photo.Quality, &jpeg)) {
      photo.Box = b;
      photo.Jpeg = std::move(jpeg);
    }
  }
}

void CoverPhotos(unsigned char* data, int stride, const std::vector<Photo>& photos) {
  for (const Photo& photo : photos) {
    PixelBox inner{photo.Box.X0 + kPhotoSeam, photo.Box.Y0 + kPhotoSeam, photo.Box.X1 - kPhotoSeam,
                   photo.Box.Y1 - kPhotoSeam};
    if (inner.X0 >= inner.X1 || inner.Y0 >= inner.Y1) {
      continue;
    }
    uint64_t sum[3] = {};
    for (int y = inner.Y0; y < inner.Y1; ++y) {
      const unsigned char* p = data + static_cast<ptrdiff_t>(y) * stride + inner.X0 * 3;
      for (int x = inner.X0; x < inner.X1; ++x, p += 3) {
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
      }
    }
    auto n = static_cast<uint64_t>(area(inner));
    unsigned char mean[3] = {static_cast<unsigned char>(sum[0] / n),
                             static_cast<unsigned char>(sum[1] / n),
                             static_cast<unsigned char>(sum[2] / n)};
    for (int y = inner.Y0; y < inner.Y1; ++y) {
      unsigned char* p = data + static_cast<ptrdiff_t>(y) * stride + inner.X0 * 3;
      for (int x = inner.X0; x < inner.X1; ++x, p += 3) {
        p[0] = mean[0];
        p[1] = mean[1];
        p[2] = mean[2];
      }
    }
  }
}

}  // namespace render

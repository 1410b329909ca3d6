// Structural similarity of two RGB images and PNG decoding, for the page-image benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <png.h>

namespace bench {

/// 8-bit RGB pixels, rows packed (3 * width bytes each).
struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

/// Decodes any PNG (palette, grey, RGB, with or without alpha over black) into RGB. False when
/// the file cannot be read.
inline bool ReadPng(const std::string& path, Rgb* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

/// Mean SSIM (Wang et al. 2004) over every 7x7 window that fits in both images, with uniform
/// weights, K1 = 0.01, K2 = 0.03 and a range of 255, computed per channel and averaged over R, G
/// and B. Windows are summed through integral images, so the cost is linear in the pixels.
/// Images of different sizes compare as 0.
inline double Ssim(const Rgb& a, const Rgb& b) {
  if (a.width != b.width || a.height != b.height || a.width < 7 || a.height < 7) {
    return 0;
  }
  constexpr int kWin = 7;
  constexpr double kN = kWin * kWin;
  constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
  constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
  const int w = a.width;
  const int h = a.height;
  const size_t stride = static_cast<size_t>(w) + 1;
  // Integral images of x, y, x*x, y*y and x*y, one row ahead of the pixels.
  std::vector<double> sx(stride * (static_cast<size_t>(h) + 1));
  std::vector<double> sy(sx.size()), sxx(sx.size()), syy(sx.size()), sxy(sx.size());
  double total = 0;
  for (int channel = 0; channel < 3; ++channel) {
    for (int y = 0; y < h; ++y) {
      double rx = 0, ry = 0, rxx = 0, ryy = 0, rxy = 0;
      size_t row = (static_cast<size_t>(y) + 1) * stride;
      size_t up = static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3 +
                   static_cast<size_t>(channel);
        double px = a.pixels[i];
        double py = b.pixels[i];
        rx += px;
        ry += py;
        rxx += px * px;
        ryy += py * py;
        rxy += px * py;
        size_t k = static_cast<size_t>(x) + 1;
        sx[row + k] = sx[up + k] + rx;
        sy[row + k] = sy[up + k] + ry;
        sxx[row + k] = sxx[up + k] + rxx;
        syy[row + k] = syy[up + k] + ryy;
        sxy[row + k] = sxy[up + k] + rxy;
      }
    }
    auto box = [&](const std::vector<double>& s, size_t x0, size_t y0) {
      size_t x1 = x0 + kWin;
      size_t y1 = y0 + kWin;
      return s[y1 * stride + x1] - s[y0 * stride + x1] - s[y1 * stride + x0] + s[y0 * stride + x0];
    };
    double sum = 0;
    for (size_t y = 0; y + kWin <= static_cast<size_t>(h); ++y) {
      for (size_t x = 0; x + kWin <= static_cast<size_t>(w); ++x) {
        double mx = box(sx, x, y) / kN;
        double my = box(sy, x, y) / kN;
        // Sample (co)variances, as in the reference implementation.
        double vx = (box(sxx, x, y) - kN * mx * mx) / (kN - 1);
        double vy = (box(syy, x, y) - kN * my * my) / (kN - 1);
        double cxy = (box(sxy, x, y) - kN * mx * my) / (kN - 1);
        sum +=
            ((2 * mx * my + kC1) * (2 * cxy + kC2)) / ((mx * mx + my * my + kC1) * (vx + vy + kC2));
      }
    }
    total += sum / (static_cast<double>(w - kWin + 1) * static_cast<double>(h - kWin + 1));
  }
  return total / 3;
}

}  // namespace bench

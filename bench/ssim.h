// PNG decoding for the page-image benchmark; the SSIM itself is render::Ssim, the one the
// converter checks its photographs with.
#pragma once

#include <string>
#include <vector>

#include <png.h>

namespace bench {

/// 8-bit BGR pixels, rows packed (3 * width bytes each).
struct Bgr {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

/// Decodes any PNG (palette, grey, RGB, with or without alpha over black) into BGR. False when
/// the file cannot be read.
inline bool ReadPng(const std::string& path, Bgr* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return false;
  }
  image.format = PNG_FORMAT_BGR;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace bench

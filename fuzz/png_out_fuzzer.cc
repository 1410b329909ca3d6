// Fuzz target: writes an arbitrary small raster as a page image. The file must decode to the
// raster's size; a palette of the image's own colours must give it back exactly, and a
// near-lossless form must keep every sample within its bound.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <png.h>

#include "render/png_out.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const int width = data[0] % 96 + 1;
  const int height = data[1] % 96 + 1;
  data += 2;
  size -= 2;
  // The input repeats to fill the raster, as a page repeats its patterns.
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = data[i % size];
  }
  static const std::string path = "/tmp/png_out_fuzzer." + std::to_string(getpid()) + ".png";
  render::PngChoice choice;
  if (render::WritePng(path, render::BgrImage{pixels.data(), width, height, width * 3}, &choice)) {
    std::abort();
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::abort();
  }
  if (image.width != static_cast<png_uint_32>(width) ||
      image.height != static_cast<png_uint_32>(height)) {
    std::abort();
  }
  image.format = PNG_FORMAT_BGR;
  std::vector<unsigned char> decoded(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr) ||
      decoded.size() != pixels.size()) {
    std::abort();
  }
  std::remove(path.c_str());
  if (choice.Exact || !choice.Palette) {
    int bound = choice.Exact ? 0 : choice.MaxError;
    for (size_t i = 0; i < pixels.size(); ++i) {
      if (std::abs(int{decoded[i]} - int{pixels[i]}) > bound) {
        std::abort();
      }
    }
  }
  return 0;
}

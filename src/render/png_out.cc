#include "render/png_out.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

namespace render {
namespace {

// zlib's default level with the row filter chosen per row between None and Up: on text pages
// None compresses best, on pictures Up; trying all five filters, as libpng does by default,
// costs about twice the time for a few percent.
constexpr int kCompressionLevel = 6;
constexpr int kRowFilters = PNG_FILTER_NONE | PNG_FILTER_UP;

struct PngFailure {
  char message[256];
};

void onPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Only trivially destructible locals live in this frame, so the longjmp out of libpng's
// error handler skips no destructor.
bool encode(FILE* file, const BgrImage& image, PngFailure* failure) {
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
  png_init_io(png, file);
  png_set_compression_level(png, kCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kRowFilters);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width),
               static_cast<png_uint_32>(image.Height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int y = 0; y < image.Height; ++y) {
    png_write_row(png, image.Data + static_cast<ptrdiff_t>(y) * image.Stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Error WritePng(const std::string& path, const BgrImage& image) {
  if (image.Data == nullptr || image.Width <= 0 || image.Height <= 0 ||
      image.Stride < image.Width * 3) {
    return Error(fmt::format("cannot write {}: empty image", path));
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return Error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
  }
  PngFailure failure{};
  bool encoded = encode(file, image, &failure);
  // A write error (such as a full disk) may only show when the buffer is flushed.
  int write_errno = std::ferror(file) ? errno : 0;
  bool closed = std::fclose(file) == 0;
  if (!closed && write_errno == 0) {
    write_errno = errno;
  }
  if (write_errno != 0 || (encoded && !closed)) {
    return Error(
        fmt::format("cannot write {}: {}", path, std::strerror(write_errno ? write_errno : EIO)));
  }
  if (!encoded) {
    return Error(fmt::format("cannot write {}: {}", path, failure.message));
  }
  return Error();
}

}  // namespace render

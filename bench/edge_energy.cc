// edge_energy: how steep the edges of a picture are, beside a reference of the same place drawn
// sharp: the mean squared difference of neighbouring grey pixels (across and down) of each, and
// their ratio. A blurred letter spreads its edge over more pixels and scores lower; a picture
// as sharp as the reference scores about 1.
//
// usage: edge_energy picture.png reference.png     (the common top-left part is compared)
#include <algorithm>
#include <cstdio>

#include "ssim.h"

namespace {

double energy(const bench::Bgr& image, int width, int height) {
  auto grey = [&](int x, int y) {
    const unsigned char* p =
        &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                       static_cast<size_t>(x)) *
                      3];
    return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
  };
  double sum = 0;
  for (int y = 0; y + 1 < height; ++y) {
    for (int x = 0; x + 1 < width; ++x) {
      double g = grey(x, y);
      double dx = grey(x + 1, y) - g;
      double dy = grey(x, y + 1) - g;
      sum += dx * dx + dy * dy;
    }
  }
  return sum / std::max(1.0, static_cast<double>(width - 1) * (height - 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: edge_energy picture.png reference.png\n");
    return 2;
  }
  bench::Bgr a, b;
  if (!bench::ReadPng(argv[1], &a) || !bench::ReadPng(argv[2], &b)) {
    std::fprintf(stderr, "edge_energy: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  int width = std::min(a.width, b.width);
  int height = std::min(a.height, b.height);
  double ea = energy(a, width, height);
  double eb = energy(b, width, height);
  std::printf("%.1f %.1f %.3f\n", ea, eb, eb > 0 ? ea / eb : 0);
  return 0;
}

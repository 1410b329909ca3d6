// edge_energy: how steep the edges of a picture are, beside a reference of the same place drawn
// sharp. Two measures, each of the picture, of the reference and their ratio:
// - energy: the mean squared difference of neighbouring grey pixels (across and down). A
//   blurred letter spreads its edge over more pixels and scores lower; but a staircase drawn
//   for a slope (a bitmap enlarged without smoothing) adds edges and scores higher too.
// - steepness: the squared gradient over the gradient, summed over the picture: the gradient
//   a pixel of edge has, on average, weighted by itself. It does not grow with the length of
//   the edges, only with how few pixels an edge is spread over.
// A picture as sharp as the reference scores about 1 by both.
//
// usage: edge_energy picture.png reference.png     (the common top-left part is compared)
//   prints: energy of each, their ratio, steepness of each, their ratio
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ssim.h"

namespace {

struct Edges {
  double energy = 0;
  double steepness = 0;
};

Edges edges(const bench::Bgr& image, int width, int height) {
  auto grey = [&](int x, int y) {
    const unsigned char* p =
        &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                       static_cast<size_t>(x)) *
                      3];
    return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
  };
  double squares = 0;
  double magnitudes = 0;
  for (int y = 0; y + 1 < height; ++y) {
    for (int x = 0; x + 1 < width; ++x) {
      double g = grey(x, y);
      double dx = grey(x + 1, y) - g;
      double dy = grey(x, y + 1) - g;
      squares += dx * dx + dy * dy;
      magnitudes += std::sqrt(dx * dx + dy * dy);
    }
  }
  Edges e;
  e.energy = squares / std::max(1.0, static_cast<double>(width - 1) * (height - 1));
  e.steepness = magnitudes > 0 ? squares / magnitudes : 0;
  return e;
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
  Edges ea = edges(a, width, height);
  Edges eb = edges(b, width, height);
  std::printf("%.1f %.1f %.3f %.2f %.2f %.3f\n", ea.energy, eb.energy,
              eb.energy > 0 ? ea.energy / eb.energy : 0, ea.steepness, eb.steepness,
              eb.steepness > 0 ? ea.steepness / eb.steepness : 0);
  return 0;
}

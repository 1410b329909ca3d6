// page_ssim: how close the page images of a converted book are to the full-colour pages. Every
// page of the PDF is drawn again as qeb35-render draws it before encoding (24-bit, at the given
// resolution) and compared with the book's image bg<hex>.png by SSIM; prints the minimum, the
// mean and the worst pages.
//
// usage: page_ssim book.pdf export/images [dpi]     (dpi 200 by default)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "render/render.h"
#include "ssim.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: page_ssim book.pdf export/images [dpi]\n");
    return 2;
  }
  double dpi = argc > 3 ? std::atof(argv[3]) : 200;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(argv[1]));
  if (!doc || doc->is_locked()) {
    std::fprintf(stderr, "page_ssim: cannot open %s\n", argv[1]);
    return 1;
  }
  poppler::page_renderer renderer;
  render::SetUpRenderer(&renderer);
  std::vector<std::pair<double, int>> scores;
  for (int n = 1; n <= doc->pages(); ++n) {
    std::unique_ptr<poppler::page> page(doc->create_page(n - 1));
    poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    bench::Rgb reference;
    reference.width = image.width();
    reference.height = image.height();
    reference.pixels.resize(static_cast<size_t>(reference.width) *
                            static_cast<size_t>(reference.height) * 3);
    for (int y = 0; y < reference.height; ++y) {
      const char* row = image.const_data() + static_cast<ptrdiff_t>(y) * image.bytes_per_row();
      for (int x = 0; x < reference.width; ++x) {
        size_t at = (static_cast<size_t>(y) * static_cast<size_t>(reference.width) +
                     static_cast<size_t>(x)) *
                    3;
        // BGR in, RGB out
        reference.pixels[at] = static_cast<unsigned char>(row[x * 3 + 2]);
        reference.pixels[at + 1] = static_cast<unsigned char>(row[x * 3 + 1]);
        reference.pixels[at + 2] = static_cast<unsigned char>(row[x * 3]);
      }
    }
    std::string path = fmt::format("{}/bg{:x}.png", argv[2], n);
    bench::Rgb book;
    if (!bench::ReadPng(path, &book)) {
      std::fprintf(stderr, "page_ssim: cannot read %s\n", path.c_str());
      return 1;
    }
    scores.emplace_back(bench::Ssim(reference, book), n);
  }
  if (scores.empty()) {
    std::fprintf(stderr, "page_ssim: no pages\n");
    return 1;
  }
  double sum = 0;
  for (const auto& s : scores) {
    sum += s.first;
  }
  std::sort(scores.begin(), scores.end());
  std::string worst;
  for (size_t i = 0; i < scores.size() && i < 3; ++i) {
    worst += fmt::format(" p{} {:.5f}", scores[i].second, scores[i].first);
  }
  fmt::print("SSIM against the full-colour render ({} pages): min {:.5f}  mean {:.5f}  worst:{}\n",
             scores.size(), scores.front().first, sum / static_cast<double>(scores.size()), worst);
  return 0;
}

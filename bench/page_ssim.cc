// page_ssim: how close the page images of a converted book are to the full-colour pages. Every
// page of the PDF is drawn again as qeb35-render draws it before encoding (24-bit, at the given
// resolution) and compared by SSIM with what the book shows: the background bg<hex>.png with the
// photographs that its page document places over it (JPEG files) pasted in. Prints the minimum,
// the mean and the worst pages, and the same for the photographs on their own.
//
// usage: page_ssim book.pdf export/images [dpi]     (dpi 200 by default; the page documents
//        are read from the images folder's sibling "pages")
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "render/photos.h"
#include "render/render.h"
#include "ssim.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page.h>

namespace {

struct Placed {
  std::string file;
  int x = 0, y = 0;
};

// The photographs a page document places over its background, at pixels of `dpi`.
std::vector<Placed> placedPhotos(const std::string& page_path, double dpi) {
  std::ifstream in(page_path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  static const std::regex kImg(
      R"re(<img class="bi" alt="" src="\.\./images/([^"]+\.jpg)" style="left:([-0-9.]+)px;top:([-0-9.]+)px)re");
  std::vector<Placed> out;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kImg); it != std::sregex_iterator();
       ++it) {
    out.push_back(Placed{(*it)[1].str(),
                         static_cast<int>(std::lround(std::stod((*it)[2].str()) * dpi / 72)),
                         static_cast<int>(std::lround(std::stod((*it)[3].str()) * dpi / 72))});
  }
  return out;
}

bool readFile(const std::string& path, std::vector<unsigned char>* out) {
  std::ifstream in(path, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

render::BgrImage view(const bench::Bgr& b) {
  return render::BgrImage{b.pixels.data(), b.width, b.height, b.width * 3};
}

void printScores(const char* what, std::vector<std::pair<double, std::string>> scores) {
  if (scores.empty()) {
    return;
  }
  double sum = 0;
  for (const auto& s : scores) {
    sum += s.first;
  }
  std::sort(scores.begin(), scores.end());
  std::string worst;
  for (size_t i = 0; i < scores.size() && i < 3; ++i) {
    worst += fmt::format(" {} {:.5f}", scores[i].second, scores[i].first);
  }
  fmt::print("SSIM of {} against the full-colour render ({}): min {:.5f}  mean {:.5f}  worst:{}\n",
             what, scores.size(), scores.front().first, sum / static_cast<double>(scores.size()),
             worst);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: page_ssim book.pdf export/images [dpi]\n");
    return 2;
  }
  double dpi = argc > 3 ? std::atof(argv[3]) : 200;
  std::string images = argv[2];
  std::string pages = images + "/../pages";
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(argv[1]));
  if (!doc || doc->is_locked()) {
    std::fprintf(stderr, "page_ssim: cannot open %s\n", argv[1]);
    return 1;
  }
  poppler::page_renderer renderer;
  render::SetUpRenderer(&renderer);
  std::vector<std::pair<double, std::string>> page_scores;
  std::vector<std::pair<double, std::string>> photo_scores;
  for (int n = 1; n <= doc->pages(); ++n) {
    std::unique_ptr<poppler::page> page(doc->create_page(n - 1));
    poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    render::BgrImage reference{reinterpret_cast<const unsigned char*>(image.const_data()),
                               image.width(), image.height(), image.bytes_per_row()};
    std::string path = fmt::format("{}/bg{:x}.png", images, n);
    bench::Bgr book;
    if (!bench::ReadPng(path, &book)) {
      std::fprintf(stderr, "page_ssim: cannot read %s\n", path.c_str());
      return 1;
    }
    for (const Placed& p : placedPhotos(fmt::format("{}/page{}.xhtml", pages, n), dpi)) {
      std::vector<unsigned char> jpeg, bgr;
      int w = 0, h = 0;
      if (!readFile(images + "/" + p.file, &jpeg) || !render::DecodeJpeg(jpeg, &bgr, &w, &h)) {
        std::fprintf(stderr, "page_ssim: cannot read %s\n", p.file.c_str());
        return 1;
      }
      if (p.x < 0 || p.y < 0 || p.x + w > book.width || p.y + h > book.height) {
        std::fprintf(stderr, "page_ssim: %s lies outside its page\n", p.file.c_str());
        return 1;
      }
      for (int y = 0; y < h; ++y) {
        std::copy_n(
            bgr.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3,
            static_cast<size_t>(w) * 3,
            book.pixels.data() + (static_cast<size_t>(p.y + y) * static_cast<size_t>(book.width) +
                                  static_cast<size_t>(p.x)) *
                                     3);
      }
      render::BgrImage part{
          reference.Data + static_cast<ptrdiff_t>(p.y) * reference.Stride + p.x * 3, w, h,
          reference.Stride};
      photo_scores.emplace_back(render::Ssim(part, render::BgrImage{bgr.data(), w, h, w * 3}),
                                p.file);
    }
    page_scores.emplace_back(render::Ssim(reference, view(book)), fmt::format("p{}", n));
  }
  if (page_scores.empty()) {
    std::fprintf(stderr, "page_ssim: no pages\n");
    return 1;
  }
  printScores("the pages", page_scores);
  printScores("the photographs alone", photo_scores);
  return 0;
}

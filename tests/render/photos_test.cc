// Tests of the photographs cut out of page rasters: which placements become JPEG pictures, where
// they lie on the page (crop box and rotation), and that the page still looks the same.
#include "render/photos.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include "render/render.h"
#include "render/sharp.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page.h>

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileOrEmpty;
using testing_support::WriteFileOrDie;

constexpr int kWidth = 600;
constexpr int kHeight = 500;

// Where pixel (x, y) starts in BGR rows `width` pixels wide.
size_t offset(int x, int y, int width) {
  return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
}

// A photograph's pixel: smooth shading, a soft texture and a little sensor noise.
void photoPixel(std::minstd_rand& random, int x, int y, unsigned char* p) {
  std::uniform_int_distribution<int> noise(0, 1);
  int texture = static_cast<int>(20 * std::sin(x / 9.0) * std::cos(y / 7.0));
  p[0] = static_cast<unsigned char>(40 + x / 4 + texture + noise(random));
  p[1] = static_cast<unsigned char>(60 + y / 4 + texture + noise(random));
  p[2] = static_cast<unsigned char>(80 + (x + y) / 8 + noise(random));
}

struct Paint {
  PixelBox box;
  enum Kind { kPhoto, kSky, kScreenshot, kText } kind;
};

// A white page with the given areas painted: a photograph, a smooth sky, a picture of eight
// flat colours in bars (a screenshot), or black text-like strokes.
std::vector<unsigned char> paintPage(const std::vector<Paint>& areas) {
  std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 3, 255);
  std::minstd_rand random(5);
  for (const Paint& a : areas) {
    for (int y = a.box.Y0; y < a.box.Y1; ++y) {
      for (int x = a.box.X0; x < a.box.X1; ++x) {
        unsigned char* p = &pixels[offset(x, y, kWidth)];
        if (a.kind == Paint::kPhoto) {
          photoPixel(random, x, y, p);
        } else if (a.kind == Paint::kSky) {
          // A gradient of a few colours to each 16-pixel block, like a clear sky.
          p[0] = static_cast<unsigned char>(200 + y / 8);
          p[1] = static_cast<unsigned char>(150 + y / 8);
          p[2] = static_cast<unsigned char>(100 + y / 8);
        } else if (a.kind == Paint::kScreenshot) {
          int c = (x / 12) % 8;
          p[0] = static_cast<unsigned char>(c * 30);
          p[1] = static_cast<unsigned char>(255 - c * 20);
          p[2] = static_cast<unsigned char>(100 + c * 15);
        } else if (x % 9 < 3 && y % 14 < 10) {
          p[0] = p[1] = p[2] = static_cast<unsigned char>(x % 9 * 60);
        }
      }
    }
  }
  return pixels;
}

bool sameBox(const PixelBox& a, const PixelBox& b) {
  return a.X0 == b.X0 && a.Y0 == b.Y0 && a.X1 == b.X1 && a.Y1 == b.Y1;
}

std::string show(const PixelBox& b) {
  return fmt::format("[{},{} {},{}]", b.X0, b.Y0, b.X1, b.Y1);
}

TEST(CutPhotos, PlacementsThatHoldPhotographs) {
  const PixelBox photo{96, 64, 416, 304};
  struct Case {
    const char* name;
    std::vector<Paint> page;
    std::vector<PixelBox> placements;
    std::vector<PixelBox> want;
  };
  const Case cases[] = {
      {"a photograph", {{photo, Paint::kPhoto}}, {photo}, {photo}},
      {"placed beyond the page: clipped",
       {{{0, 52, 320, kHeight}, Paint::kPhoto}},
       {{-200, 52, 320, 900}},
       {{0, 52, 320, kHeight}}},
      {"two overlapping placements: one picture",
       {{{96, 64, 300, 304}, Paint::kPhoto}, {{250, 64, 416, 304}, Paint::kPhoto}},
       {{96, 64, 300, 304}, {250, 64, 416, 304}},
       {photo}},
      // A figure trimmed by a clip: the placement reaches over the text beside it.
      {"clipped to a part of its placement: the text beside stays out",
       {{photo, Paint::kPhoto},
        {{16, 16, 96, 480}, Paint::kText},
        {{416, 16, 592, 480}, Paint::kText}},
       {{16, 16, 592, 480}},
       {photo}},
      // The sky is not busy, yet would take a palette of many colours in the background.
      {"a smooth sky above the photograph: taken in",
       {{{96, 16, 416, 64}, Paint::kSky}, {photo, Paint::kPhoto}},
       {{96, 16, 416, 304}},
       {{96, 16, 416, 304}}},
      {"text beside the photograph within its placement: left out",
       {{{96, 16, 416, 64}, Paint::kText}, {photo, Paint::kPhoto}},
       {{96, 16, 416, 304}},
       {photo}},
      {"a screenshot of few colours", {{photo, Paint::kScreenshot}}, {photo}, {}},
      {"a small picture", {{{96, 64, 136, 104}, Paint::kPhoto}}, {{96, 64, 136, 104}}, {}},
      {"text under an image's placement", {{photo, Paint::kText}}, {photo}, {}},
      {"no placements", {{photo, Paint::kPhoto}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> pixels = paintPage(c.page);
    BgrImage page{pixels.data(), kWidth, kHeight, kWidth * 3};
    std::vector<Photo> photos = CutPhotos(page, c.placements);
    ASSERT_EQ(photos.size(), c.want.size());
    for (size_t i = 0; i < photos.size(); ++i) {
      EXPECT_TRUE(sameBox(photos[i].Box, c.want[i])) << show(photos[i].Box);
      // The file is a JPEG of the box, close to the page's pixels.
      std::vector<unsigned char> decoded;
      int w = 0, h = 0;
      ASSERT_TRUE(DecodeJpeg(photos[i].Jpeg, &decoded, &w, &h));
      EXPECT_EQ(w, c.want[i].X1 - c.want[i].X0);
      EXPECT_EQ(h, c.want[i].Y1 - c.want[i].Y0);
      BgrImage part{pixels.data() + offset(c.want[i].X0, c.want[i].Y0, kWidth), w, h, kWidth * 3};
      double ssim = Ssim(part, BgrImage{decoded.data(), w, h, w * 3});
      EXPECT_GE(ssim, kMinPhotoSsim);
      EXPECT_NEAR(ssim, photos[i].Ssim, 0.002);
    }
  }
}

TEST(CoverPhotos, BoxTakesItsMeanColourButForItsBorder) {
  const PixelBox box{100, 100, 300, 260};
  std::vector<unsigned char> pixels = paintPage({{box, Paint::kPhoto}});
  std::vector<unsigned char> before = pixels;
  Photo photo;
  photo.Box = box;
  CoverPhotos(pixels.data(), kWidth * 3, {photo});
  auto at = [&](const std::vector<unsigned char>& p, int x, int y) {
    return &p[offset(x, y, kWidth)];
  };
  const unsigned char* fill = at(pixels, 150, 150);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      bool inside = x >= box.X0 + kPhotoSeam && x < box.X1 - kPhotoSeam &&
                    y >= box.Y0 + kPhotoSeam && y < box.Y1 - kPhotoSeam;
      ASSERT_TRUE(
          std::equal(at(pixels, x, y), at(pixels, x, y) + 3, inside ? fill : at(before, x, y)))
          << x << "," << y;
    }
  }
  // The mean of the photograph's shading, not white or black.
  EXPECT_GT(fill[0], 60);
  EXPECT_LT(fill[0], 160);
}

// Ink counts beside the images only: their boxes and seams are left out, paper is not ink.
TEST(HasInkBesideImages, LooksOutsideTheImages) {
  const int w = 40, h = 30;
  const std::vector<PixelBox> images = {PixelBox{10, 10, 30, 20}, PixelBox{-5, 25, 3, 40}};
  struct Case {
    const char* name;
    int x, y;  // the one grey pixel; -1: none
    bool ink;
  };
  const Case cases[] = {
      {"blank page", -1, -1, false},
      {"inside the photograph", 15, 15, false},
      {"on its seam", 30 + kPhotoSeam - 1, 15, false},
      {"just past the seam", 30 + kPhotoSeam, 15, true},
      {"in a corner", 0, 0, true},
      {"in an image reaching past the page", 1, 28, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> page(w * h * 3, 255);
    if (c.x >= 0) {
      page[offset(c.x, c.y, w)] = 128;
    }
    EXPECT_EQ(HasInkBesideImages(BgrImage{page.data(), w, h, w * 3}, images), c.ink);
  }
}

TEST(Jpeg, RoundTripAndDamage) {
  std::vector<unsigned char> pixels = paintPage({{{0, 0, kWidth, kHeight}, Paint::kPhoto}});
  std::vector<unsigned char> jpeg, decoded;
  ASSERT_TRUE(EncodeJpeg(BgrImage{pixels.data(), kWidth, kHeight, kWidth * 3}, 90, &jpeg));
  int w = 0, h = 0;
  ASSERT_TRUE(DecodeJpeg(jpeg, &decoded, &w, &h));
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  EXPECT_GT(Ssim(BgrImage{pixels.data(), kWidth, kHeight, kWidth * 3},
                 BgrImage{decoded.data(), w, h, w * 3}),
            0.95);
  jpeg.resize(jpeg.size() / 10);
  EXPECT_TRUE(!DecodeJpeg(jpeg, &decoded, &w, &h) || w == kWidth);  // cut short: no crash
  EXPECT_FALSE(DecodeJpeg({'n', 'o', 't'}, &decoded, &w, &h));
}

TEST(Ssim, SameImageIsOneAndNoiseLowersIt) {
  std::vector<unsigned char> a = paintPage({{{0, 0, kWidth, kHeight}, Paint::kPhoto}});
  std::vector<unsigned char> b = a;
  BgrImage ia{a.data(), kWidth, kHeight, kWidth * 3};
  BgrImage ib{b.data(), kWidth, kHeight, kWidth * 3};
  EXPECT_DOUBLE_EQ(Ssim(ia, ib), 1);
  std::minstd_rand random(3);
  for (unsigned char& v : b) {
    v = static_cast<unsigned char>(
        std::clamp(int{v} + static_cast<int>(random() % 41) - 20, 0, 255));
  }
  double full = Ssim(ia, ib);
  EXPECT_LT(full, 0.9);
  EXPECT_NEAR(Ssim(ia, ib, 2), full, 0.01);
  EXPECT_EQ(Ssim(ia, BgrImage{b.data(), kWidth - 1, kHeight, kWidth * 3}), 0);
}

// A PDF whose pages draw a 160 x 120 photograph at user-space box [100 200 250 300] over text
// (or alone), each page with its own crop box and rotation, and on some an icon of two colours
// at [300 400 320 420] beside it.
struct TestPage {
  const char* crop;
  int rotate;
  bool text = true;
  bool icon = false;  // a small image beside the photograph, in blend mode Multiply
};

std::string photoPdf(const std::vector<TestPage>& pages) {
  std::string data;
  std::minstd_rand random(9);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      unsigned char p[3];
      photoPixel(random, x * 2, y * 2, p);
      data.append(reinterpret_cast<const char*>(p), 3);
    }
  }
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    kids += fmt::format("{} 0 R ", 10 + 2 * i);
  }
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  pdf.Obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.Stream(4,
             "/Type /XObject /Subtype /Image /Width 160 /Height 120 /ColorSpace /DeviceRGB "
             "/BitsPerComponent 8",
             data);
  pdf.Stream(5,
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
             "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
             "FF000000FF000000FFFF0000>");
  pdf.Obj(6, "<< /Type /ExtGState /BM /Multiply >>");
  const std::string photo = "q 150 0 0 100 100 200 cm /Im1 Do Q";
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string content =
        (pages[i].text ? "BT /F1 14 Tf 60 380 Td (Photograph and text) Tj ET " : "") + photo +
        (pages[i].icon ? " q /GS1 gs 20 0 0 20 300 400 cm /Im2 Do Q" : "");
    int id = static_cast<int>(10 + 2 * i);
    pdf.Obj(id, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /CropBox {} "
                            "/Rotate {} /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 "
                            "R /Im2 5 0 R >> /ExtGState << /GS1 6 0 R >> >> /Contents {} 0 R >>",
                            pages[i].crop, pages[i].rotate, id + 1));
    pdf.Stream(id + 1, "", content);
  }
  return pdf.Build(" /Root 1 0 R ");
}

struct Placement {
  std::string file;
  double left, top, width, height;
};

std::vector<Placement> placements(const std::string& fragment) {
  static const std::regex kImg(
      R"re(<img class="bi" alt="" src="([^"]+)" style="left:([-0-9.]+)px;top:([-0-9.]+)px;width:([0-9.]+)px;height:([0-9.]+)px"/>)re");
  std::vector<Placement> out;
  for (auto it = std::sregex_iterator(fragment.begin(), fragment.end(), kImg);
       it != std::sregex_iterator(); ++it) {
    out.push_back(Placement{(*it)[1].str(), std::stod((*it)[2].str()), std::stod((*it)[3].str()),
                            std::stod((*it)[4].str()), std::stod((*it)[5].str())});
  }
  return out;
}

std::vector<unsigned char> readPng(const std::string& path, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<unsigned char> pixels;
  if (png_image_begin_read_from_file(&image, path.c_str())) {
    image.format = PNG_FORMAT_BGR;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
      pixels.clear();
    }
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

// The photograph is found where the page draws it, whatever the crop box; page 1, whose
// background becomes the book's cover, and a rotated page keep it in the background; and each
// page as the book shows it (background with the JPEG over it) stays close to the page drawn
// in full colour. A page whose only image is its photograph, cut out, is drawn as SVG for
// zooming, without the photograph (its picture lies over the SVG as over the background); a
// page that keeps its photograph in the background has it in its SVG too. One with an image
// drawn in a blend mode is drawn sharper as a raster instead, with the photograph's place
// covered as in the background.
TEST(RenderPhotos, PlacedWhereThePageDrawsThem) {
  testing_support::TempDir dir;
  struct Expected {
    TestPage page;
    double left, top, width, height;  // in points of the page as shown
    const char* sharp;                // the sharper form's name after "bg<number>", or ""
  };
  const char* kept = ".svg";  // with the photograph, kept in the background, in it
  // The image's user-space box is [100 200 250 300]; the media box [0 0 400 500]. The first and
  // the rotated page keep their photographs in the background.
  const Expected expected[] = {
      {{"[0 0 400 500]", 0}, 0, 0, 0, 0, kept},  // page 1: no picture
      {{"[0 0 400 500]", 0}, 100, 200, 150, 100, ".svg"},
      {{"[50 40 350 460]", 0}, 50, 160, 150, 100, ".svg"},
      {{"[50 40 350 460]", 90}, 0, 0, 0, 0, kept},
      // All photograph: kept whole in the background, as the smaller.
      {{"[100 200 250 300]", 0, false}, 0, 0, 0, 0, kept},
      {{"[0 0 400 500]", 0, true, true}, 100, 200, 150, 100, "-zoom.png"},
  };
  std::vector<TestPage> pages;
  for (const Expected& e : expected) {
    pages.push_back(e.page);
  }
  std::string pdf = dir.Sub("photo.pdf");
  WriteFileOrDie(pdf, photoPdf(pages));
  RenderOptions o;
  o.PdfPath = pdf;
  o.DestDir = dir.Sub("out");
  o.MainFile = "index.xhtml";
  o.Hdpi = o.Vdpi = 200;
  o.Debug = true;
  std::ostringstream progress;
  Error e = RenderDocument(o, progress);
  ASSERT_FALSE(e) << e.Message();

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf));
  ASSERT_TRUE(doc);
  poppler::page_renderer renderer;
  SetUpRenderer(&renderer);
  for (size_t i = 0; i < pages.size(); ++i) {
    const Expected& want = expected[i];
    int number = static_cast<int>(i + 1);
    SCOPED_TRACE(number);
    std::string fragment = ReadFileOrEmpty(fs::path(o.DestDir) / fmt::format("{:03}.page", number));
    std::vector<Placement> placed = placements(fragment);
    for (const char* form : {".svg", "-zoom.png"}) {
      std::string name = fmt::format("bg{:x}{}", number, form);
      bool want_form = std::string_view(want.sharp) == form;
      EXPECT_EQ(fragment.find(fmt::format("data-sharp=\"{}\"", name)) != std::string::npos,
                want_form)
          << name;
      EXPECT_EQ(fs::exists(fs::path(o.DestDir) / name), want_form) << name << progress.str();
    }
    std::string sharp_name = fmt::format("bg{:x}{}", number, want.sharp);
    if (want.width == 0) {
      // The photograph, drawn at its own size, as the PDF holds it.
      EXPECT_NE(ReadFileOrEmpty(fs::path(o.DestDir) / sharp_name)
                    .find("width=\"160\" height=\"120\" xlink:href=\"data:image/png;base64,"),
                std::string::npos);
      EXPECT_TRUE(placed.empty());
      EXPECT_FALSE(fs::exists(fs::path(o.DestDir) / fmt::format("bg{:x}-1.jpg", number)));
      continue;
    }
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].file, fmt::format("bg{:x}-1.jpg", number));
    EXPECT_NEAR(placed[0].left, want.left, 1);
    EXPECT_NEAR(placed[0].top, want.top, 1);
    EXPECT_NEAR(placed[0].width, want.width, 1.5);
    EXPECT_NEAR(placed[0].height, want.height, 1.5);

    // The page as the book shows it.
    int w = 0, h = 0;
    std::vector<unsigned char> shown =
        readPng(fs::path(o.DestDir) / fmt::format("bg{:x}.png", number), &w, &h);
    ASSERT_FALSE(shown.empty());
    std::string file = ReadFileOrEmpty(fs::path(o.DestDir) / placed[0].file);
    std::vector<unsigned char> jpeg(file.begin(), file.end()), photo;
    int pw = 0, ph = 0;
    ASSERT_TRUE(DecodeJpeg(jpeg, &photo, &pw, &ph));
    int x0 = static_cast<int>(std::lround(placed[0].left * 200 / 72));
    int y0 = static_cast<int>(std::lround(placed[0].top * 200 / 72));
    ASSERT_LE(x0 + pw, w);
    ASSERT_LE(y0 + ph, h);
    for (int y = 0; y < ph; ++y) {
      std::copy_n(&photo[offset(0, y, pw)], pw * 3, &shown[offset(x0, y0 + y, w)]);
    }
    std::unique_ptr<poppler::page> page(doc->create_page(number - 1));
    poppler::image full = renderer.render_page(page.get(), 200, 200);
    ASSERT_EQ(full.width(), w);
    ASSERT_EQ(full.height(), h);
    EXPECT_GE(Ssim(BgrImage{reinterpret_cast<const unsigned char*>(full.const_data()), w, h,
                            full.bytes_per_row()},
                   BgrImage{shown.data(), w, h, w * 3}),
              kMinPageSsim);
    if (std::string_view(want.sharp) == ".svg") {
      // The text, without a copy of the photograph.
      std::string svg = ReadFileOrEmpty(fs::path(o.DestDir) / sharp_name);
      EXPECT_EQ(svg.find("<image"), std::string::npos);
      EXPECT_LT(svg.size(), file.size());
      EXPECT_NE(svg.find("<use"), std::string::npos) << "no text";
      continue;
    }
    if (std::string_view(want.sharp).empty()) {
      continue;
    }
    // The sharper raster: 400 dpi, the photograph's place flat as in the background (its
    // middle the same colour in both), the text drawn.
    int sw = 0, sh = 0;
    std::vector<unsigned char> sharp = readPng(fs::path(o.DestDir) / sharp_name, &sw, &sh);
    ASSERT_FALSE(sharp.empty());
    EXPECT_NEAR(sw, w * kSharpScale, 1);
    EXPECT_NEAR(sh, h * kSharpScale, 1);
    std::vector<unsigned char> bg =
        readPng(fs::path(o.DestDir) / fmt::format("bg{:x}.png", number), &w, &h);
    int mx = x0 + pw / 2, my = y0 + ph / 2;
    const unsigned char* in_bg = &bg[offset(mx, my, w)];
    const unsigned char* in_sharp =
        &sharp[offset(static_cast<int>(mx * kSharpScale), static_cast<int>(my * kSharpScale), sw)];
    EXPECT_TRUE(std::equal(in_bg, in_bg + 3, in_sharp));
    EXPECT_NE(std::count_if(sharp.begin(), sharp.end(), [](unsigned char v) { return v < 64; }), 0)
        << "no text";
  }
}

}  // namespace
}  // namespace render

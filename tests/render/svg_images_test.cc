// Tests of leaving out of a page's SVG the images that the JPEG pictures over the page show.
#include "render/svg_images.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "render/vector.h"

namespace render {
namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// A page of 200 x 300 pt, drawn in `units` per point, whose definitions and drawing are given.
std::string page(double units, const std::string& defs, const std::string& body) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "width=\"200pt\" height=\"300pt\" viewBox=\"0 0 {} {}\" version=\"1.1\">\n<defs>\n{}"
      "</defs>\n<g id=\"surface1\">\n<path style=\"stroke:none;\" d=\"M 1 1 L 5 5 Z\"/>\n{}"
      "</g>\n</svg>\n",
      200 * units, 300 * units, defs, body);
}

// An image of 100 x 80 pixels, as cairo defines one.
std::string image(const std::string& id) {
  return fmt::format(
      "<image id=\"{}\" width=\"100\" height=\"80\" xlink:href=\"data:image/png;base64,AAAA\"/>\n",
      id);
}

TEST(DropCoveredImages, LeavesOutWhatThePicturesShow) {
  // The photograph's picture over the page: [10 20 60 60] in points.
  const std::vector<PointBox> cover = {{10, 20, 60, 60}};
  // Drawn as cairo prints: the image used at a matrix putting it at [10 20 60 60].
  const std::string used =
      "<use xlink:href=\"#image5\" transform=\"matrix(0.5,0,0,0.5,10,20)\"/>\n";
  // Drawn as cairo shows: a rectangle filled with a pattern of the image.
  const std::string pattern =
      image("image7") +
      "<pattern id=\"pattern0\" patternUnits=\"userSpaceOnUse\" width=\"100\" height=\"80\" "
      "patternTransform=\"matrix(0.5,0,0,0.5,10,20)\">\n  <use xlink:href=\"#image7\"/>\n"
      "</pattern>\n";
  const std::string filled =
      "<path style=\" stroke:none;fill-rule:nonzero;fill:url(#pattern0);\" d=\"M 10 60 L 60 60 "
      "L 60 20 L 10 20 Z M 10 60 \"/>\n";
  struct Case {
    const char* name;
    std::string svg;
    std::vector<PointBox> covers;
    int images_left;  // <image> definitions left
    int drawn_left;   // elements that paint an image left
  };
  const Case cases[] = {
      {"an image used at a matrix, under the picture", page(1, image("image5"), used), cover, 0, 0},
      {"a pattern fill of the image, under the picture", page(1, pattern, filled), cover, 0, 0},
      {"an image reaching out of the picture stays",
       page(1, image("image5"), used),
       {{10, 20, 50, 60}},
       1,
       1},
      {"no pictures, nothing left out", page(1, image("image5"), used), {}, 1, 1},
      {"within half a point of the picture's edge it is under it",
       page(1, image("image5"), used),
       {{10.4, 20.4, 59.6, 59.6}},
       0,
       0},
      {"the image's soft mask goes with it",
       page(1,
            image("image5") + image("image6") +
                "<mask id=\"mask0\">\n<use xlink:href=\"#image6\" "
                "transform=\"matrix(0.5,0,0,0.5,10,20)\"/>\n</mask>\n",
            "<use xlink:href=\"#image5\" mask=\"url(#mask0)\" "
            "transform=\"matrix(0.5,0,0,0.5,10,20)\"/>\n"),
       cover, 0, 0},
      {"a larger image clipped to the picture's box is under it",
       page(1,
            image("image5") +
                "<clipPath id=\"clip1\">\n  <path d=\"M 10 20 L 60 20 L 60 60 L 10 60 Z\"/>\n"
                "</clipPath>\n",
            "<g clip-path=\"url(#clip1)\" clip-rule=\"nonzero\">\n<use xlink:href=\"#image5\" "
            "transform=\"matrix(1,0,0,1,0,0)\"/>\n</g>\n"),
       cover, 0, 0},
      {"an image moved by its group's transform stays (its place is not read)",
       page(1, image("image5"), "<g transform=\"matrix(1,0,0,1,0,0)\">\n" + used + "</g>\n"), cover,
       1, 1},
      {"one image drawn twice, once beside the picture: that use and the image stay",
       page(1, image("image5"),
            used + "<use xlink:href=\"#image5\" transform=\"matrix(0.5,0,0,0.5,100,200)\"/>\n"),
       cover, 1, 1},
      {"a drawing in tenths of a point: the picture's box in points is scaled",
       page(10, image("image5"),
            "<use xlink:href=\"#image5\" transform=\"matrix(5,0,0,5,100,200)\"/>\n"),
       cover, 0, 0},
      {"an image off the page is not seen and goes",
       page(1, image("image5"),
            "<use xlink:href=\"#image5\" transform=\"matrix(0.5,0,0,0.5,-300,20)\"/>\n"),
       cover, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = DropCoveredImages(c.svg, c.covers);
    EXPECT_EQ(count(out, "<image "), c.images_left) << out;
    EXPECT_EQ(count(out, "xlink:href=\"#image5\" ") + count(out, "fill:url(#pattern"), c.drawn_left)
        << out;
    // The rest of the drawing is kept as it was.
    EXPECT_EQ(count(out, "<path style=\"stroke:none;\" d=\"M 1 1 L 5 5 Z\"/>"), 1) << out;
    if (c.images_left == 0) {
      EXPECT_EQ(VectorUnsafe(out), "") << out;
    }
  }
}

// cairo's soft masks, as it writes them for poppler: a filter that keeps the alpha, and a mask
// of an image under it.
const std::string kMaskDefs =
    "<filter id=\"alpha\" filterUnits=\"objectBoundingBox\" x=\"0%\" y=\"0%\" width=\"100%\" "
    "height=\"100%\">\n  <feColorMatrix type=\"matrix\" in=\"SourceGraphic\" values=\"0 0 0 0 1 "
    "0 0 0 0 1 0 0 0 0 1 0 0 0 1 0\"/>\n</filter>\n" +
    image("image9") +
    "<mask id=\"mask0\">\n  <g filter=\"url(#alpha)\">\n<use xlink:href=\"#image9\" "
    "transform=\"matrix(0.9,0,0,-0.9,-40,130)\"/>\n  </g>\n</mask>\n";

// The elements a soft mask paints go, whole groups with them, and what only they used; the
// pictures lie over all the page draws, placed in the drawing's units.
TEST(CoverSoftMasks, LeavesOutMaskedPaintAndLaysThePicturesOver) {
  const std::vector<Patch> patches = {
      {{10, 20, 60, 60}, 100, 80, {1, 2, 3}},
      {{0, 0, 2, 3}, 4, 6, {4, 5, 6}},
  };
  struct Case {
    const char* name;
    std::string defs;
    std::string body;
  };
  const Case cases[] = {
      {"a masked rectangle in clipping groups", kMaskDefs,
       "<g clip-path=\"url(#clip1)\">\n<rect x=\"0\" y=\"0\" width=\"2000\" height=\"3000\" "
       "style=\"fill:rgb(50%,50%,50%);\" mask=\"url(#mask0)\"/>\n</g>\n"},
      {"a masked group holding groups", kMaskDefs,
       "<g mask=\"url(#mask0)\"><g><path d=\"M 11 1 L 2 2 Z\"/></g><g/><path d=\"M 13 3 "
       "Z\"/></g>\n"},
      {"nothing masked (poppler left the mask out)", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = page(10, c.defs, c.body + "<path d=\"M 7 7 L 9 9 Z\"/>\n");
    size_t picture_bytes = 0;
    const std::string out = CoverSoftMasks(svg, patches, &picture_bytes);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(picture_bytes, 8u);  // "AQID" and "BAUG"
    for (const char* gone : {"mask", "filter", "image9", "<rect", "M 11 1", "M 13 3"}) {
      EXPECT_EQ(out.find(gone), std::string::npos) << gone << "\n" << out;
    }
    EXPECT_EQ(VectorUnsafe(out), "") << out;
    // The page's own paint stays, under the pictures.
    const size_t kept = out.find("M 7 7 L 9 9 Z");
    const size_t first =
        out.find("<use xlink:href=\"#patch1\" transform=\"matrix(5,0,0,5,100,200)\"/>");
    const size_t second =
        out.find("<use xlink:href=\"#patch2\" transform=\"matrix(5,0,0,5,0,0)\"/>");
    EXPECT_NE(kept, std::string::npos);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(kept, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, out.find("</svg>"));
    EXPECT_LT(out.find("<image id=\"patch1\" width=\"100\" height=\"80\" "
                       "xlink:href=\"data:image/png;base64,AQID\"/>"),
              out.find("</defs>"));
    EXPECT_LT(out.find("<image id=\"patch2\" width=\"4\" height=\"6\" "
                       "xlink:href=\"data:image/png;base64,BAUG\"/>"),
              out.find("</defs>"));
  }
}

// A masked element that is neither closed nor a group, or a group never closed, cannot be left
// out alone: no SVG rather than a page that paints what the mask held back.
TEST(CoverSoftMasks, RefusesWhatItCannotLeaveOut) {
  const std::string svgs[] = {
      page(10, kMaskDefs, "<text mask=\"url(#mask0)\">a</text>\n"),
      "<svg width=\"200pt\" height=\"300pt\" viewBox=\"0 0 2000 3000\"><g mask=\"url(#m)\"><g>",
  };
  for (const std::string& svg : svgs) {
    SCOPED_TRACE(svg);
    EXPECT_EQ(CoverSoftMasks(svg, {}), "");
  }
}

}  // namespace
}  // namespace render

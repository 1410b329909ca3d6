#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace render {

/// A rectangle in points of the page as shown, from its top-left corner.
struct PointBox {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

/// cairo's SVG of a page without the raster images that lie wholly under `covers`, the JPEG
/// pictures the page frame places over the page, which show them instead. Each element that
/// paints such an image goes (an image used at a matrix, or a rectangle filled with a pattern of
/// one image, as cairo writes them), and with it the image, pattern and mask definitions that
/// nothing uses any more. An image painted any other way, moved by a group's transform or
/// reaching out of every cover stays, and so does all else the page draws: what lies over a
/// photograph is in its picture too, hidden under it.
std::string DropCoveredImages(std::string_view svg, const std::vector<PointBox>& covers);

/// A picture of part of a page, as poppler draws it, to lay over the page's SVG.
struct Patch {
  PointBox Box;               // where it lies, in points of the page as shown
  int Width = 0, Height = 0;  // its pixels
  std::vector<unsigned char> Png;
};

/// cairo's SVG of a page that paints through soft masks, which cairo draws wrongly (placed
/// elsewhere, or unmasked), with each element it masks left out, and the masks, filters and
/// images that only they used, and `patches` laid over all the page draws: pictures of the
/// parts of the page those masks paint. Empty when a masked element cannot be left out.
/// `picture_bytes`, when given, is the bytes the pictures take in it.
std::string CoverSoftMasks(std::string_view svg, const std::vector<Patch>& patches,
                           size_t* picture_bytes = nullptr);

/// How far, in points, an image may reach out of its cover and still count as under it: the
/// pictures' boxes are whole pixels of the background, taken outwards.
inline constexpr double kCoverSlack = 0.5;

}  // namespace render

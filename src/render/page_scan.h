#pragma once

// A look at a page before poppler draws it. poppler decodes every image at the size the file
// declares, keeps one graphics state per `q` and cannot be stopped inside a page, so a page
// whose images or nesting are absurd is found by our own reader first and drawn blank.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "pdf/reader.h"

namespace render {

/// The pixels of all images one page may decode, each image counted at every place it is drawn.
inline constexpr double kMaxImagePixelsPerPage = 2e8;
/// The graphics states (`q`) one page may nest.
inline constexpr int64_t kMaxSaveDepth = 20000;
/// The operators one page may run, each form counted at every place it is drawn.
inline constexpr double kMaxOperations = 5e7;
/// The decoded bytes of content (the page's, its forms' and annotations') one page may hold.
inline constexpr int64_t kMaxContentBytes = int64_t{256} << 20;

/// How a page's paint falls on what is under it, from the plainest: a page that uses both soft
/// masks and blend modes counts as blending.
enum class Compositing { kNormal, kSoftMasks, kBlendModes };

/// Checks pages of one document against the limits above. Forms and images shared by several
/// pages are measured once.
class PageScan {
 public:
  explicit PageScan(pdf::Reader* reader) : reader_(reader) {}

  /// Why page `number` (from 1) must not be drawn, in words for the log ("its images come to
  /// ..."); empty when it may. A page our reader cannot read is left to poppler. `paper_only`,
  /// when given, tells whether the page runs no operator at all, in its content or its
  /// annotations' appearances: such a page shows only paper, and need not be drawn.
  /// `compositing`, when given, tells whether it paints through a soft mask or in a blend mode
  /// other than Normal: cairo draws such paint into pictures of the page's size at the
  /// drawing's resolution, minutes and gigabytes for an SVG of ten units a point.
  std::string Refusal(int number, bool* paper_only = nullptr, Compositing* compositing = nullptr);

 private:
  struct Cost {
    double pixels = 0;    // decoded by drawing the object once
    int64_t depth = 0;    // the deepest nesting of states it reaches
    double ops = 0;       // operators run
    bool unread = false;  // some of its content could not be read
    Compositing compositing = Compositing::kNormal;
  };
  struct Refused {
    std::string why;
  };

  // The cost of object `v`, measured once by `measure` (a refusal is remembered too).
  template <typename Measure>
  Cost measured(const pdf::Value& v, Measure measure);
  Cost content(const pdf::Value& contents, const pdf::Value& resources, int level);
  Cost xobject(const pdf::Value& x, const pdf::Value& page_resources, int level);
  Cost form(const pdf::Value& f, const pdf::Value& page_resources, int level);
  double imagePixels(const pdf::Value& image);
  void inlineImage(pdf::buffer& b, double* pixels);
  void addPixels(double* total, double pixels, const std::string& what);

  pdf::Reader* reader_;
  std::unordered_map<uint64_t, Cost> costs_;           // by object reference; forms and images
  std::unordered_map<uint64_t, std::string> refused_;  // why, for those over a limit
  int64_t content_bytes_ = 0;                          // read for the page being checked
};

/// The pixels an encoded image stream holds by its own header (JPEG's SOF, JPEG 2000's SIZ
/// times its components, the largest region or page of JBIG2); 0 when the data does not say.
/// `filter` is the stream's last filter.
double EncodedPixels(std::string_view filter, std::string_view data);

}  // namespace render

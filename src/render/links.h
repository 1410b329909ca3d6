#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {
class Reader;
}

namespace render {

/// A page's visible area: its crop box in user space (X0, Y0 the lower left corner) and the
/// clockwise quarter turn it is shown with (0, 90, 180 or 270).
struct PageBox {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  int Rotate = 0;
};

/// The width and height of the page as displayed.
double DisplayWidth(const PageBox& box);
double DisplayHeight(const PageBox& box);

/// Maps the user-space point (x, y) onto the page as displayed: points from its top-left corner.
void ToDisplay(const PageBox& box, double x, double y, double* dx, double* dy);

/// The affine map [a b c d e f] from user space to the displayed page measured upwards from its
/// bottom edge, scaled by `scale`: the page's "ctm" for scripts that place a destination.
std::vector<double> BottomUpMatrix(const PageBox& box, double scale);

/// One link of a page: its box on the displayed page (points from the top-left corner) and
/// where it leads, either a page of this document or an external address.
struct Link {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  int Page = 0;      ///< target page from 1; 0 for an external address
  std::string Kind;  ///< the destination's fit type ("XYZ", "FitH", ...) for a target page
  std::vector<std::optional<double>> Args;  ///< its operands in the target's user space
  std::string Uri;                          ///< the external address, already checked
  std::string Label;                        ///< the text under the link, if any
};

/// The address of a URI action when a book may hold it: an http, https or mailto address,
/// with surrounding blanks and control characters dropped and unsafe bytes percent-encoded.
/// Empty for anything else (javascript:, file:, data:, relative addresses, ...).
std::string SafeUri(std::string_view uri);

/// The link annotations of page `number` of `reader`'s document, in annotation order, placed on
/// the page `box`. Links to a destination that cannot be resolved, and every action other than
/// GoTo and a safe URI, are left out. A malformed annotation is skipped; ParseError from the
/// page's annotation list itself is passed on.
std::vector<Link> PageLinks(pdf::Reader& reader, int number, const PageBox& box);

/// The `data-dest-detail` text of an in-document link: [page,"Kind",args...] with null for
/// absent operands.
std::string DestDetail(const Link& link);

}  // namespace render

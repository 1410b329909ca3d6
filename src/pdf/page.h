#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/value.h"

namespace pdf {

/// One page: its page dictionary, null when the page was not found.
struct Page {
  Value V;
};

/// The place on its page that a destination names, in the page's user space; a coordinate the
/// destination leaves as it was (or does not name) is missing.
struct Place {
  std::optional<double> Left;
  std::optional<double> Top;
};

/// The place named by a destination of the fit type `kind` ("XYZ", "FitH", ...) whose operands
/// after the type are `operand(0)`, `operand(1)`, ... (missing where null or absent).
template <typename Operand>
Place DestinationPlace(std::string_view kind, Operand operand) {
  Place p;
  if (kind == "XYZ") {
    p.Left = operand(0);
    p.Top = operand(1);
  } else if (kind == "FitH" || kind == "FitBH") {
    p.Top = operand(0);
  } else if (kind == "FitV" || kind == "FitBV") {
    p.Left = operand(0);
  } else if (kind == "FitR") {
    p.Left = operand(0);
    p.Top = operand(3);
  }
  return p;
}

/// One outline node: its title (UTF-8), the page (from 1) it points to or 0, the place there,
/// its children.
struct Outline {
  std::string Title;
  int64_t PageNum = 0;
  Place At;
  std::vector<Outline> Child;
};

/// Outlines nested deeper than this are reported as malformed.
inline constexpr int kMaxOutlineDepth = 256;
/// Outlines of more entries than this (the root not counted) are refused.
inline constexpr int64_t kMaxOutlineEntries = 100000;
/// Titles are cut to this many bytes (at a character boundary): no heading is longer, and a
/// title is written into every page of its section.
inline constexpr size_t kMaxTitleBytes = 1024;
/// Page numbers beyond this are not indexed for GetPageNum.
inline constexpr int64_t kMaxIndexedPages = int64_t{1} << 18;

}  // namespace pdf

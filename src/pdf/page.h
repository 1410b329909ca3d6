#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/value.h"

namespace pdf {

/// One page: its page dictionary, null when the page was not found.
struct Page {
  Value V;
};

/// One outline node: its title (UTF-8), the page (from 1) it points to or 0, its children.
struct Outline {
  std::string Title;
  int64_t PageNum = 0;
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

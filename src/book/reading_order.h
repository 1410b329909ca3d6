#pragma once

// The book's reading order, scripts/spinArray.js: the one writer (qeb35) and the one reader
// (qeb35-epub) of the script the viewer loads.
//
//   window.KorvelSpin=["index.xhtml","pages/page1.xhtml",...]
//   window.KorvelPaths=["index","pages/page1",...]
//   window.KorvelLabels=["","i",...]        (only when a printed label differs from a number)

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace book {

/// The variables the viewer reads.
inline constexpr std::string_view kSpinVariable = "window.KorvelSpin";
inline constexpr std::string_view kPathsVariable = "window.KorvelPaths";
inline constexpr std::string_view kLabelsVariable = "window.KorvelLabels";

/// One document of the pages folder in reading order, with its printed label ("" for none).
struct ReadingEntry {
  std::string name;   ///< "page7.xhtml"
  std::string label;  ///< "vii"; "" where the page's number is its label
};

/// The script for `entries`, already in reading order; the contents page comes first.
std::string ReadingOrderScript(const std::vector<ReadingEntry>& entries);

/// The documents of the reading order in `script` (as ReadingOrderScript writes it), relative to
/// the book folder, the contents page included. Fails when the script holds no reading order.
Error ReadReadingOrder(std::string_view script, std::vector<std::string>* documents);

}  // namespace book

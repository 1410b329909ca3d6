#pragma once

// Printed page labels: the document's /PageLabels number tree turned into one label per page.

#include <cstdint>
#include <string>
#include <vector>

namespace pdf {

class Reader;

/// Prefixes longer than this many bytes are cut, so that one huge string repeated on every page
/// cannot take all memory.
inline constexpr size_t kMaxLabelPrefix = 256;

/// The printed label of pages 1 .. `count` (element i is page i + 1), in UTF-8: the range's
/// prefix followed by its number in the range's style (D, R, r, A, a; none: the prefix alone).
/// A page before the first range gets the empty label; an empty vector when the document has no
/// page labels. Raises ParseError when the walk meets a malformed object.
std::vector<std::string> PageLabels(Reader& r, int64_t count);

/// `n` (from 1) in the numbering style `style` ("D", "R", "r", "A", "a"); empty for any other
/// style. Roman and letter numbers too long to write sensibly come out in decimal.
std::string formatPageNumber(int64_t n, const std::string& style);

}  // namespace pdf

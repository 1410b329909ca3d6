#pragma once

// Arithmetic on the numbers a file gives: offsets, lengths, counts and field widths. A sum
// that does not fit is either held at the bound (where "to the end" is meant) or reported as
// a malformed file, and a number is never narrowed into a smaller type without a check.

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "pdf/error.h"

namespace pdf {

/// a + b, held at the largest or smallest int64_t instead of overflowing.
inline int64_t addSaturated(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum))
    return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

/// a + b; raises "malformed PDF: <what> out of range" when the sum does not fit.
inline int64_t checkedAdd(int64_t a, int64_t b, std::string_view what) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    errorf("malformed PDF: {} out of range", what);
  return sum;
}

/// a - b; raises "malformed PDF: <what> out of range" when the difference does not fit.
inline int64_t checkedSub(int64_t a, int64_t b, std::string_view what) {
  int64_t diff = 0;
  if (__builtin_sub_overflow(a, b, &diff))
    errorf("malformed PDF: {} out of range", what);
  return diff;
}

/// `v` as a `T`; raises "malformed PDF: <what> out of range: <v>" when it does not fit.
template <typename T, typename V>
T checkedCast(V v, std::string_view what) {
  if (!std::in_range<T>(v))
    errorf("malformed PDF: {} out of range: {}", what, v);
  return static_cast<T>(v);
}

}  // namespace pdf

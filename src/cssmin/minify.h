#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace cssmin {

/// Minifies a stylesheet of media type "text/css" (any other type is an error): drops comments,
/// needless white space and needless semicolons without changing meaning; every other token is
/// kept byte for byte, and the values of custom properties (--x: ...) are kept whole. Appends
/// the result to `*out`. Text that cannot be read (an unclosed comment, string, url( or block, a
/// line break in a string, a stray or unmatched bracket) is an error naming the line and column,
/// and leaves `*out` untouched.
Error Minify(std::string_view media_type, std::string_view css, std::string* out);

}  // namespace cssmin

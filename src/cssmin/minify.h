#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace cssmin {

/// Minifies a stylesheet of media type "text/css" (any other type is an error): drops comments,
/// needless white space and semicolons without changing meaning. Text that cannot be read (an
/// unclosed comment, string or block) is an error and leaves `out` untouched.
Error Minify(std::string_view media_type, std::string_view css, std::string* out);

}  // namespace cssmin

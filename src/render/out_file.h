#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace render {

/// Writes `content` to a file made anew at `path`. A regular file or link already there is
/// removed first (a link's target is never touched): the file is created exclusively and never
/// through a link, so a link planted in the folder cannot send the page elsewhere. Every write and
/// the close are checked; the error names the path and the cause (for example a full disk).
Error WriteNewFile(const std::string& path, std::string_view content);

}  // namespace render

#pragma once

#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace testing_support {

/// Width and height from a PNG file's IHDR chunk; {0, 0} when the file is no PNG.
inline std::pair<int, int> PngSize(const std::string& path) {
  std::string s = ReadFileOrEmpty(path);
  if (s.size() < 24 || s.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || s.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto be32 = [&](size_t at) {
    int v = 0;
    for (size_t i = 0; i < 4; ++i) {
      v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    }
    return v;
  };
  return {be32(16), be32(20)};
}

}  // namespace testing_support

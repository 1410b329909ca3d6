// Fuzz target: minifies arbitrary bytes as a stylesheet; what it accepts, minified again,
// must come back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cssmin/minify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) {
    return 0;
  }
  std::string_view css(reinterpret_cast<const char*>(data), size);
  std::string once;
  if (cssmin::Minify("text/css", css, &once)) {
    return 0;
  }
  std::string twice;
  if (cssmin::Minify("text/css", once, &twice) || twice != once) {
    std::abort();
  }
  return 0;
}

// Fuzz target: zlib inflation followed by the PNG Up predictor over arbitrary bytes. The first
// byte picks the row width.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pdf/error.h"
#include "pdf/filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  int64_t columns = data[0] % 16;
  auto bytes =
      std::make_shared<const std::string>(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    auto rd = pdf::newFlateReader(pdf::newReplayReader(bytes, pdf::eofError()));
    if (columns > 0)
      rd = pdf::newPngUpReader(std::move(rd), columns);
    uint8_t buf[1000];
    size_t total = 0;
    for (;;) {
      Error err;
      size_t n = rd->Read(buf, sizeof buf, &err);
      total += n;
      if (err || n == 0 || total > (64u << 20))
        break;
    }
  } catch (const pdf::ParseError&) {
  }
  return 0;
}

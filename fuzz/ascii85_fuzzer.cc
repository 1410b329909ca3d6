// Fuzz target: the ASCII85 cleaning stage and decoder over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pdf/ascii85.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto rd =
      pdf::newASCII85Decoder(pdf::newAlphaReader(pdf::newReplayReader(bytes, pdf::eofError())));
  uint8_t buf[777];
  for (;;) {
    Error err;
    size_t n = rd->Read(buf, sizeof buf, &err);
    if (err || n == 0)
      break;
  }
  return 0;
}

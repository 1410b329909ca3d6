// Fuzz target: reads objects from arbitrary bytes until the end of data or a parse error, and
// prints each in its text form.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pdf/error.h"
#include "pdf/lex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto src = pdf::newReplayReader(bytes, pdf::eofError());
  pdf::buffer b(src.get(), 0);
  b.allowEOF = true;
  try {
    for (int i = 0; i < 100000; i++) {
      pdf::Object o = b.readObject();
      if (o.is<pdf::EofToken>())
        break;
      (void)pdf::objfmt(o);
    }
  } catch (const pdf::ParseError&) {
  }
  return 0;
}

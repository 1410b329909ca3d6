// Fuzz target: opens arbitrary bytes as a PDF and reads the printed label of every page. Only
// pdf::ParseError may leave the walk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pdf/labels.h"
#include "pdf/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<pdf::Reader> r;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (pdf::NewReader(std::make_unique<pdf::MemorySource>(bytes), static_cast<int64_t>(size), &r))
    return 0;
  try {
    // The caller bounds the count by the pages it has; a forged /Count is no such bound.
    int64_t count = std::clamp<int64_t>(r->NumPage(), 0, 2000);
    size_t total = 0;
    for (const std::string& label : pdf::PageLabels(*r, count))
      total += label.size();
    (void)total;
  } catch (const pdf::ParseError&) {
  }
  return 0;
}

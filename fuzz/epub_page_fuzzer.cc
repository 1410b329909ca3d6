// Fuzz target: reads arbitrary bytes as a book's reading order (the first line) and one of its
// page documents (the rest), as qeb35-epub reads a book folder, and checks that the content
// document made of them is UTF-8 with no character that XML forbids.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "epub/epub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) {
    return 0;
  }
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t line = input.find('\n');
  std::string_view spin = input.substr(0, line);
  std::string_view page = line == std::string_view::npos ? "" : input.substr(line + 1);
  std::vector<int64_t> order;
  if (!epub::readSpine(spin, &order)) {
    std::set<int64_t> seen;
    for (int64_t p : order) {
      if (p <= 0 || !seen.insert(p).second) {
        std::abort();
      }
    }
  }
  const std::set<int64_t> pages = {1, 2, 3};
  epub::ContentDoc doc;
  auto check = [](const std::string& rel) {
    return rel.rfind("images/", 0) == 0 ? Error() : Error(rel + " is missing");
  };
  if (epub::contentDocument(page, 1, pages, check, &doc)) {
    return 0;
  }
  if (utf8::Clean(doc.xhtml) != doc.xhtml) {
    std::abort();
  }
  for (unsigned char c : doc.xhtml) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      std::abort();
    }
  }
  return 0;
}

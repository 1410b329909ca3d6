// Fuzz target: opens arbitrary bytes as a PDF and makes the survey's reads (outline, page
// count, every page's boxes) and reads page content streams. Only pdf::ParseError may leave
// a lookup.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pdf/reader.h"

namespace {

// Page walks stop here: a forged /Count can claim billions of pages.
constexpr int64_t kMaxPages = 2000;

void walk(const pdf::Outline& o, int64_t* sum) {
  *sum += o.PageNum + static_cast<int64_t>(o.Title.size());
  for (const auto& c : o.Child)
    walk(c, sum);
}

void drain(const pdf::Value& v) {
  auto rd = v.Reader();
  uint8_t buf[4096];
  size_t total = 0;
  for (int i = 0; i < 256; i++) {
    Error err;
    size_t n = rd->Read(buf, sizeof buf, &err);
    total += n;
    if (err || (n == 0))
      break;
  }
  (void)rd->Close();
  (void)total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<pdf::Reader> r;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Error err =
      pdf::NewReader(std::make_unique<pdf::MemorySource>(bytes), static_cast<int64_t>(size), &r);
  if (err)
    return 0;
  int64_t sum = 0;
  try {
    walk(r->Outline(), &sum);
  } catch (const pdf::ParseError&) {
  }
  try {
    int64_t n = r->NumPage();
    if (n > kMaxPages)
      n = kMaxPages;
    for (int64_t i = 1; i <= n; i++) {
      pdf::Page p = r->Page(i);
      pdf::Value box = p.V.Key("BleedBox");
      if (box.IsNull())
        box = p.V.Key("MediaBox");
      if (box.IsNull())
        box = p.V.Key("CropBox");
      for (int k = 0; k < 4; k++)
        sum += static_cast<int64_t>(box.Index(k).Float64() != 0);
      try {
        drain(p.V.Key("Contents"));
      } catch (const pdf::ParseError&) {
      }
      sum += r->GetPageNum(p);
    }
  } catch (const pdf::ParseError&) {
  }
  try {
    for (pdf::Value v = r->Trailer(); !v.IsNull(); v = v.Key("Info")) {
      (void)v.String();
      break;
    }
  } catch (const pdf::ParseError&) {
  }
  return sum == -1 ? 1 : 0;
}

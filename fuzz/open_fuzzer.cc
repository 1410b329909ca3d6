// Fuzz target: opens arbitrary bytes as a PDF, reads its outline, pages and page content
// streams, where only pdf::ParseError may leave a lookup, looks at the first pages' content as
// the renderer does before drawing them (limits, soft masks and where they paint), then surveys
// it as the application does (outline, language, page count, every page's size, labels).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/survey.h"
#include "pdf/reader.h"
#include "render/masked_areas.h"
#include "render/page_scan.h"

namespace {

// Page walks stop here: a forged /Count can claim billions of pages.
constexpr int64_t kMaxPages = 2000;
// The renderer's looks at content, which read every form a page draws, stop sooner.
constexpr int64_t kMaxLookedAt = 16;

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
  // The reads that only pdf::ParseError may leave come first: the survey turns any failure
  // into a returned one, so it would hide another exception, and pages once walked are kept.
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
      try {
        drain(p.V.Key("Contents"));
      } catch (const pdf::ParseError&) {
      }
      sum += r->GetPageNum(p);
    }
  } catch (const pdf::ParseError&) {
  }
  // Neither look throws: each says what it could not read in what it returns.
  render::PageScan scan(r.get());
  for (int64_t i = 1; i <= kMaxLookedAt; i++) {
    bool paper_only = false;
    render::Compositing compositing = render::Compositing::kNormal;
    sum +=
        static_cast<int64_t>(scan.Refusal(static_cast<int>(i), &paper_only, &compositing).size());
    std::vector<render::PointBox> areas;
    if (render::SoftMaskedAreas(r.get(), static_cast<int>(i), &areas)) {
      sum += static_cast<int64_t>(areas.size());
    }
  }
  try {
    for (pdf::Value v = r->Trailer(); !v.IsNull(); v = v.Key("Info")) {
      (void)v.String();
      break;
    }
  } catch (const pdf::ParseError&) {
  }
  app::SurveyResult surveyed;
  (void)app::Survey(*r, "input", kMaxPages, &surveyed);
  sum += static_cast<int64_t>(surveyed.pages.size() + surveyed.tableOfContent.size());
  return sum == -1 ? 1 : 0;
}

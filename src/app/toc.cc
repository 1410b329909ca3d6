#include "app/toc.h"

#include <fmt/format.h>

#include "app/files.h"
#include "app/textbase.h"
#include "common/language.h"
#include "pdf/labels.h"
#include "pdf/page.h"
#include "pdf/reader.h"

namespace app {

std::string placeFragment(const pdf::Place& at) {
  if (!at.Left && !at.Top) {
    return std::string();
  }
  auto text = [](std::optional<double> v) { return v ? fmt::format("{}", *v) : std::string(); };
  return "dest=" + text(at.Left) + "," + text(at.Top);
}

Error App::survey() {
  std::unique_ptr<pdf::Reader> reader;
  bool titled = false;
  if (Error open_err = pdf::Open(PathPDF, &reader)) {
    // The text may quote the file's name or bytes: escaped before it reaches a terminal.
    return logged(Error(open_err.Code(), escapeControls(open_err.Message())));
  }
  // The reader raises what it meets while walking; this is where that becomes a returned error.
  try {
    tableOfContent.clear();
    pdf::Outline outline = reader->Outline();
    toc = getToc(outline, &tableOfContent);
    titled = anyTitle(outline);
    bookLang = language::FromPdf(reader->Trailer().Key("Root").Key("Lang").Text());
    pdfPages.clear();
    std::int64_t count = reader->NumPage();
    // The count is the file's own claim: a forged one in the billions would keep this loop
    // (and the map) growing long after the tree's real pages are done. Past a long run of
    // pages that are not there, the rest are not there either.
    constexpr std::int64_t kMissingRun = 1024;
    std::int64_t missing = 0;
    for (std::int64_t i = 1; i <= count && missing < kMissingRun; ++i) {
      pdf::Value page = reader->Page(i).V;
      missing = page.IsNull() ? missing + 1 : 0;
      // A few objects that name each other many times over make a tree of billions of pages;
      // a record per page would then take all memory.
      if (i > kMaxPages && !page.IsNull()) {
        reader.reset();
        return logged(Error(escapeControls(
            fmt::format("PDF {} has more than {} pages: refused", PathPDF, kMaxPages))));
      }
      pdf::Value box = page.Key("BleedBox");
      if (box.IsNull()) {
        box = page.Key("MediaBox");
      }
      if (box.IsNull()) {
        box = page.Key("CropBox");
      }
      pageData data;
      data.Width = toFixed(box.Index(2).Float64() + box.Index(0).Float64(), 2);
      data.Height = toFixed(box.Index(3).Float64() + box.Index(1).Float64(), 2);
      pdfPages[i] = data;
    }
  } catch (const std::exception& e) {
    reader.reset();
    return logged(Error(escapeControls(fmt::format("PDF {} {}", PathPDF, e.what()))));
  }
  // Printed labels only help the reader: a malformed label tree leaves the page numbers.
  pageLabels.clear();
  try {
    pageLabels = pdf::PageLabels(*reader, pdfPages.empty() ? 0 : pdfPages.rbegin()->first);
  } catch (const std::exception& e) {
    logInfo(escapeControls(fmt::format("PDF {}: page labels not read ({})", PathPDF, e.what())));
  }
  // A damaged file is read through a rebuilt cross-reference; say so, since the publisher may
  // want to fix the file.
  if (!reader->Repaired().empty()) {
    logInfo(fmt::format("PDF {} repaired: cross-reference rebuilt by scanning the file ({})",
                        PathPDF, reader->Repaired()));
  }
  reader.reset();  // the file is not held open during the conversion
  if (trimUnicodeSpace(toc).empty() && !titled) {
    logError("TOC not found in PDF");
    return Error("TOC not found in PDF");
  }
  return Error();
}

}  // namespace app

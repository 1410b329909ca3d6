#include "app/survey.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/files.h"
#include "app/toc.h"
#include "common/controls.h"
#include "common/language.h"
#include "pdf/labels.h"
#include "pdf/page.h"
#include "pdf/reader.h"

namespace app {

Error Survey(const std::string& path, std::int64_t max_pages, SurveyResult* out) {
  *out = SurveyResult();
  std::unique_ptr<pdf::Reader> reader;
  if (Error err = pdf::Open(path, &reader)) {
    // The text may quote the file's name or bytes: escaped before it reaches a terminal.
    return Error(err.Code(), controls::Escape(err.Message()));
  }
  return Survey(*reader, path, max_pages, out);  // the file closes with the reader
}

Error Survey(pdf::Reader& reader, std::string_view name, std::int64_t max_pages,
             SurveyResult* out) {
  *out = SurveyResult();
  // The reader raises what it meets while walking; this is where that becomes a returned error.
  try {
    pdf::Outline outline = reader.Outline();
    out->toc = getToc(outline, &out->tableOfContent);
    out->titled = anyTitle(outline);
    out->language = language::FromPdf(reader.Trailer().Key("Root").Key("Lang").Text());
    std::int64_t count = reader.NumPage();
    // The count is the file's own claim: a forged one in the billions would keep this loop
    // (and the map) growing long after the tree's real pages are done. Past a long run of
    // pages that are not there, the rest are not there either.
    constexpr std::int64_t kMissingRun = 1024;
    std::int64_t missing = 0;
    for (std::int64_t i = 1; i <= count && missing < kMissingRun; ++i) {
      pdf::Value page = reader.Page(i).V;
      missing = page.IsNull() ? missing + 1 : 0;
      // A few objects that name each other many times over make a tree of billions of pages;
      // a record per page would then take all memory.
      if (i > max_pages && !page.IsNull()) {
        return Error(controls::Escape(
            fmt::format("PDF {} has more than {} pages: refused", name, max_pages)));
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
      out->pages[i] = data;
    }
  } catch (const std::exception& e) {
    return Error(controls::Escape(fmt::format("PDF {} {}", name, e.what())));
  }
  // Printed labels only help the reader: a malformed label tree leaves the page numbers.
  try {
    out->labels = pdf::PageLabels(reader, out->pages.empty() ? 0 : out->pages.rbegin()->first);
  } catch (const std::exception& e) {
    out->notes.push_back(
        controls::Escape(fmt::format("PDF {}: page labels not read ({})", name, e.what())));
  }
  // A damaged file is read through a rebuilt cross-reference; say so, since the publisher may
  // want to fix the file.
  if (!reader.Repaired().empty()) {
    out->notes.push_back(
        fmt::format("PDF {} repaired: cross-reference rebuilt by scanning the file ({})", name,
                    reader.Repaired()));
  }
  if (trimUnicodeSpace(out->toc).empty() && !out->titled) {
    return Error(std::string(kNoContents));
  }
  return Error();
}

}  // namespace app

#pragma once

// The survey of the PDF: what the book needs from the file itself before any page is drawn.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace pdf {
class Reader;
}

namespace app {

/// One page's size in PDF units and the fields the document templates are filled from.
struct pageData {
  std::string Title;
  std::string Content;
  double Height = 0;
  double Width = 0;
  std::int64_t PageNum = 0;
};

/// One contents entry: its title and the page it points to (0 when unresolved).
struct TocItem {
  std::string Title;
  std::int64_t Page = 0;
};

/// What the survey learnt from the PDF; the later steps read nothing else of the file.
struct SurveyResult {
  std::string toc;                         ///< the contents as an HTML snippet
  std::vector<TocItem> tableOfContent;     ///< the titled contents entries, in outline order
  bool titled = false;                     ///< whether any outline entry has a title at all
  std::map<std::int64_t, pageData> pages;  ///< every page's size, by number from 1
  std::string language;  ///< the language the PDF states (/Lang), as a tag; empty when none
  /// The printed label of every page (element i for page i + 1), from the PDF's /PageLabels;
  /// empty when the PDF has none.
  std::vector<std::string> labels;
  /// Remarks for the run's log (a repaired file, unreadable page labels), in the order met.
  std::vector<std::string> notes;
};

/// Surveys the PDF at `path` (named so in messages) and closes it again. Fails, with the
/// message the run reports, when the file cannot be opened or parsed, has more than
/// `max_pages` pages, or has no contents.
Error Survey(const std::string& path, std::int64_t max_pages, SurveyResult* out);
/// The same over an open reader; `name` stands for the file in messages.
Error Survey(pdf::Reader& reader, std::string_view name, std::int64_t max_pages, SurveyResult* out);

/// What a PDF without contents fails with.
inline constexpr std::string_view kNoContents = "TOC not found in PDF";

}  // namespace app

#pragma once

// qeb35-epub: the book folder that qeb35 made beside a PDF, packaged as a fixed-layout EPUB 3.
//
// The book folder is only read. Each page document becomes one content document of the page's
// size holding its page frame (image, text layer, links); the navigation document comes from
// the PDF's outline, the page list from its printed page labels. The container is written to a
// temporary file beside the target and renamed into place, so a failure leaves no book behind.

#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "pdf/page.h"

namespace epub {

/// The path of the EPUB made for `pdf_path`: its name with ".epub" in place of ".pdf".
std::string EpubPath(const std::string& pdf_path);

/// Makes the EPUB of the book folder "export" beside `pdf_path` and writes it to
/// EpubPath(pdf_path). `now` is the modification date written into the package. Returns a
/// message fit for the user when the folder is missing or incomplete, the PDF cannot be read or
/// the file cannot be written; nothing is left at the target then.
Error MakeEpub(const std::string& pdf_path, std::time_t now);

/// The page numbers of the reading order in the book's "scripts/spinArray.js" text, the
/// contents page left out. Fails when the text holds no reading order.
Error readSpine(std::string_view spin_array, std::vector<int64_t>* pages);

/// One page as a content document of the package.
struct ContentDoc {
  std::string xhtml;
  int64_t width = 0;  ///< the viewport, in CSS pixels
  int64_t height = 0;
  std::vector<std::string> resources;  ///< files of the book folder it uses, relative to it
  bool svg = false;
  std::string text;  ///< the words of the page, for telling the book's language
};

/// Turns the page document `page_html` of page `num` into its content document: the page frames
/// only, internal links pointing at the pages of `book_pages` (others dropped), external links
/// kept only for http, https and mailto; everything else from an allow-list (see sanitize.h).
/// `check` tells why a file of the book folder cannot be packed. Fails when the document has no
/// page frame, nests too deep or names a file that cannot be packed.
Error contentDocument(std::string_view page_html, int64_t num, const std::set<int64_t>& book_pages,
                      const std::function<Error(const std::string&)>& check, ContentDoc* out);

/// The navigation document: the outline `root` as nested lists (entries without a title lift
/// their children; pages outside `book_pages` are not linked), the page list of `book_pages`
/// labelled by `labels` (element i for page i + 1; page numbers where empty or missing) and the
/// landmarks.
std::string navDocument(const pdf::Outline& root, const std::vector<int64_t>& book_pages,
                        const std::vector<std::string>& labels, bool has_cover);

/// A urn:uuid made from a SHA-256 digest of the PDF's bytes (RFC 9562 version 8 layout).
std::string uuidFromDigest(const uint8_t (&digest)[32]);

/// `s` as XML character data: & < > and the double quote escaped, characters that XML forbids
/// left out.
std::string xmlText(std::string_view s);

}  // namespace epub

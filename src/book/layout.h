#pragma once

// Where things are in a book folder: the names qeb35 writes and qeb35-epub reads, and the
// attributes of a page document's page frame. One place, so that writer and reader agree.

#include <cstdint>
#include <string>
#include <string_view>

namespace book {

/// The book folder, beside the PDF.
inline constexpr std::string_view kFolder = "export";
/// The lock file beside the book folder: runs that write the book hold it exclusively, readers
/// shared.
inline constexpr std::string_view kLockFile = "export.lock";
/// Files inside the book folder.
inline constexpr std::string_view kContentsPage = "index.xhtml";
inline constexpr std::string_view kReadingOrder = "scripts/spinArray.js";
inline constexpr std::string_view kStylesheet = "styles/qeb.css";
inline constexpr std::string_view kCover = "icons/cover.jpg";
inline constexpr std::string_view kPagesFolder = "pages";
/// Books with more pages than this are refused.
inline constexpr std::int64_t kMaxPages = 100000;

/// The page document of page `page`, in the pages folder ("page7.xhtml").
std::string PageDocumentName(std::int64_t page);
/// The page of the page document `name` ("page7.xhtml"); 0 when it is none.
std::int64_t PageOfDocument(std::string_view name);

/// The page frame of a page document: the element with class kFrameClass, and its attributes.
inline constexpr std::string_view kFrameClass = "pf";
inline constexpr std::string_view kFramePage = "data-page";
inline constexpr std::string_view kFrameWidth = "data-width";
inline constexpr std::string_view kFrameHeight = "data-height";
inline constexpr std::string_view kFrameOffset = "data-offset";
/// The page drawn sharper for zooming (an image of the images folder), when there is one.
inline constexpr std::string_view kFrameSharp = "data-sharp";
/// The page as a drawing for the viewer's canvas (a script of the images folder), when there is
/// one.
inline constexpr std::string_view kFrameDrawing = "data-draw";

}  // namespace book

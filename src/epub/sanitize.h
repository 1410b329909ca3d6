#pragma once

// The page frames of a page document rebuilt as XHTML from an allow-list.
//
// A book folder is outside input: qeb35 wrote it, but anyone who can write the folder may have
// changed it. So nothing of a page document is copied as it stands: each element, attribute and
// address is written only when it is one a page frame is made of (frames, the text layer,
// pictures of the book, links to pages, the web and mail), so no script, handler, frame, plug-in,
// form, base address, refresh or remote load can reach the EPUB.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "html/html.h"

namespace epub {

/// How deep elements may nest inside a page frame. Ours nest five deep; reading systems parse
/// content documents with XML parsers that refuse a few hundred levels.
constexpr size_t kMaxFrameDepth = 200;

/// What the frames of one page may point at.
struct FrameTargets {
  int64_t page = 0;                     ///< the page's number, for messages
  const std::set<int64_t>* book_pages;  ///< pages of the book that links may open
  /// Why a file of the book folder (relative to it) cannot be packed; no error when it can.
  std::function<Error(const std::string&)> check;
};

/// The frames as XHTML, with what the package needs to know of them.
struct SafeFrames {
  std::string xhtml;                ///< one frame after another, each followed by a newline
  std::set<std::string> resources;  ///< book files the frames show, relative to the book folder
  bool svg = false;                 ///< whether SVG content was kept
  std::string text;                 ///< the words kept, in document order
};

/// Writes `frames` (elements of one parsed page document) from the allow-list. Links to a page of
/// the book point at its file; web and mail links keep their address; other links lose it.
/// Pictures must be files of the book (others are left out). Works without recursion and in time
/// linear in the nodes. Fails when elements nest deeper than kMaxFrameDepth or a picture names a
/// file that cannot be packed.
Error SanitizeFrames(const std::vector<const html::Node*>& frames, const FrameTargets& targets,
                     SafeFrames* out);

/// `ref` made relative to the book folder from a document in folder `base` ("pages"); false for
/// an address with a scheme, an absolute path, one that leaves the book, or one with characters a
/// package name should not have.
bool LocalPath(std::string_view base, std::string_view ref, std::string* out);

/// The media type of a book file by its extension; empty for a type the package does not carry.
std::string MediaType(std::string_view path);

/// The stylesheet `css` (of the book's "styles" folder) with nothing that loads from outside the
/// book: imports left out, addresses that are neither files of the book nor data replaced by
/// empty ones. `files` gets the book files it names, relative to the book folder. Fails when the
/// stylesheet cannot be read as CSS or hides a function or rule name behind an escape.
Error LocalStylesheet(std::string_view css, std::string* out, std::vector<std::string>* files);

/// Whether a style attribute's value is plain layout: no address, import, escape or markup that
/// could load something or hide one.
bool IsPlainStyle(std::string_view style);

}  // namespace epub

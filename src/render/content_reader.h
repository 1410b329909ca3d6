#pragma once

// What our own looks at what a page draws (its limits, its soft masks) share: reading the content
// of a page or form as one run of bytes, its inline images and annotations, and its page tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/lex.h"
#include "pdf/reader.h"

namespace render {

/// Forms inside forms deeper than this are not followed (poppler stops earlier).
inline constexpr int kMaxFormLevel = 32;

/// One number for an object's reference, for remembering objects met before.
inline uint64_t ObjectKey(const pdf::Value& v) {
  return (uint64_t{v.ptr().id} << 16) | v.ptr().gen;
}

/// Entry `name` of `page` or, when it has none, of the nearest node of the page tree above it
/// that has one (resources, media box, crop box).
pdf::Value InheritedEntry(const pdf::Value& page, const char* name);

/// The decoded data of the content streams of `contents` (one stream, or an array of them) one
/// after another, ending early once `*budget_used` passes `budget` bytes (the count is shared by
/// the readers of one page). A stream that cannot be decoded ends where it fails, as in poppler.
class ContentReader : public pdf::ReadCloser {
 public:
  ContentReader(const pdf::Value& contents, int64_t* budget_used, int64_t budget);

  size_t Read(uint8_t* p, size_t n, Error* err) override;

  bool over = false;    // the budget ran out
  bool unread = false;  // some content could not be read: poppler may still draw it

 private:
  std::vector<pdf::Value> streams_;
  size_t next_ = 0;
  std::unique_ptr<pdf::ReadCloser> current_;
  int64_t* used_;
  int64_t budget_;
};

/// The normal appearances of annotation `annot`: its one stream, or each of its states'.
std::vector<pdf::Value> NormalAppearances(const pdf::Value& annot);

/// Reads an inline image from after its "BI" to after its "EI" and gives its width and height
/// in pixels. Samples in clear are passed over by their length, so that bytes "EI" among them
/// do not end it early. False when its dictionary cannot be read; the reading stops there.
bool ReadInlineImage(pdf::buffer& b, double* width, double* height);

}  // namespace render

#include "render/content_reader.h"

#include <algorithm>

#include "pdf/error.h"

namespace render {

ContentReader::ContentReader(const pdf::Value& contents, int64_t* budget_used, int64_t budget)
    : used_(budget_used), budget_(budget) {
  if (contents.Kind() == pdf::ValueKind::Array) {
    int64_t n = std::min<int64_t>(contents.Len(), 100000);
    for (int64_t i = 0; i < n; ++i) {
      streams_.push_back(contents.Index(i));
    }
  } else if (contents.Kind() == pdf::ValueKind::Stream) {
    streams_.push_back(contents);
  }
}

size_t ContentReader::Read(uint8_t* p, size_t n, Error* err) {
  while (true) {
    if (*used_ > budget_) {
      over = true;
      *err = pdf::eofError();
      return 0;
    }
    if (!current_) {
      if (next_ >= streams_.size()) {
        *err = pdf::eofError();
        return 0;
      }
      try {
        current_ = streams_[next_++].Reader();
      } catch (const pdf::ParseError&) {
        unread = true;
        continue;
      }
      // Streams of an array are read as if one: a line break keeps tokens apart.
      if (next_ > 1 && n > 0) {
        p[0] = '\n';
        ++*used_;
        return 1;
      }
    }
    Error e;
    size_t got = current_->Read(p, n, &e);
    *used_ += static_cast<int64_t>(got);
    if (e) {
      unread = unread || !pdf::isEOF(e);
      current_.reset();
    }
    if (got > 0) {
      return got;
    }
  }
}

}  // namespace render

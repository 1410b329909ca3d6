#pragma once

// stream decoding stages. Each reads from one byte source and is one itself, so decoding stays
// lazy and memory per stream stays bounded.

#include <memory>
#include <string>

#include "pdf/byte_source.h"
#include "pdf/value.h"

namespace pdf {

/// A source that fails every read, and its close, with `err`.
std::unique_ptr<ReadCloser> newErrorReadCloser(Error err);
/// The decoder of filter `name` with parameters `param` over `rd`. Raises ParseError for an
/// unknown filter, an unsupported predictor, parameters ASCII85 does not take, or a bad zlib
/// header.
std::unique_ptr<ReadCloser> applyFilter(std::unique_ptr<ReadCloser> rd, const std::string& name,
                                        const Value& param);
/// zlib inflation of `rd`; reads and checks the zlib header at once (ParseError on failure).
std::unique_ptr<ReadCloser> newFlateReader(std::unique_ptr<ReadCloser> rd);
/// The PNG predictors over rows of `columns` bytes, one byte per pixel.
std::unique_ptr<ReadCloser> newPngUpReader(std::unique_ptr<ReadCloser> rd, int64_t columns);
/// The predictor that `param` (a DecodeParms dictionary) names, over `rd`; `rd` itself when it
/// names none. Raises ParseError ("pred") for a predictor or pixel layout it does not know.
std::unique_ptr<ReadCloser> newPredictor(std::unique_ptr<ReadCloser> rd, const Value& param);

}  // namespace pdf

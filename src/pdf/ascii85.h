#pragma once

#include <memory>

#include "pdf/byte_source.h"

namespace pdf {

/// The cleaning stage in front of the base-85 decoder: keeps the base-85 alphabet, turns every
/// other byte into a zero byte (which the decoder skips) and ends the data at the marker "~>".
std::unique_ptr<ReadCloser> newAlphaReader(std::unique_ptr<ReadCloser> rd);
/// The ASCII base-85 decoder: 5 digits give 4 bytes, "z" gives 4 zero bytes, bytes up to and
/// including the space are skipped. Reports corrupt input as a read error.
std::unique_ptr<ReadCloser> newASCII85Decoder(std::unique_ptr<ReadCloser> rd);

}  // namespace pdf

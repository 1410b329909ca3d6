#pragma once

// The standard security handler: RC4 and AES-128-CBC decryption of strings and streams.

#include <memory>
#include <string>
#include <string_view>

#include "pdf/byte_source.h"
#include "pdf/value.h"

namespace pdf {

/// The 32-byte password padding string.
extern const uint8_t passwordPad[32];

/// The error of a password that does not unlock the document.
const Error& ErrInvalidPassword();

/// The object key for `ptr` under the file key.
std::string cryptKey(std::string_view key, bool useAES, objptr ptr);
/// The decrypted bytes of string `x` of object `ptr`. Raises ParseError for an AES string
/// shorter than one block.
std::string decryptString(std::string_view key, bool useAES, objptr ptr, std::string_view x);
/// A source delivering the decrypted bytes of `rd`.
std::unique_ptr<ReadCloser> decryptStream(std::string_view key, bool useAES, objptr ptr,
                                          std::unique_ptr<ReadCloser> rd);

/// MD5 digest of `data`.
std::string md5(std::string_view data);
/// RC4 of `data` under `key`.
std::string rc4(std::string_view key, std::string_view data);

}  // namespace pdf

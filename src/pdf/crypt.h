#pragma once

// The standard security handler: RC4, AES-128-CBC and AES-256-CBC decryption of strings and
// streams.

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

/// How the strings or the streams of a document are encrypted.
enum class CryptMethod : uint8_t {
  kNone,   // left in clear (the Identity crypt filter)
  kRC4,    // RC4 under a per-object key
  kAESV2,  // AES-128-CBC under a per-object key
  kAESV3,  // AES-256-CBC under the file key itself
};

/// The object key for `ptr` under the file key.
std::string cryptKey(std::string_view key, bool useAES, objptr ptr);
/// The decrypted bytes of string `x` of object `ptr`. Raises ParseError for an AES string
/// shorter than one block.
std::string decryptString(std::string_view key, bool useAES, objptr ptr, std::string_view x);
/// A source delivering the decrypted bytes of `rd`.
std::unique_ptr<ReadCloser> decryptStream(std::string_view key, bool useAES, objptr ptr,
                                          std::unique_ptr<ReadCloser> rd);

/// The decrypted bytes of string `x` of object `ptr` under `method`; as above.
std::string decryptString(std::string_view key, CryptMethod method, objptr ptr, std::string_view x);
/// A source delivering the bytes of `rd` decrypted under `method`.
std::unique_ptr<ReadCloser> decryptStream(std::string_view key, CryptMethod method, objptr ptr,
                                          std::unique_ptr<ReadCloser> rd);

/// The revision-6 password hash of a 256-bit security handler (revision 5: one SHA-256),
/// over `password`, an 8-byte `salt` and `udata` (the 48-byte user entry, or empty).
std::string hash256(int revision, std::string_view password, std::string_view salt,
                    std::string_view udata);

/// MD5 digest of `data`.
std::string md5(std::string_view data);
/// RC4 of `data` under `key`.
std::string rc4(std::string_view key, std::string_view data);

}  // namespace pdf

#pragma once

// The lexer and object parser: a buffer over a sequential byte source that yields tokens and
// assembles them into objects. Every failure raises ParseError.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/byte_source.h"
#include "pdf/crypt.h"
#include "pdf/value.h"

namespace pdf {

/// Arrays and dictionaries nested deeper than this are reported as malformed.
inline constexpr int kMaxNesting = 500;

class buffer {
 public:
  static constexpr size_t kWindow = 4096;

  /// A buffer over `r` whose logical position is `offset`; `r` must outlive it.
  buffer(ReadCloser* r, int64_t offset);

  uint8_t readByte();
  void unreadByte();
  bool reload();
  void seekForward(int64_t target);
  int64_t readOffset() const;
  Object readToken();
  void unreadToken(Object t);
  Object readObject();

  bool allowEOF = false;
  bool allowObjptr = true;
  bool allowStream = true;
  bool eof = false;
  std::string key;
  CryptMethod crypt = CryptMethod::kRC4;  // applies while `key` is set
  objptr objptr_;

 private:
  std::string readHexString();
  std::string readLiteralString();
  /// Reads the bytes up to the next white space or delimiter into tmp_; with `name_escapes`,
  /// #xx stands for one byte.
  void readRegular(bool name_escapes);
  Object readName();
  Object readKeyword();
  Object readArray();
  Object readDict();

  ReadCloser* r_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  int64_t offset_;
  std::string tmp_;
  std::vector<Object> unread_;
  int depth_ = 0;
};

bool isSpace(uint8_t c);
bool isDelim(uint8_t c);
int unhex(uint8_t c);
bool isInteger(std::string_view s);
bool isReal(std::string_view s);

}  // namespace pdf

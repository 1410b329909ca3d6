#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace pdf {

/// Message of the error that marks the end of data.
inline constexpr std::string_view kEOF = "EOF";
/// Message of a full read that ended part way through.
inline constexpr std::string_view kUnexpectedEOF = "unexpected EOF";

/// The error that marks the end of data.
inline Error eofError() {
  return Error(ErrorCode::kEndOfData, std::string(kEOF));
}

/// True when `err` is the end-of-data error.
inline bool isEOF(const Error& err) {
  return err.Code() == ErrorCode::kEndOfData;
}

/// Random-access bytes: the whole PDF file, read with positioned reads only.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads up to `n` bytes at `offset` into `p`. Returns the count; a count below `n` comes with
  /// an error in `err` (kEOF at the end of the data).
  virtual size_t readAt(int64_t offset, uint8_t* p, size_t n, Error* err) = 0;
};

/// A file opened read-only; closed when destroyed.
class FileSource : public ByteSource {
 public:
  /// Opens `path`; on failure `err` holds the system's message and the source reads nothing.
  FileSource(const std::string& path, Error* err);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  /// The file size in bytes, or -1 with `err` set.
  int64_t size(Error* err) const;
  size_t readAt(int64_t offset, uint8_t* p, size_t n, Error* err) override;

 private:
  int fd_ = -1;
};

/// Bytes held in memory (tests and decoded data).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  size_t readAt(int64_t offset, uint8_t* p, size_t n, Error* err) override;
  int64_t size() const { return static_cast<int64_t>(data_.size()); }

 private:
  std::string data_;
};

/// `src` seen from byte `base` on: offset 0 of the result is offset `base` of `src`.
std::unique_ptr<ByteSource> newShiftedSource(std::unique_ptr<ByteSource> src, int64_t base);

/// A sequential byte source that can be closed, in the manner of a stream: Read fills up to `n`
/// bytes and returns the count; the end of data is reported as kEOF, possibly together with the
/// last bytes.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  virtual size_t Read(uint8_t* p, size_t n, Error* err) = 0;
  /// Closing does nothing unless the source says otherwise.
  virtual Error Close() { return Error(); }
};

/// Reads until `n` bytes arrived or the source failed. Fewer bytes come with an error: kEOF
/// when none arrived at the end of data, kUnexpectedEOF when some did.
size_t readFull(ReadCloser& r, uint8_t* p, size_t n, Error* err);

/// Reads everything up to `limit` bytes; stops with `err` set on a failure other than the end
/// of data. `truncated` is set when more than `limit` bytes were on offer.
std::string readAll(ReadCloser& r, size_t limit, Error* err, bool* truncated);

/// The length from `offset` to the largest offset there is: a section of that length reads to
/// the end of its source.
inline int64_t toEnd(int64_t offset) {
  return offset >= 0 ? std::numeric_limits<int64_t>::max() - offset : 0;
}

/// The bytes [offset, offset+length) of `src`, ending early at the end of the source.
std::unique_ptr<ReadCloser> newSectionReader(ByteSource* src, int64_t offset, int64_t length);

/// A source made of `data` from byte `from` on, followed by `err` (kEOF for a clean end).
std::unique_ptr<ReadCloser> newReplayReader(std::shared_ptr<const std::string> data, Error err,
                                            size_t from = 0);

}  // namespace pdf

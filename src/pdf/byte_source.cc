/*
 * Implements the byte sources: positioned reads over a file or memory, a view shifted by a base
 * offset, and sequential readers over a section of a ByteSource or over an in-memory buffer
 * followed by a stored error. readFull and readAll drive any ReadCloser. A section reader keeps a
 * raw ByteSource pointer and does not own it, so the source must outlive the reader. The end of
 * data is always signalled by eofError, which readFull turns into kUnexpectedEOF after a partial
 * read.
 */
#include "pdf/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "pdf/checked.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdf {

namespace {

// strerror reads errno, so this must be called straight after the failing system call.
Error systemError(const std::string& what) {
  return Error(ErrorCode::kIO, what + ": " + std::strerror(errno));
}

class SectionReader : public ReadCloser {
 public:
  SectionReader(ByteSource* src, int64_t offset, int64_t length)
      : src_(src), pos_(offset), end_(addSaturated(offset, std::max<int64_t>(length, 0))) {}
  size_t Read(uint8_t* p, size_t n, Error* err) override {
    if (pos_ >= end_ || n == 0) {
      if (n != 0)
        *err = eofError();
      return 0;
    }
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - pos_));
    Error e;
    size_t got = src_->readAt(pos_, p, n, &e);
    pos_ += static_cast<int64_t>(got);
    // A short read that delivered bytes drops its error; the next call reads at the new position
    // and reports it then.
    if (got == 0) {
      *err = e ? e : eofError();
    }
    return got;
  }

 private:
  ByteSource* src_;
  int64_t pos_;
  int64_t end_;
};

class ReplayReader : public ReadCloser {
 public:
  ReplayReader(std::shared_ptr<const std::string> data, Error err, size_t from)
      : data_(std::move(data)), pos_(from), err_(std::move(err)) {}
  size_t Read(uint8_t* p, size_t n, Error* err) override {
    if (n == 0)
      return 0;
    // The stored error repeats on every read past the data. An empty one yields a zero count
    // without error, which readFull treats as the end.
    if (pos_ >= data_->size()) {
      *err = err_;
      return 0;
    }
    n = std::min(n, data_->size() - pos_);
    std::memcpy(p, data_->data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::shared_ptr<const std::string> data_;
  size_t pos_ = 0;
  Error err_;
};

class ShiftedSource : public ByteSource {
 public:
  ShiftedSource(std::unique_ptr<ByteSource> src, int64_t base)
      : src_(std::move(src)), base_(base) {}
  size_t readAt(int64_t offset, uint8_t* p, size_t n, Error* err) override {
    // Rejects offsets whose sum with base_ would overflow; for example, with base 100, any offset
    // above the largest int64_t minus 100 fails.
    if (offset < 0 || offset > std::numeric_limits<int64_t>::max() - base_) {
      *err = Error("negative offset");
      return 0;
    }
    return src_->readAt(offset + base_, p, n, err);
  }

 private:
  std::unique_ptr<ByteSource> src_;
  int64_t base_;
};

}  // namespace

std::unique_ptr<ByteSource> newShiftedSource(std::unique_ptr<ByteSource> src, int64_t base) {
  return std::make_unique<ShiftedSource>(std::move(src), base);
}

FileSource::FileSource(const std::string& path, Error* err) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    *err = systemError("open " + path);
    return;
  }
  struct stat st {};
  // Directories, devices and FIFOs are refused. On any failure the descriptor is closed and set to
  // -1, so the destructor skips it.
  if (::fstat(fd_, &st) != 0) {
    *err = systemError("open " + path);
  } else if (!S_ISREG(st.st_mode)) {
    *err = Error("open " + path + ": not a regular file");
  } else {
    return;
  }
  ::close(fd_);
  fd_ = -1;
}

FileSource::~FileSource() {
  if (fd_ >= 0)
    ::close(fd_);
}

int64_t FileSource::size(Error* err) const {
  struct stat st {};
  // fstat runs on every call, so the size follows the file as it is now.
  if (::fstat(fd_, &st) != 0) {
    *err = systemError("stat");
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

size_t FileSource::readAt(int64_t offset, uint8_t* p, size_t n, Error* err) {
  size_t done = 0;
  if (offset < 0) {
    *err = Error("negative offset");
    return 0;
  }
  // pread may return fewer bytes than asked, so it is repeated until the count is reached,
  // retrying after EINTR.
  while (done < n) {
    ssize_t got =
        ::pread(fd_, p + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      *err = systemError("read");
      return done;
    }
    if (got == 0) {
      *err = eofError();
      return done;
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t MemorySource::readAt(int64_t offset, uint8_t* p, size_t n, Error* err) {
  if (offset < 0) {
    *err = Error("negative offset");
    return 0;
  }
  // A read starting at or past the end gives no bytes; end of data is reported only when bytes
  // were asked for.
  if (static_cast<uint64_t>(offset) >= data_.size()) {
    if (n != 0)
      *err = eofError();
    return 0;
  }
  size_t off = static_cast<size_t>(offset);
  size_t got = std::min(n, data_.size() - off);
  std::memcpy(p, data_.data() + off, got);
  if (got < n)
    *err = eofError();
  return got;
}

size_t readFull(ReadCloser& r, uint8_t* p, size_t n, Error* err) {
  size_t done = 0;
  while (done < n) {
    Error e;
    size_t got = r.Read(p + done, n - done, &e);
    done += got;
    // An error that comes with the last needed bytes is ignored, since the request was fully met.
    if (e && done < n) {
      if (isEOF(e) && done > 0) {
        *err = Error(std::string(kUnexpectedEOF));
      } else {
        *err = e;
      }
      return done;
    }
    if (got == 0 && !e) {
      // A source that makes no progress would loop for ever; treat it as ended.
      *err = done > 0 ? Error(std::string(kUnexpectedEOF)) : eofError();
      return done;
    }
  }
  return done;
}

std::string readAll(ReadCloser& r, size_t limit, Error* err, bool* truncated) {
  std::string out;
  *truncated = false;
  uint8_t chunk[16384];
  for (;;) {
    Error e;
    size_t got = r.Read(chunk, sizeof chunk, &e);
    // The check runs before appending, so on truncation out holds only whole earlier chunks. With
    // a limit of 20000, the second 16384-byte chunk would make 32768, so 16384 bytes come back.
    if (out.size() + got > limit) {
      *truncated = true;
      return out;
    }
    out.append(reinterpret_cast<const char*>(chunk), got);
    if (e) {
      // The end of data is a normal finish and is not reported.
      if (!isEOF(e))
        *err = e;
      return out;
    }
    if (got == 0)
      return out;
  }
}

// src is borrowed, not owned.
std::unique_ptr<ReadCloser> newSectionReader(ByteSource* src, int64_t offset, int64_t length) {
  return std::make_unique<SectionReader>(src, offset, length);
}

std::unique_ptr<ReadCloser> newReplayReader(std::shared_ptr<const std::string> data, Error err,
                                            size_t from) {
  return std::make_unique<ReplayReader>(std::move(data), std::move(err), from);
}

}  // namespace pdf

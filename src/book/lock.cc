/*
 * Takes the book's lock with flock on a file opened without following a link; neither call waits
 * for another holder, and a Lock that already holds a descriptor returns success without taking
 * anything again.
 */
#include "book/lock.h"

#include <cerrno>

#include <fmt/format.h>

#include "common/controls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace book {

Lock::~Lock() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

Error Lock::TakeExclusive(const std::string& path) {
  if (fd_ >= 0) {
    return Error();
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    int err = errno;
    return Error(fmt::format("lock {}: {}", controls::Escape(path), controls::ErrnoText(err)));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Error(fmt::format("lock {}: not a regular file", controls::Escape(path)));
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, reported as a running conversion; the
  // descriptor is closed on every failure, so fd_ stays -1.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      return Error("another conversion of this book is running");
    }
    return Error(fmt::format("lock {}: {}", controls::Escape(path), controls::ErrnoText(err)));
  }
  fd_ = fd;
  return Error();
}

Error Lock::TakeShared(const std::string& path) {
  if (fd_ >= 0) {
    return Error();
  }
  fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // A failed open, a missing file included, returns no error and leaves Held() false.
  if (fd_ < 0) {
    return Error();
  }
  if (flock(fd_, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return Error("a conversion of this book is running: try again when it has finished");
  }
  return Error();
}

}  // namespace book

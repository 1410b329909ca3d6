#include "render/out_file.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

Error WriteNewFile(const std::string& path, std::string_view content) {
  auto failed = [&path](int err) {
    return Error(fmt::format("cannot write {}: {}", path, std::strerror(err)));
  };
  // An earlier run's file, or a link, is removed (unlinking never follows a link); anything
  // else in the way (a folder, a device) makes the exclusive creation fail.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
      unlink(path.c_str()) != 0 && errno != ENOENT) {
    return failed(errno);
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return failed(errno);
  }
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      close(fd);
      return failed(err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Some file systems report a failed write only when the file is closed.
  if (close(fd) != 0) {
    return failed(errno);
  }
  return Error();
}

}  // namespace render

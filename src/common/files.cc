/*
 * POSIX wrappers for reading, writing and listing files, plus text helpers for paths and names.
 * System failures come back as kIO errors whose message, built by opError, holds the operation,
 * the path and errno's text. Path helpers work on text through cleanPath; only openedPath asks the
 * system, and only when a path has a folder part.
 */
#include "common/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/controls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

Error opError(std::string_view op, const std::string& path, int err) {
  return Error(ErrorCode::kIO, fmt::format("{} {}: {}", op, path, controls::ErrnoText(err)));
}

// Makes `dir` and its parents; an existing folder on the way is fine.
int mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  // An existing entry ends the recursion: a folder is success and anything else is ENOTDIR. stat
  // follows links, so a link to a folder counts as a folder.
  if (stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  std::string parent = dirName(dir);
  // dirName yields "." or "/" at the top of a relative or rooted path, and "/" for "/" itself, so
  // these tests stop the recursion there.
  if (!parent.empty() && parent != dir && parent != "." && parent != "/") {
    if (int err = mkdirAll(parent, mode); err != 0) {
      return err;
    }
  }
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return errno;
  }
  return 0;
}

}  // namespace

void createIfNotExist(const std::string& dir) {
  struct stat st;
  // lstat does not follow links, so a dangling link at `dir` counts as existing and nothing is
  // made; an error other than ENOENT also makes nothing.
  if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    (void)mkdirAll(dir, 0777);
  }
}

Error listOpenDir(int fd, std::string_view dir, std::vector<std::string>* names) {
  // fdopendir takes over the descriptor it is given: a duplicate keeps `fd` for the caller.
  int list_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) {
    return opError("open", std::string(dir), errno);
  }
  DIR* d = fdopendir(list_fd);
  if (d == nullptr) {
    int err = errno;
    close(list_fd);
    return opError("open", std::string(dir), err);
  }
  // The duplicate shares its reading position with `fd`: start from the first entry even when
  // the folder was listed before.
  rewinddir(d);
  names->clear();
  // readdir returns null both at the end and on an error, so errno is reset to 0 before each call
  // to tell the two apart.
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      names->emplace_back(name);
    }
    errno = 0;
  }
  int err = errno;
  closedir(d);
  return err != 0 ? opError("readdirent", std::string(dir), err) : Error();
}

Error listDir(const std::string& dir, std::vector<std::string>* names) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return opError("open", dir, errno);
  }
  Error err = listOpenDir(fd, dir, names);
  close(fd);
  return err;
}

Error readFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return opError("open", path, errno);
  }
  struct stat st;
  // The size is only a reserve hint; readAll reads to end of file whatever it is, so pipes and
  // empty stat sizes still work.
  size_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                    ? static_cast<size_t>(st.st_size)
                    : 0;
  Error err = readAll(fd, path, size, out);
  close(fd);
  return err;
}

Error readAll(int fd, std::string_view path, size_t size, std::string* out, size_t max_bytes) {
  out->clear();
  out->reserve(std::min(size, max_bytes));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return opError("read", std::string(path), errno);
    }
    if (n == 0) {
      return Error();
    }
    // The test compares against the room left rather than computing size + n, so the default
    // max_bytes of SIZE_MAX cannot overflow. A file of exactly max_bytes passes.
    if (static_cast<size_t>(n) > max_bytes - out->size()) {
      return Error(ErrorCode::kIO,
                   fmt::format("{} is larger than {} MB: refused", path, max_bytes >> 20));
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, std::string_view data, int* err) {
  while (!data.empty()) {
    // A short write is not a failure: the written prefix is dropped and the rest is written again.
    // EINTR retries without dropping anything.
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      *err = errno;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Error writeFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return opError("open", path, errno);
  }
  int err = 0;
  bool ok = writeAll(fd, data, &err);
  // close can report a delayed write error, so it fails the call; its errno is used only when the
  // writes succeeded, which keeps the first error.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  return ok ? Error() : opError("write", path, err);
}

std::string fileNameWithoutExtension(std::string_view fileName) {
  size_t slash = fileName.rfind('/');
  size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::string(fileName);
  }
  return std::string(fileName.substr(0, dot));
}

// The key is the stem, then the trailing number plus one as 8 big-endian bytes, then the
// extension. "page2.png" gives "page", the bytes of 3 and ".png", and "page10.png" gives the bytes
// of 11, so page2 sorts first. Code 0 marks a name with no number or one too large for 64 bits,
// and such names sort before numbered names with the same stem.
std::string sortName(std::string_view filename) {
  std::string ext;
  size_t slash = filename.rfind('/');
  size_t dot = filename.rfind('.');
  std::string_view name = filename;
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    ext = std::string(filename.substr(dot));
    name = filename.substr(0, dot);
  }
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
    --digits;
  }
  std::string_view stem = name.substr(0, digits);
  std::string_view number = name.substr(digits);
  std::uint64_t code = 0;
  if (!number.empty()) {
    std::uint64_t value = 0;
    bool fits = true;
    for (char c : number) {
      auto d = static_cast<std::uint64_t>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + d;
    }
    if (fits) {
      code = value + 1;  // the largest value wraps to 0 on purpose
    }
  }
  std::string key(stem);
  for (int shift = 56; shift >= 0; shift -= 8) {
    key.push_back(static_cast<char>((code >> shift) & 0xff));
  }
  key += ext;
  return key;
}

std::int64_t round(double num) {
  // Adding ±0.5 and truncating rounds half away from zero: 2.5 gives 3, -2.5 gives -3 and 2.4
  // gives 2.
  double t = std::trunc(num + std::copysign(0.5, num));
  // Out-of-range and NaN inputs saturate instead of invoking undefined behaviour.
  if (std::isnan(t)) {
    return 0;
  }
  // This literal is 2^63 as a double, which int64 cannot hold, so it and anything above it clamp.
  if (t >= 9223372036854775807.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (t <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(t);
}

double toFixed(double num, int precision) {
  // toFixed(1.25, 1) scales to 12.5, rounds to 13 and divides back to 1.3. A negative precision
  // rounds to tens, hundreds and so on.
  double scale = std::pow(10.0, precision);
  return static_cast<double>(round(num * scale)) / scale;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) {
      j = path.size();
    }
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    // ".." removes the element before it. At the front of a relative path it is kept, and at the
    // root it is dropped: "a/../../b" gives "../b" and "/../b" gives "/b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      out += '/';
    }
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

Error absPath(const std::string& path, std::string* out) {
  if (!path.empty() && path[0] == '/') {
    *out = cleanPath(path);
    return Error();
  }
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) {
    return Error(fmt::format("getwd: {}", controls::ErrnoText(errno)));
  }
  *out = cleanPath(std::string(buf) + "/" + path);
  return Error();
}

Error openedPath(const std::string& path, std::string* out) {
  std::string cleaned;
  if (Error err = absPath(path, &cleaned)) {
    return err;
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *out = std::move(cleaned);
    return Error();
  }
  // The folder as written, uncleaned, so that the system walks its links and ".." in order.
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  char real[PATH_MAX];
  struct stat written;
  struct stat lexical;
  // The text form is kept when the folder cannot be resolved, or when the cleaned text's folder
  // has the same device and inode as the folder the system reaches. With "link/../x.pdf" and link
  // pointing to /data/a, cleaning names x.pdf in the working folder, but the system reaches /data,
  // so the result is /data/x.pdf.
  if (realpath(folder.c_str(), real) == nullptr || stat(real, &written) != 0 ||
      (stat(dirName(cleaned).c_str(), &lexical) == 0 && lexical.st_dev == written.st_dev &&
       lexical.st_ino == written.st_ino)) {
    // Either the text names the folder the system reaches, or the folder is gone and the
    // conversion fails on its own terms: keep the text form.
    *out = std::move(cleaned);
    return Error();
  }
  *out = joinPath(real, baseName(cleaned));
  return Error();
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  // Keeping the slash makes "/x" clean to "/" rather than to an empty path, which would give ".".
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joinPath(std::string_view a, std::string_view b) {
  // An empty `a` adds no leading slash, which would otherwise make `b` rooted.
  if (a.empty()) {
    return cleanPath(b);
  }
  return cleanPath(std::string(a) + "/" + std::string(b));
}

}  // namespace files

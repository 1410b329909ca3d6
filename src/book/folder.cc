/*
 * Runs every book-folder operation relative to one open folder descriptor: walk opens each
 * intermediate path element with O_NOFOLLOW and O_DIRECTORY, and the public methods then act on
 * the last element with the *at calls. Removal recurses through removeEntryAt and removeContentsAt
 * on descriptors, and checkTreeAt walks a tree the same way. OwnedFd closes each descriptor on
 * every return path. Writing methods pass failures through noteWrite, which records the first one
 * in write_failure_, state that const methods share. SetRaceHookForTesting sets a hook that
 * removal calls between inspecting an entry and opening it.
 */
#include "book/folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "common/controls.h"
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace book {

namespace {

// Null unless SetRaceHookForTesting set it; removeEntryAt calls it just before opening a folder it
// is about to empty.
RaceHook race_hook = nullptr;

// Owns one descriptor.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  /// Gives up ownership of the descriptor.
  int release() { return std::exchange(fd_, -1); }
  /// Owns `fd` from now on; the one owned before is closed.
  void reset(int fd) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = fd;
  }
  /// Closes now and reports the close's own failure (a delayed write error).
  int closeChecked() {
    // exchange sets fd_ to -1 before the close, so the destructor never closes the same descriptor
    // a second time; errno is read straight after close, before another call can change it.
    int rc = close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Every path put into a message passes through controls::Escape here.
std::string shown(std::string_view path) {
  return controls::Escape(path);
}

Error opError(std::string_view op, std::string_view path, int err) {
  return Error(ErrorCode::kIO, fmt::format("{} {}: {}", op, shown(path), controls::ErrnoText(err)));
}

Error linkError(std::string_view path) {
  return Error(ErrorCode::kIO, fmt::format("{} is a symbolic link, which this program did not "
                                           "make: refused, nothing was written through it",
                                           shown(path)));
}

// The error for a failed open of `name` in `at` with O_NOFOLLOW: a link is named as such.
Error openError(int at, const char* name, std::string_view path, int err) {
  struct stat st;
  // Each of these errnos can come from meeting a link under O_NOFOLLOW, O_DIRECTORY or
  // O_CREAT|O_EXCL; fstatat then confirms the entry really is a link before it is reported as one,
  // otherwise the plain errno text is used.
  if ((err == ELOOP || err == ENOTDIR || err == EEXIST) &&
      fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return linkError(path);
  }
  return opError("open", path, err);
}

int openDirAt(int at, const char* name) {
  // O_NOFOLLOW guards only the last element of `name`, so callers pass single elements below an
  // already open folder.
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Declared ahead because removeContentsAt and removeEntryAt recurse into each other.
Error removeContentsAt(int fd, std::string_view dir);

// Removes entry `name` of the open folder `at` (`path` names it in messages).
Error removeEntryAt(int at, const std::string& name, std::string_view path) {
  struct stat st;
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry already gone counts as removed.
    return errno == ENOENT ? Error() : opError("lstat", path, errno);
  }
  // Anything but a folder, a link included, is unlinked itself; unlinkat does not follow a link,
  // so its target is untouched.
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) {
      return opError("remove", path, errno);
    }
    return Error();
  }
  if (race_hook != nullptr) {
    race_hook(at, name.c_str());
  }
  // The folder may have been swapped for a link since it was looked at: O_NOFOLLOW refuses
  // to open the link, so its target is never emptied.
  OwnedFd fd(openDirAt(at, name.c_str()));
  if (fd.get() < 0) {
    return openError(at, name.c_str(), path, errno);
  }
  // Contents go first because AT_REMOVEDIR removes only an empty folder; the first failure stops
  // the removal and leaves the rest in place.
  if (Error err = removeContentsAt(fd.get(), path)) {
    return err;
  }
  // ENOENT is accepted, since the folder may have vanished after it was emptied.
  if (unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return opError("remove", path, errno);
  }
  return Error();
}

Error removeContentsAt(int fd, std::string_view dir) {
  std::vector<std::string> names;
  if (Error err = files::listOpenDir(fd, dir, &names)) {
    return err;
  }
  for (const std::string& name : names) {
    // The message path grows one element per level: dir "book" and name "a" give "book/a".
    if (Error e = removeEntryAt(fd, name, fmt::format("{}/{}", dir, name))) {
      return e;
    }
  }
  return Error();
}

// depth_left counts the folder levels still allowed below `fd`: with 1, folders directly inside
// are entered but any folder inside them fails with "folders nest too deep"; with 0 any subfolder
// fails.
Error checkTreeAt(int fd, std::string_view dir, int depth_left) {
  std::vector<std::string> names;
  if (Error err = files::listOpenDir(fd, dir, &names)) {
    return err;
  }
  for (const std::string& name : names) {
    std::string path = fmt::format("{}/{}", dir, name);
    struct stat st;
    // The entry is examined without following, so a link is refused even when it points at a
    // regular file.
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return opError("lstat", path, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      return linkError(path);
    }
    if (S_ISREG(st.st_mode)) {
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      return Error(ErrorCode::kIO,
                   fmt::format("{} is neither a file nor a folder: refused", shown(path)));
    }
    if (depth_left == 0) {
      return Error(ErrorCode::kIO, fmt::format("{}: folders nest too deep", shown(path)));
    }
    // O_NOFOLLOW again refuses an entry swapped for a link after the fstatat above.
    OwnedFd sub(openDirAt(fd, name.c_str()));
    if (sub.get() < 0) {
      return openError(fd, name.c_str(), path, errno);
    }
    if (Error err = checkTreeAt(sub.get(), path, depth_left - 1)) {
      return err;
    }
  }
  return Error();
}

// The folder that holds the last element of `rel` below `root`, opened element by element
// without following links, and that last element. `*dir` stays -1 for `root` itself.
Error walk(int root, std::string_view root_path, std::string_view rel, OwnedFd* dir,
           std::string* last) {
  // For "a/b/c.txt", slash is 3 and last is "c.txt"; the loop opens "a" in root, then "b" in "a",
  // and `dir` ends holding "b". For "c.txt" there is no slash, so the loop is skipped and the
  // caller uses root.
  size_t slash = rel.rfind('/');
  *last = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (last->empty() || *last == "." || *last == "..") {
    return Error(ErrorCode::kIO, fmt::format("{}/{}: not a name inside the book folder",
                                             shown(root_path), shown(rel)));
  }
  if (slash == std::string_view::npos) {
    return Error();
  }
  int at = root;
  size_t from = 0;
  while (from < slash) {
    size_t next = std::min(rel.find('/', from), slash);
    std::string part(rel.substr(from, next - from));
    std::string path = fmt::format("{}/{}", root_path, rel.substr(0, next));
    // An empty element (as in "a//b"), "." or ".." is refused, so no path climbs out of root.
    if (part.empty() || part == "." || part == "..") {
      return Error(ErrorCode::kIO,
                   fmt::format("{}: not a name inside the book folder", shown(path)));
    }
    int fd = openDirAt(at, part.c_str());
    if (fd < 0) {
      return openError(at, part.c_str(), path, errno);
    }
    // The previous element's descriptor is closed only after the next one was opened from it; only
    // the innermost stays open.
    dir->reset(fd);  // the folder above is no longer needed
    at = fd;
    from = next + 1;
  }
  return Error();
}

}  // namespace

void SetRaceHookForTesting(RaceHook hook) {
  race_hook = hook;
}

Folder::~Folder() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      write_failure_(std::move(other.write_failure_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // The self check keeps a self-move from closing the descriptor it would then keep.
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    write_failure_ = std::move(other.write_failure_);
  }
  return *this;
}

Error Folder::Open(const std::string& path, Folder* out) {
  // O_NOFOLLOW checks only the last element of `path`; elements above it resolve as usual.
  int fd = openDirAt(AT_FDCWD, path.c_str());
  if (fd < 0) {
    return openError(AT_FDCWD, path.c_str(), path, errno);
  }
  *out = Folder();
  out->fd_ = fd;
  out->path_ = path;
  return Error();
}

std::string Folder::PathOf(std::string_view rel) const {
  return rel.empty() ? path_ : fmt::format("{}/{}", path_, rel);
}

Error Folder::noteWrite(Error err) const {
  // Only the first failure is kept; later ones still return to the caller. write_failure_ is
  // mutable, so const methods can record it.
  if (err && !write_failure_) {
    write_failure_ = err;
  }
  return err;
}

Error Folder::OpenDir(std::string_view rel, Folder* out) const {
  OwnedFd dir;
  std::string last;
  if (Error err = walk(fd_, path_, rel, &dir, &last)) {
    return err;
  }
  // `dir` is -1 when `rel` is a single element, so this folder itself is the parent; the same
  // choice recurs in every method below.
  int at = dir.get() >= 0 ? dir.get() : fd_;
  int fd = openDirAt(at, last.c_str());
  if (fd < 0) {
    return openError(at, last.c_str(), PathOf(rel), errno);
  }
  *out = Folder();
  out->fd_ = fd;
  out->path_ = PathOf(rel);
  return Error();
}

Error Folder::MakeDir(std::string_view rel, unsigned mode) const {
  OwnedFd dir;
  std::string last;
  if (Error err = walk(fd_, path_, rel, &dir, &last)) {
    return noteWrite(std::move(err));
  }
  int at = dir.get() >= 0 ? dir.get() : fd_;
  if (mkdirat(at, last.c_str(), static_cast<mode_t>(mode)) == 0) {
    return Error();
  }
  int err = errno;
  struct stat st;
  // On EEXIST the entry is inspected without following: a folder is success, a link gets its own
  // message and anything else is reported as ENOTDIR.
  if (err == EEXIST && fstatat(at, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return Error();
    }
    if (S_ISLNK(st.st_mode)) {
      return noteWrite(linkError(PathOf(rel)));
    }
    err = ENOTDIR;
  }
  return noteWrite(opError("mkdir", PathOf(rel), err));
}

bool Folder::Has(std::string_view rel) const {
  OwnedFd dir;
  std::string last;
  if (walk(fd_, path_, rel, &dir, &last)) {
    return false;
  }
  struct stat st;
  // Any fstatat failure, not only ENOENT, reads as absent, as does a failed walk.
  return fstatat(dir.get() >= 0 ? dir.get() : fd_, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Error Folder::OpenRead(std::string_view rel, int* fd) const {
  OwnedFd dir;
  std::string last;
  if (Error err = walk(fd_, path_, rel, &dir, &last)) {
    return err;
  }
  int at = dir.get() >= 0 ? dir.get() : fd_;
  std::string path = PathOf(rel);
  // Non-blocking, so that a pipe put in the book's place cannot stall the run.
  OwnedFd file(openat(at, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    return openError(at, last.c_str(), path, errno);
  }
  struct stat st;
  // The type is taken from the opened descriptor, so it describes what was actually opened rather
  // than what was there before.
  if (fstat(file.get(), &st) != 0) {
    return opError("stat", path, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return Error(ErrorCode::kIO, fmt::format("{} is not a regular file: refused", shown(path)));
  }
  // With `fd` null, OwnedFd closes the file on return, so the call only checks it.
  if (fd != nullptr) {
    *fd = file.release();
  }
  return Error();
}

Error Folder::Read(std::string_view rel, std::string* out, size_t max_bytes) const {
  int raw = -1;
  if (Error err = OpenRead(rel, &raw)) {
    return err;
  }
  OwnedFd fd(raw);
  struct stat st;
  // The size seen after opening is handed to readAll together with max_bytes.
  if (fstat(fd.get(), &st) != 0) {
    return opError("stat", PathOf(rel), errno);
  }
  return files::readAll(fd.get(), shown(PathOf(rel)), static_cast<size_t>(st.st_size), out,
                        max_bytes);
}

Error Folder::Write(std::string_view rel, std::string_view data, unsigned mode) const {
  OwnedFd dir;
  std::string last;
  if (Error err = walk(fd_, path_, rel, &dir, &last)) {
    return noteWrite(std::move(err));
  }
  int at = dir.get() >= 0 ? dir.get() : fd_;
  std::string path = PathOf(rel);
  // The old entry goes first and the new file must be new: whatever is found in its place,
  // a link included, is never written through.
  if (unlinkat(at, last.c_str(), 0) != 0 && errno != ENOENT) {
    return noteWrite(opError("remove", path, errno));
  }
  OwnedFd fd(openat(at, last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode)));
  if (fd.get() < 0) {
    return noteWrite(openError(at, last.c_str(), path, errno));
  }
  int err = 0;
  // writeAll reports the failed write's errno through `err`.
  if (!files::writeAll(fd.get(), data, &err)) {
    return noteWrite(opError("write", path, err));
  }
  // Close can report an error from earlier delayed writes, so it is checked here instead of being
  // left to the destructor.
  if (int close_err = fd.closeChecked(); close_err != 0) {
    return noteWrite(opError("close", path, close_err));
  }
  return Error();
}

Error Folder::CopyIn(const std::string& source, std::string_view rel) const {
  // `source` is outside the book and opened by path; non-blocking so that a pipe there cannot
  // stall, and only a regular file goes on to be read.
  OwnedFd in(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) {
    return opError("open", source, errno);
  }
  struct stat st;
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error(ErrorCode::kIO, fmt::format("{} is not a regular file", shown(source)));
  }
  std::string data;
  if (Error err = files::readAll(in.get(), shown(source), static_cast<size_t>(st.st_size), &data)) {
    return err;
  }
  // The copy is written owner-only (0600), then given the source's permission bits (st_mode &
  // 07777); `rel` is walked again because Write does not keep its descriptors.
  if (Error err = Write(rel, data, 0600)) {
    return err;
  }
  OwnedFd dir;
  std::string last;
  if (Error err = walk(fd_, path_, rel, &dir, &last)) {
    return noteWrite(std::move(err));
  }
  if (fchmodat(dir.get() >= 0 ? dir.get() : fd_, last.c_str(), st.st_mode & 07777, 0) != 0) {
    return noteWrite(opError("chmod", PathOf(rel), errno));
  }
  return Error();
}

Error Folder::CopyTreeIn(const std::string& source, std::string_view rel) const {
  struct stat st;
  // stat follows links: a link in the source tree is copied as what it points to.
  if (stat(source.c_str(), &st) != 0) {
    return opError("stat", source, errno);
  }
  if (Error err = MakeDir(rel, st.st_mode & 07777)) {
    return err;
  }
  std::vector<std::string> names;
  if (Error err = files::listDir(source, &names)) {
    return err;
  }
  Error result;
  for (const std::string& name : names) {
    std::string from = source + "/" + name;
    std::string to = fmt::format("{}/{}", rel, name);
    // An entry whose stat fails goes to CopyIn, whose open or type check then reports it.
    bool is_dir = stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A failure does not stop the loop; each one replaces `result`, so the last is returned.
    if (Error err = is_dir ? CopyTreeIn(from, to) : CopyIn(from, to)) {
      result = std::move(err);
    }
  }
  return result;
}

Error Folder::Rename(std::string_view from, std::string_view to) const {
  OwnedFd from_dir;
  OwnedFd to_dir;
  std::string from_last;
  std::string to_last;
  if (Error err = walk(fd_, path_, from, &from_dir, &from_last)) {
    return noteWrite(std::move(err));
  }
  if (Error err = walk(fd_, path_, to, &to_dir, &to_last)) {
    return noteWrite(std::move(err));
  }
  if (renameat(from_dir.get() >= 0 ? from_dir.get() : fd_, from_last.c_str(),
               to_dir.get() >= 0 ? to_dir.get() : fd_, to_last.c_str()) != 0) {
    int err = errno;
    return noteWrite(
        Error(ErrorCode::kIO, fmt::format("rename {} {}: {}", shown(PathOf(from)),
                                          shown(PathOf(to)), controls::ErrnoText(err))));
  }
  return Error();
}

Error Folder::List(std::string_view rel, std::vector<std::string>* names) const {
  if (rel.empty()) {
    return files::listOpenDir(fd_, path_, names);
  }
  // A temporary Folder holds the subfolder; its destructor closes it when List returns.
  Folder sub;
  if (Error err = OpenDir(rel, &sub)) {
    return err;
  }
  return files::listOpenDir(sub.fd_, sub.path_, names);
}

Error Folder::Remove(std::string_view rel) const {
  OwnedFd dir;
  std::string last;
  if (Error err = walk(fd_, path_, rel, &dir, &last)) {
    return err;
  }
  // Through removeEntryAt, a missing entry is no failure and a folder is emptied before it is
  // removed.
  return removeEntryAt(dir.get() >= 0 ? dir.get() : fd_, last, PathOf(rel));
}

Error Folder::RemoveContents() const {
  // Only the entries go; this folder and its descriptor stay.
  return removeContentsAt(fd_, path_);
}

Error Folder::CheckTree(int max_depth) const {
  return checkTreeAt(fd_, path_, max_depth);
}

}  // namespace book

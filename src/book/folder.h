#pragma once

// The book folder as the program touches it: opened once, and every folder and file below it
// made, opened, listed and removed relative to that handle, one path element at a time and
// never through a symbolic link. A link met where a file or folder is expected is an error
// that names it, so nothing is ever read or written outside the folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace book {

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  /// Opens the folder `path`; its last element must be a folder, not a link to one.
  static Error Open(const std::string& path, Folder* out);

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  /// The folder's path as opened, for messages and for programs that write into it by path.
  const std::string& Path() const { return path_; }
  /// Path() joined with `rel`.
  std::string PathOf(std::string_view rel) const;

  /// Opens the folder `rel` below this one.
  Error OpenDir(std::string_view rel, Folder* out) const;
  /// Makes the folder `rel` (its parent must exist) with `mode` before the umask; an existing
  /// folder is fine, anything else there is an error.
  Error MakeDir(std::string_view rel, unsigned mode = 0755) const;
  /// Whether anything is at `rel` (a link counts).
  bool Has(std::string_view rel) const;
  /// Reads the regular file `rel` whole; fails when it holds more than `max_bytes`.
  Error Read(std::string_view rel, std::string* out, size_t max_bytes = SIZE_MAX) const;
  /// Opens the regular file `rel` for reading (a pipe, device or link is refused) and gives its
  /// descriptor in `*fd`, to be closed by the caller; with `fd` null the file is only checked.
  Error OpenRead(std::string_view rel, int* fd) const;
  /// Replaces `rel` with a new file made with `mode` (before the umask) holding `data`; every
  /// write and the close are checked.
  Error Write(std::string_view rel, std::string_view data, unsigned mode = 0666) const;
  /// Copies the file `source` from outside the book (a path, as the data folder gives it) to
  /// `rel`, which gets the permissions of `source`.
  Error CopyIn(const std::string& source, std::string_view rel) const;
  /// Copies the folder `source` from outside the book to the folder `rel`, made when missing;
  /// goes on after a failed entry and returns the last failure.
  Error CopyTreeIn(const std::string& source, std::string_view rel) const;
  /// Moves `from` to `to`, both below this folder; an entry at `to` is replaced.
  Error Rename(std::string_view from, std::string_view to) const;
  /// Names of the entries of the folder `rel` ("" for this one), in the file system's order.
  Error List(std::string_view rel, std::vector<std::string>* names) const;
  /// Removes `rel` with everything below it; a missing one is no failure.
  Error Remove(std::string_view rel) const;
  /// Removes everything below this folder.
  Error RemoveContents() const;
  /// Fails, naming the entry, when anything below this folder is neither a regular file nor a
  /// folder (a link, a device, a pipe) or folders nest deeper than `max_depth`.
  Error CheckTree(int max_depth = 8) const;

  /// The first failed write, copy, folder creation or rename since the folder was opened: a
  /// book with such a failure is incomplete.
  const Error& WriteFailure() const { return write_failure_; }

 private:
  Error noteWrite(Error err) const;

  int fd_ = -1;
  std::string path_;
  mutable Error write_failure_;
};

/// Called in removal between looking at an entry and opening it as a folder, so that tests can
/// swap the entry at that moment; null outside tests.
using RaceHook = void (*)(int dir_fd, const char* name);
void SetRaceHookForTesting(RaceHook hook);

}  // namespace book

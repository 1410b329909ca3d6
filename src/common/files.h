#pragma once

// File and folder operations, and the small text and number helpers used for names and sizes.
// The book folder itself is written only through book::Folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace files {

/// Makes `dir` and its missing parents (rwxrwxrwx before the umask) only when it does not
/// exist; every failure is ignored.
void createIfNotExist(const std::string& dir);
/// Reads a whole file into `out`.
Error readFile(const std::string& path, std::string* out);
/// Reads the open file `fd` to its end into `out`; `size` is a hint. `path` names the file in
/// messages as given (escape it first where it comes from outside). Fails when the file holds
/// more than `max_bytes`.
Error readAll(int fd, std::string_view path, size_t size, std::string* out,
              size_t max_bytes = SIZE_MAX);
/// Writes all of `data` to `fd`; false with the errno in `*err` when a write fails.
bool writeAll(int fd, std::string_view data, int* err);
/// Creates `path` anew with `mode` (before the umask) and writes `data` in one piece.
Error writeFile(const std::string& path, std::string_view data, unsigned mode = 0666);

/// Names of the entries of `dir` in the order the file system gives them.
Error listDir(const std::string& dir, std::vector<std::string>* names);
/// The same for the open folder `fd` (`dir` names it in messages); `fd` stays open.
Error listOpenDir(int fd, std::string_view dir, std::vector<std::string>* names);

/// The name without its extension (the part of the last element from its last dot).
std::string fileNameWithoutExtension(std::string_view fileName);
/// A key under which file names sort in natural order (page2 before page10).
std::string sortName(std::string_view filename);
/// Rounds half away from zero.
std::int64_t round(double num);
/// `num` rounded to `precision` decimal places, in binary floating point.
double toFixed(double num, int precision);

/// Lexically cleaned path: no "." or ".." elements, no doubled or trailing separators.
std::string cleanPath(std::string_view path);
/// `path` made absolute against the working folder and cleaned.
Error absPath(const std::string& path, std::string* out);
/// `path` made absolute as the system opens it: like absPath, except that when a symbolic link
/// before ".." makes the cleaned text name another folder than the one the system reaches, the
/// folder part is the one the system reaches (its real path). The last element is kept as given.
Error openedPath(const std::string& path, std::string* out);
/// Everything before the last element ("/a/b/c.pdf" gives "/a/b"; "/x" gives "/").
std::string dirName(std::string_view path);
/// The last element of the path.
std::string baseName(std::string_view path);
/// `a` and `b` joined with one separator and cleaned.
std::string joinPath(std::string_view a, std::string_view b);

}  // namespace files

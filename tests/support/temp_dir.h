#pragma once

#include <string>
#include <string_view>

namespace testing_support {

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string Sub(std::string_view name) const;

 private:
  std::string path_;
};

/// Changes the working folder for the lifetime of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string old_;
};

/// Writes `data` to `path`, making missing parent folders.
void WriteFileOrDie(const std::string& path, std::string_view data);
/// The whole content of `path`; empty when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);
/// Whether anything exists at `path` (links not followed).
bool Exists(const std::string& path);

/// A minimal data folder for qeb35 under the home folder `home` (qeb3data/qeb35 with the
/// converter's manifest and the page and contents templates).
void WriteMinimalDataFolder(const std::string& home);

}  // namespace testing_support

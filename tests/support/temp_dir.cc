/*
 * Filesystem helpers for tests. TempDir makes a unique folder with mkdtemp under $TMPDIR, or /tmp
 * when that is unset or empty. On destruction it gives owner permissions back to nested folders so
 * remove_all can delete them. ScopedChdir switches the working folder and returns to the one it
 * found. The free functions write, read and probe files, and WriteMinimalDataFolder uses
 * WriteFileOrDie to lay out three files under a given home folder.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qeb35-test-XXXXXX";
  // mkdtemp fills in the XXXXXX inside the buffer, so `pattern` holds the created path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every filesystem call reports through `ec` instead of throwing, since this runs in a
  // destructor. The walk stops at the first error.
  std::error_code ec;
  // Tests may leave folders without write permission behind; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The permission is added before increment descends into that folder, so a folder a test
    // locked becomes readable in time to be walked. Links are left alone.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Sub(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  // The old folder is taken before the change. If switching to `dir` throws, the object is never
  // built and nothing is restored.
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  // A failure to return is ignored, because the destructor must not throw.
  std::filesystem::current_path(old_, ec);
}

void WriteFileOrDie(const std::string& path, std::string_view data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // A failed open leaves the stream failed, so this one check covers both open and write errors.
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // When the file cannot be opened, nothing is inserted and the result is empty.
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void WriteMinimalDataFolder(const std::string& home) {
  WriteFileOrDie(home + "/qeb3data/qeb35/manifest", "# minimal\n");
  WriteFileOrDie(home + "/qeb3data/qeb35/page.tpl",
                 "<html><head><title>{{ .Title }}</title></head><body><div "
                 "id=\"page-container\">{{ .Content }}</div></body></html>");
  WriteFileOrDie(home + "/qeb3data/qeb35/toc.tpl",
                 "<html><head></head><body>{{ .Content }}</body></html>");
}

}  // namespace testing_support

/*
 * Turns the batch's input into books: a list file's lines or a folder's PDFs become Book entries
 * with absolute paths, relative ones counted from the list's folder. Each book gets a working
 * folder key made of its name and a hash of its path, and a PDF in the same directory as an
 * earlier one is tied to that one, since both would use one export folder. Layout derives the
 * reports and batch-logs from the directory ReadBooks sets.
 */
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/files.h"
#include "app/run_log.h"
#include "batch/batch.h"

#include <dirent.h>
#include <sys/stat.h>

namespace batch {

namespace {

constexpr std::string_view kReportJson = "batch-report.json";
constexpr std::string_view kReportTsv = "batch-report.tsv";
constexpr std::string_view kLogs = "batch-logs";
// Name bytes kept in a working folder's name; the hash keeps it unique.
constexpr std::size_t kKeyNameBytes = 80;

bool endsWithPdf(std::string_view name) {
  // Case matters and the name must be longer than the suffix: "a.pdf" counts, "A.PDF" and ".pdf"
  // do not.
  return name.size() > 4 && name.substr(name.size() - 4) == ".pdf";
}

// Every "*.pdf" file under `dir`, its folders walked in name order; links to folders are not
// followed (a link back up would never end), links to files are taken.
void findPdfs(const std::string& dir, std::vector<std::string>* out) {
  std::vector<std::string> names;
  if (app::listDir(dir, &names)) {
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Avoids a doubled slash when walking from the root.
    std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // A folder named batch-logs is skipped at any depth, so the batch's own working folders are
      // never searched.
      if (name != std::string(kLogs)) {
        findPdfs(path, out);
      }
    } else if (endsWithPdf(name)) {
      out->push_back(path);
    }
  }
}

}  // namespace

std::string Layout::logs() const {
  return app::joinPath(dir, kLogs);
}
std::string Layout::bookDir(const Book& book) const {
  return logs() + "/" + book.key;
}
std::string Layout::resultFile(const Book& book) const {
  return bookDir(book) + "/result";
}
std::string Layout::reportJson() const {
  return app::joinPath(dir, kReportJson);
}
std::string Layout::reportTsv() const {
  return app::joinPath(dir, kReportTsv);
}

std::vector<std::string> parseList(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    std::size_t first = line.find_first_not_of(" \t");
    // A line of only blanks and tabs, or one like "  # old", is dropped, while " b.pdf" keeps its
    // leading blank.
    if (first == std::string_view::npos || line[first] == '#') {
      continue;
    }
    paths.emplace_back(line);
  }
  return paths;
}

Error ReadBooks(const std::string& list, std::vector<Book>* books, Layout* layout) {
  std::string abs_list;
  if (Error err = app::absPath(list, &abs_list)) {
    return err;
  }
  struct stat st;
  if (stat(abs_list.c_str(), &st) != 0) {
    return Error(fmt::format("{}: {}", app::escapeControls(list), app::errnoText(errno)));
  }
  std::vector<std::string> paths;
  std::string base;
  if (S_ISDIR(st.st_mode)) {
    layout->dir = abs_list;
    base = abs_list;
    findPdfs(abs_list, &paths);
  } else {
    std::string text;
    if (Error err = app::readFile(abs_list, &text)) {
      return Error(fmt::format("{}: {}", app::escapeControls(list), err.Message()));
    }
    layout->dir = app::dirName(abs_list);
    base = layout->dir;
    paths = parseList(text);
  }
  // The books are replaced only once the list has been read; a failure above leaves them as they
  // were.
  books->clear();
  for (std::string& path : paths) {
    Book book;
    book.abs_path = path.starts_with('/') ? app::cleanPath(path) : app::joinPath(base, path);
    book.path = std::move(path);
    books->push_back(std::move(book));
  }
  planBooks(books);
  return Error();
}

std::string bookKey(std::string_view abs_path) {
  std::string name = app::baseName(abs_path);
  if (endsWithPdf(name)) {
    name.resize(name.size() - 4);
  }
  std::string key;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Control bytes become underscores; every other byte, UTF-8 included, is kept.
    key += u < 0x20 || u == 0x7f ? '_' : c;
  }
  if (key.size() > kKeyNameBytes) {
    std::size_t cut = kKeyNameBytes;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    key.resize(cut);
  }
  // An empty or dot-led name would give a hidden or special folder name, so ".hidden.pdf" becomes
  // "book.hidden".
  if (key.empty() || key.starts_with('.')) {
    key.insert(0, "book");
  }
  // FNV-1a, 32 bits: stable across runs and machines, so a rerun finds its folder.
  std::uint32_t hash = 2166136261u;
  for (char c : abs_path) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  // The name part, a dash and eight lowercase hex digits of the hash, such as "Report-" followed
  // by them.
  return fmt::format("{}-{:08x}", key, hash);
}

void planBooks(std::vector<Book>* books) {
  std::map<std::string, std::size_t> by_folder;
  for (std::size_t i = 0; i < books->size(); ++i) {
    Book& book = (*books)[i];
    // Every book gets a key, whether its PDF exists or not.
    book.key = bookKey(book.abs_path);
    // Only existing files claim a book folder: qeb35 itself reports a missing one.
    struct stat st;
    if (stat(book.abs_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // The first existing PDF of a directory owns its export folder; each later one records that
    // book's listed path, and same_file when both resolve to one absolute path.
    auto [it, inserted] = by_folder.emplace(app::dirName(book.abs_path), i);
    if (!inserted) {
      const Book& first = (*books)[it->second];
      book.shares_with = first.path;
      book.same_file = first.abs_path == book.abs_path;
    }
  }
}

}  // namespace batch

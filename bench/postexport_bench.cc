// Times the whole post-export pass over converter output made by the fake converter and prints
// pages per second and peak memory. Usage: postexport_bench [pages] [bytes-per-page]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/convertor.h"
#include "app/files.h"
#include "common/heap.h"
#include "process/process.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a nested path can be written into an empty folder.
void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Prepares converter output for `pages` pages in `dir`/export and a data folder in `dir`/data.
bool prepare(const std::string& dir, int pages, int bytes) {
  // Copies the whole built data folder when it holds the page template; otherwise it writes
  // minimal page and table-of-contents templates with only the Title and Content fields.
  std::string built = std::string(QEB_BINARY_DIR) + "/qeb3data";
  std::string data = dir + "/data";
  std::error_code ec;
  if (fs::exists(built + "/qeb35/page.tpl")) {
    fs::copy(built, data, fs::copy_options::recursive, ec);
  } else {
    writeText(data + "/qeb35/page.tpl",
              "<!DOCTYPE html>\n<html><head><title>{{ .Title }}</title></head><body><div "
              "id=\"bookmarksBar\"></div><div id=\"page-container\">{{ .Content }}</div>"
              "</body></html>\n");
    writeText(data + "/qeb35/toc.tpl", "<html><body>{{ .Content }}</body></html>");
  }
  // The manifest is written in both cases, replacing any copied one.
  writeText(data + "/qeb35/manifest", "# bench\n");
  writeText(dir + "/book.pdf", "%PDF-1.4\n");
  // The fake converter's page count and page size go through the environment, which the child
  // process started by the runner inherits.
  setenv("QEB_FAKE_PAGES", std::to_string(pages).c_str(), 1);
  setenv("QEB_FAKE_PAGE_BYTES", std::to_string(bytes).c_str(), 1);
  process::PosixRunner runner;
  app::App a;
  a.pathData = data + "/qeb35";
  // The program is the fake docker, and the arguments are the ones convertCommand builds for the
  // container, so the fake gets the same command line as a real run.
  std::vector<std::string> argv = {std::string(QEB_FAKEBIN_DIR) + "/docker"};
  for (std::string& arg : app::convertCommand(a, dir, "book.pdf").ContainerArgs()) {
    argv.push_back(std::move(arg));
  }
  process::Result r = runner.run(argv, false);
  if (r.error) {
    std::fprintf(stderr, "fake converter: %s\n", r.error.Message().c_str());
    return false;
  }
  return true;
}

// Runs the pass in a child process so that its peak memory is its own.
void measure(int pages, int bytes) {
  // mkdtemp overwrites the XXXXXX in place, so pattern then holds the new folder's name.
  char pattern[] = "/tmp/qeb35-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return;
  }
  std::string dir = pattern;
  if (!prepare(dir, pages, bytes)) {
    return;
  }
  // The total size of the .page files gives the KB per page and MB/s figures.
  std::uintmax_t input = 0;
  for (const auto& e : fs::directory_iterator(dir + "/export")) {
    if (e.path().extension() == ".page") {
      input += e.file_size();
    }
  }
  // The pipe carries two doubles from the child: the seconds taken and the bytes held by the
  // search texts.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    // The child moves into the folder so that the relative PathPDF "book.pdf" resolves.
    if (chdir(dir.c_str()) != 0) {
      _exit(2);
    }
    app::App a;
    a.Verbose = false;
    a.PathPDF = "book.pdf";
    a.ExportPath = dir + "/export";
    a.pathData = dir + "/data/qeb35";
    a.pathAssets = dir + "/data";
    app::SurveyResult surveyed;
    // Every page from 1 to pages gets the same survey data, and the table of contents has two
    // entries, the second at page pages / 2.
    for (int i = 1; i <= pages; ++i) {
      surveyed.pages[i] = app::pageData{"", "", 841.89, 595.28, 0};
    }
    surveyed.tableOfContent = {{"Глава 1", 1}, {"Глава 2", pages / 2}};
    app::PageDocuments documents;
    // Only postExport is timed; saveToc runs afterwards, outside the measurement.
    auto start = std::chrono::steady_clock::now();
    Error err = a.postExport(surveyed, &documents);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Sums the capacity of each page's search text, an estimate of the memory those strings hold.
    double texts = 0;
    for (const auto& [page, text] : documents.texts) {
      texts += static_cast<double>(text.capacity());
    }
    // saveToc runs only after postExport succeeds, and its failure also makes the child exit with
    // 1.
    if (!err) {
      err = a.saveToc(surveyed);
    }
    (void)!write(pipe_fds[1], &seconds, sizeof seconds);
    (void)!write(pipe_fds[1], &texts, sizeof texts);
    // _exit ends the child without running destructors or exit handlers.
    _exit(err ? 1 : 0);
  }
  // With the write end closed here, a child that dies before writing leaves the reads at end of
  // file and both figures at 0.
  close(pipe_fds[1]);
  double seconds = 0;
  double texts = 0;
  (void)!read(pipe_fds[0], &seconds, sizeof seconds);
  (void)!read(pipe_fds[0], &texts, sizeof texts);
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reports the child's own peak resident size in kilobytes, which the line below divides by
  // 1024 to get MB.
  wait4(pid, &status, 0, &usage);
  std::printf(
      "post-export: %5d pages of %6.1f KB: %7.3f s, %7.0f pages/s, %6.1f MB/s, peak RSS %6.1f "
      "MB (search texts %5.1f MB)%s\n",
      pages, static_cast<double>(input) / pages / 1024.0, seconds, pages / seconds,
      static_cast<double>(input) / 1e6 / seconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
      texts / 1e6, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (failed)");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before anything is measured; the forked child inherits the setting.
  heap::KeepLargeBlocks();  // as qeb35 does
  // Defaults are 1000 pages of 40000 bytes; atoi gives 0 for an argument that is not a number.
  int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  int bytes = argc > 2 ? std::atoi(argv[2]) : 40000;
  // Two sizes show whether memory grows with the page count.
  measure(pages / 4, bytes);
  measure(pages, bytes);
  return 0;
}

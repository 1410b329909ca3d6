#include "app/convertor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

#include "app/files.h"
#include "html/html.h"
#include "process/process.h"
#include "tmpl/template.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

constexpr std::string_view kContainerData = "/usr/local/share/pdf2htmlEX";

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return std::string();
}

}  // namespace

App::App()
    : clock([] { return std::time(nullptr); }),
      console(&std::cout),
      own_runner_(std::make_unique<process::PosixRunner>()) {
  runner = own_runner_.get();
}

App::~App() {
  if (lock_fd_ >= 0) {
    close(lock_fd_);
  }
}

Error New(const std::string& pdfPath, bool fallback, bool verbose, bool debug,
          std::unique_ptr<App>* out) {
  std::string abs;
  if (Error err = absPath(pdfPath, &abs)) {
    return err;
  }
  auto a = std::make_unique<App>();
  a->PathPDF = pdfPath;
  a->ExportPath = joinPath(dirName(abs), exportFolder);
  a->Fallback = fallback;
  a->Verbose = verbose;
  a->Debug = debug;
  *out = std::move(a);
  return Error();
}

std::string getDataPath() {
  std::string home = homeFolder();
  if (!home.empty()) {
    std::string path = joinPath(joinPath(home, "qeb3data"), "qeb35");
    if (exists(path)) {
      return path;
    }
  }
  return "/opt/qeb3data/qeb35";
}

std::string App::Run(Error* error) {
  logInfo("Get toc data...");
  pathData = getDataPath();
  pathAssets = dirName(pathData);
  if (Error err = survey()) {
    *error = err;
    return qebLogs;
  }
  *error = convert();
  return qebLogs;
}

std::string converterPdfName(const std::string& path_pdf) {
  std::string name = baseName(path_pdf);
  if (!name.empty() && name[0] == '-') {
    return "./" + name;
  }
  return name;
}

namespace {

// The container command up to the converter's options: mounts, image, program.
std::vector<std::string> containerCommand(const App& a, const std::string& pdf_dir) {
  return {"run",
          "--rm",
          "-v",
          pdf_dir + ":/pdf",
          "-v",
          a.pathData + ":" + std::string(kContainerData),
          std::string(dockerImage),
          "pdf2htmlEX"};
}

// The converter's options from "--split-pages" up to "--vdpi" and its value.
void appendPageOptions(std::vector<std::string>* args, const std::string& dest_dir) {
  args->insert(args->end(),
               {"--split-pages", "1", "--page-filename", "%03d.page", "--embed", "cifjO",
                "--dest-dir", dest_dir, "--bg-format", std::string(imageFormat), "--css-filename",
                "qeb.css", "--hdpi", std::string(exportDPI), "--vdpi", std::string(exportDPI)});
}

}  // namespace

std::vector<std::string> convertArgs(const App& a, const std::string& pdf_dir,
                                     const std::string& pdf_name) {
  std::vector<std::string> args = containerCommand(a, pdf_dir);
  appendPageOptions(&args, "/pdf/" + std::string(exportFolder));
  args.insert(args.end(), {"--debug", a.Debug ? "1" : "0", "--zoom", fmt::format("{:.0f}", zoom),
                           "--fallback", a.Fallback ? "1" : "0", pdf_name, "index.xhtml"});
  return args;
}

std::vector<std::string> coverArgs(const App& a, const std::string& pdf_dir,
                                   const std::string& pdf_name, const std::string& work_name) {
  std::vector<std::string> args = containerCommand(a, pdf_dir);
  args.insert(args.end(), {"-l", "1"});
  appendPageOptions(&args, "/pdf/" + work_name);
  args.insert(args.end(),
              {"--zoom", fmt::format("{:.0f}", zoom), "--fallback", "1", pdf_name, "index.xhtml"});
  return args;
}

Error converterFromEnvironment(Converter* out) {
  const char* value = std::getenv("QEB_CONVERTER");
  std::string_view v = value == nullptr ? "" : value;
  if (v.empty() || v == "docker") {
    *out = Converter::kDocker;
  } else if (v == "builtin") {
    *out = Converter::kBuiltin;
  } else {
    return Error(
        fmt::format("QEB_CONVERTER={}: unknown converter (use \"docker\" or \"builtin\")", v));
  }
  return Error();
}

std::string findBuiltinConverter() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string beside =
        joinPath(dirName(std::string(buf, static_cast<size_t>(n))), "qeb35-render");
    if (access(beside.c_str(), X_OK) == 0) {
      return beside;
    }
  }
  return "qeb35-render";
}

Error App::runConverter(std::vector<std::string> args, const std::string& host_dest,
                        const std::string& abs_pdf, bool capture, std::string* output) {
  std::vector<std::string> argv;
  if (converter == Converter::kDocker) {
    argv = {"docker"};
    argv.insert(argv.end(), args.begin(), args.end());
  } else {
    // Our own converter runs on the host: host paths replace the container's.
    argv = {builtinConverter.empty() ? findBuiltinConverter() : builtinConverter};
    for (size_t i = 8; i < args.size(); ++i) {
      argv.push_back(args[i]);
      if (args[i] == "--dest-dir" && i + 1 < args.size()) {
        argv.push_back(host_dest);
        ++i;
      }
    }
    argv[argv.size() - 2] = abs_pdf;
  }
  process::Result r = runner->run(argv, capture);
  if (output != nullptr) {
    *output = std::move(r.output);
  }
  return r.error;
}

std::string outputTail(std::string_view output) {
  constexpr size_t kMaxLines = 20;
  constexpr size_t kMaxBytes = 4096;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
    output.remove_suffix(1);
  }
  size_t from = 0;
  size_t lines = 0;
  for (size_t i = output.size(); i > 0; --i) {
    if (output[i - 1] == '\n' && ++lines == kMaxLines) {
      from = i;
      break;
    }
  }
  from = std::max(from, output.size() > kMaxBytes ? output.size() - kMaxBytes : 0);
  return std::string(output.substr(from));
}

Error checkExportFolder(const std::string& export_path, const std::string& abs_pdf) {
  struct stat st;
  if (lstat(export_path.c_str(), &st) != 0) {
    return Error();  // made afresh by the run
  }
  // Emptying goes through a link to its target, which the program did not make.
  if (S_ISLNK(st.st_mode)) {
    return Error(
        fmt::format("The export folder {} is a symbolic link: refused, nothing was removed",
                    escapeControls(export_path)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error(fmt::format("The export folder {} is not a folder: refused, nothing was removed",
                             escapeControls(export_path)));
  }
  // The PDF itself must survive the emptying, also when it is reached through links.
  char real_export[PATH_MAX];
  char real_pdf[PATH_MAX];
  if (realpath(export_path.c_str(), real_export) != nullptr &&
      realpath(abs_pdf.c_str(), real_pdf) != nullptr) {
    std::string_view folder = real_export;
    std::string_view pdf = real_pdf;
    if (pdf.size() > folder.size() && pdf.substr(0, folder.size()) == folder &&
        (folder == "/" || pdf[folder.size()] == '/')) {
      return Error(
          fmt::format("The PDF {} lies inside the export folder {}: refused, nothing was removed",
                      escapeControls(pdf), escapeControls(export_path)));
    }
  }
  return Error();
}

Error App::lockBook(const std::string& pdf_dir) {
  if (lock_fd_ >= 0) {
    return Error();
  }
  std::string path = joinPath(pdf_dir, std::string(exportFolder) + ".lock");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    int err = errno;
    return Error(fmt::format("lock {}: {}", escapeControls(path), errnoText(err)));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Error(fmt::format("lock {}: not a regular file", escapeControls(path)));
  }
  // The lock belongs to the open file, so the system drops it when a run ends in any way,
  // a killed one included; the file itself stays for the next run.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      return Error("another conversion of this book is running");
    }
    return Error(fmt::format("lock {}: {}", escapeControls(path), errnoText(err)));
  }
  lock_fd_ = fd;
  return Error();
}

Error App::convert() {
  logInfo("Start convert...");
  std::string abs_pdf;
  Error abs_err = absPath(PathPDF, &abs_pdf);
  std::string pdf_dir = abs_err ? std::string() : dirName(abs_pdf);
  if (!abs_err && converter == Converter::kDocker) {
    // docker -v splits its value at ':', so such a folder would mount something else. Checked
    // before the export folder is emptied, so a refused run loses nothing.
    for (const std::string* host : {&pdf_dir, &pathData}) {
      if (host->find(':') != std::string::npos) {
        Error err(fmt::format("Folder {} cannot be mounted into the container: its path holds ':'",
                              *host));
        logError(err.Message());
        return err;
      }
    }
  }
  if (!abs_err) {
    if (Error err = lockBook(pdf_dir)) {
      logError(err.Message());
      return err;
    }
    if (Error err = checkExportFolder(ExportPath, abs_pdf)) {
      logError(err.Message());
      return err;
    }
  }
  (void)createDir(ExportPath);
  if (abs_err) {
    logError("Get Abs", abs_err.Message());
    return abs_err;
  }
  std::vector<std::string> args = convertArgs(*this, pdf_dir, converterPdfName(PathPDF));
  std::string output;
  if (Error err = runConverter(args, ExportPath, abs_pdf, true, &output)) {
    logError(err.Message());
    // The converter's own words say why; a status alone does not.
    if (!output.empty()) {
      logDebug(output + "\n");
      logError("Converter output:\n" + outputTail(output));
    }
    return err;
  }
  logDebug(output + "\n");
  if (!exists(joinPath(ExportPath, "index.xhtml"))) {
    logError("PDF", escapeControls(PathPDF), "is not exported.");
    return Error(fmt::format("PDF {} is not exported.", escapeControls(PathPDF)));
  }
  logInfo("End convert.");
  if (Error err = postExport()) {
    logError(err.Message());
    logError("PDF", escapeControls(PathPDF), "is not exported.");
    return err;
  }
  if (Error err = saveToc()) {
    logError(err.Message());
    logError("PDF", escapeControls(PathPDF), "is not exported.");
    return err;
  }
  logInfo("End.");
  return Error();
}

Error App::createCover() {
  std::string cover = joinPath(joinPath(ExportPath, "icons"), "cover.jpg");
  std::string bg = "bg1." + std::string(imageFormat);
  if (Fallback) {
    (void)copyFile(joinPath(joinPath(ExportPath, "images"), bg), cover);
    return Error();
  }
  std::string abs_pdf;
  if (Error err = absPath(PathPDF, &abs_pdf)) {
    return err;
  }
  std::string pdf_dir = dirName(abs_pdf);
  // A "cover" folder that is already there belongs to somebody else: take a free name.
  std::string work_name = "cover";
  for (int i = 2; exists(joinPath(pdf_dir, work_name)); ++i) {
    work_name = fmt::format("cover-{}", i);
  }
  std::string work = joinPath(pdf_dir, work_name);
  (void)createDir(work);
  std::vector<std::string> args = coverArgs(*this, pdf_dir, converterPdfName(PathPDF), work_name);
  if (Error err = runConverter(args, work, abs_pdf, false, nullptr)) {
    return err;
  }
  (void)copyFile(joinPath(work, bg), cover);
  (void)removeAll(work);
  return Error();
}

Error App::saveToc() {
  logInfo("Create index.xhtml...");
  tmpl::Template tpl;
  if (Error err = tmpl::Template::ParseFile(joinPath(pathData, "toc.tpl"), &tpl)) {
    return err;
  }
  std::string index = joinPath(ExportPath, "index.xhtml");
  if (Error err = writeFile(index, "")) {
    logError(err.Message());
    return err;
  }
  pageData first;
  if (auto it = pdfPages.find(1); it != pdfPages.end()) {
    first = it->second;
  }
  tmpl::Record record;
  record["Title"] = std::string("Оглавление");
  record["Content"] = toc;
  record["Height"] = 0.0;
  record["Width"] = first.Width;
  record["PageNum"] = std::int64_t{0};
  std::string text;
  if (Error err = tpl.Execute(record, &text)) {
    logError(err.Message());  // the partial output is still edited and kept
  }
  if (Error err = writeFile(index, text)) {
    return err;
  }
  html::Document doc;
  if (Error err = html::Document::Parse(text, &doc)) {
    return err;
  }
  addBookPieces(&doc, first.Height, first.Width);
  for (html::Node* help : doc.Select("#Help")) {
    help->SetAttr("href", kHelpUrl);
  }
  for (html::Node* titul : doc.Select("#TitulBook")) {
    doc.Remove(titul);  // one inside another is already gone with it; that is harmless
  }
  std::string out;
  if (Error err = doc.Serialize(&out)) {
    return err;
  }
  (void)writeFile(index, out);
  return Error();
}

}  // namespace app

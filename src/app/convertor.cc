#include "app/convertor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>

#include <fmt/format.h>

#include "app/files.h"
#include "book/folder.h"
#include "book/renewal.h"
#include "html/html.h"
#include "process/process.h"
#include "tmpl/template.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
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

App::App(World world)
    : log_(
          world.clock ? std::move(world.clock) : [] { return std::time(nullptr); },
          world.console != nullptr ? world.console : &std::cout),
      own_runner_(world.runner != nullptr ? nullptr : std::make_unique<process::PosixRunner>()),
      runner_(world.runner != nullptr ? world.runner : own_runner_.get()) {}

App::~App() = default;

Error New(const std::string& pdfPath, bool fallback, bool verbose, bool debug,
          std::unique_ptr<App>* out, World world) {
  std::string abs;
  if (Error err = openedPath(pdfPath, &abs)) {
    return err;
  }
  auto a = std::make_unique<App>(std::move(world));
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
  try {
    logInfo("Get toc data...");
    pathData = getDataPath();
    pathAssets = dirName(pathData);
    SurveyResult surveyed;
    if (Error err = survey(&surveyed)) {
      *error = err;
      return qebLogs();
    }
    *error = convert(surveyed);
  } catch (const std::bad_alloc&) {
    *error = logged(outOfMemory());
  }
  return qebLogs();
}

Error App::survey(SurveyResult* out) {
  Error err = Survey(PathPDF, kMaxPages, out);
  for (const std::string& note : out->notes) {
    logInfo(note);
  }
  return logged(std::move(err));
}

Error App::outOfMemory() const {
  // What the step held is freed on the way here, which leaves enough to say so.
  return Error(fmt::format("out of memory at the step \"{}\": stopped", log_.LastInfo()));
}

std::string converterPdfName(const std::string& path_pdf) {
  std::string name = baseName(path_pdf);
  if (!name.empty() && name[0] == '-') {
    return "./" + name;
  }
  return name;
}

namespace {

// The container's working folder, where the PDF's folder is mounted.
constexpr std::string_view kContainerWork = "/pdf";

// The page options of both runs, around the destination folder `dest_dir` (a container path).
std::vector<std::string> pageOptions(const std::string& dest_dir) {
  return {"--split-pages",   "1",
          "--page-filename", "%03d.page",
          "--embed",         "cifjO",
          "--dest-dir",      dest_dir,
          "--bg-format",     std::string(imageFormat),
          "--css-filename",  "qeb.css",
          "--hdpi",          std::string(exportDPI),
          "--vdpi",          std::string(exportDPI)};
}

ConverterCommand command(const App& a, const std::string& pdf_dir, const std::string& pdf_name) {
  ConverterCommand c;
  c.mounts = {{pdf_dir, std::string(kContainerWork)}, {a.pathData, std::string(kContainerData)}};
  c.input = pdf_name;
  c.output = "index.xhtml";
  return c;
}

}  // namespace

std::vector<std::string> ConverterCommand::ContainerArgs() const {
  std::vector<std::string> args = {"run", "--rm"};
  for (const Mount& m : mounts) {
    args.insert(args.end(), {"-v", m.host + ":" + m.container});
  }
  args.insert(args.end(), {std::string(dockerImage), "pdf2htmlEX"});
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {input, output});
  return args;
}

std::vector<std::string> ConverterCommand::HostArgs(const std::string& program) const {
  // A container path below a mount is that path below the mount's host folder; a relative one
  // is relative to the working folder, the first mount.
  auto host_path = [this](const std::string& path) {
    for (const Mount& m : mounts) {
      if (path == m.container ||
          (path.starts_with(m.container) && path[m.container.size()] == '/')) {
        return joinPath(m.host, path.substr(m.container.size()));
      }
    }
    return path.starts_with('/') || mounts.empty() ? path : joinPath(mounts[0].host, path);
  };
  std::vector<std::string> args = {program};
  for (const std::string& option : options) {
    args.push_back(option.starts_with('/') ? host_path(option) : option);
  }
  args.insert(args.end(), {host_path(input), output});
  return args;
}

ConverterCommand convertCommand(const App& a, const std::string& pdf_dir,
                                const std::string& pdf_name) {
  ConverterCommand c = command(a, pdf_dir, pdf_name);
  c.options = pageOptions(std::string(kContainerWork) + "/" + std::string(exportFolder));
  c.options.insert(c.options.end(),
                   {"--debug", a.Debug ? "1" : "0", "--zoom", fmt::format("{:.0f}", zoom),
                    "--fallback", a.Fallback ? "1" : "0"});
  return c;
}

ConverterCommand coverCommand(const App& a, const std::string& pdf_dir, const std::string& pdf_name,
                              const std::string& work_name) {
  ConverterCommand c = command(a, pdf_dir, pdf_name);
  c.options = {"-l", "1"};
  std::vector<std::string> page = pageOptions(std::string(kContainerWork) + "/" + work_name);
  c.options.insert(c.options.end(), page.begin(), page.end());
  c.options.insert(c.options.end(), {"--zoom", fmt::format("{:.0f}", zoom), "--fallback", "1"});
  return c;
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

namespace {

// Runs the converter `a` names: docker with `command`, or our own program with its host form.
Error runConverter(const App& a, process::ProcessRunner& runner, const ConverterCommand& command,
                   bool capture, std::string* output) {
  std::vector<std::string> argv;
  if (a.converter == Converter::kDocker) {
    argv = command.ContainerArgs();
    argv.insert(argv.begin(), "docker");
  } else {
    argv =
        command.HostArgs(a.builtinConverter.empty() ? findBuiltinConverter() : a.builtinConverter);
  }
  process::Result r = runner.run(argv, capture);
  if (output != nullptr) {
    *output = std::move(r.output);
  }
  return r.error;
}

}  // namespace

std::string outputTail(std::string_view output, size_t max_lines, size_t max_bytes) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
    output.remove_suffix(1);
  }
  size_t from = 0;
  size_t lines = 0;
  for (size_t i = output.size(); i > 0; --i) {
    if (output[i - 1] == '\n' && ++lines == max_lines) {
      from = i;
      break;
    }
  }
  from = std::max(from, output.size() > max_bytes ? output.size() - max_bytes : 0);
  return std::string(output.substr(from));
}

bool noDockerEngine(const Error& err, std::string_view output) {
  // The client is missing, or it found no engine behind its socket (the wording of Docker's
  // client over the years and platforms).
  constexpr std::string_view kSigns[] = {"Cannot connect to the Docker daemon",
                                         "failed to connect to the docker API",
                                         "error during connect", "Is the docker daemon running?"};
  if (err.Message().starts_with("exec: \"docker\"")) {
    return true;
  }
  return std::any_of(std::begin(kSigns), std::end(kSigns),
                     [&](std::string_view sign) { return output.find(sign) != output.npos; });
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

void App::logConverterWarnings(std::string_view output) {
  // The built-in converter's warnings name pages it drew blank and why: the book is made, but
  // the error log must tell which pages are missing.
  constexpr int kMaxWarnings = 100;
  int told = 0;
  for (size_t at = 0; at < output.size() && told < kMaxWarnings;) {
    size_t end = std::min(output.find('\n', at), output.size());
    std::string_view line = output.substr(at, end - at);
    if (line.starts_with("Warning: ")) {
      logError(escapeControls(line.substr(0, 1024)));
      ++told;
    }
    at = end + 1;
  }
}

Error App::lockBook(const std::string& pdf_dir) {
  if (lock_.Held()) {
    return Error();
  }
  if (Error err = lock_.TakeExclusive(joinPath(pdf_dir, book::kLockFile))) {
    return logged(std::move(err));
  }
  // A converter still writing after we end would write into a book that another run owns:
  // every program we start holds the lock as long as it runs.
  runner_->ShareDescriptor(lock_.Fd());
  return Error();
}

Error App::interruption() const {
  if (int sig = process::Interrupted(); sig != 0) {
    return Error(fmt::format("Stopped by a signal ({})", process::SignalName(sig)));
  }
  return Error();
}

const book::Folder& App::book() {
  if (!book_.IsOpen()) {
    // A failure shows in the first step that uses the folder.
    (void)book::Folder::Open(ExportPath, &book_);
  }
  return book_;
}

Error App::convert(const SurveyResult& surveyed) {
  logInfo("Start convert...");
  std::string abs_pdf;
  if (Error err = openedPath(PathPDF, &abs_pdf)) {
    logError("Get Abs", err.Message());
    return err;
  }
  std::string pdf_dir = dirName(abs_pdf);
  if (converter == Converter::kDocker) {
    // docker -v splits its value at ':', so such a folder would mount something else. Checked
    // before the export folder is touched, so a refused run loses nothing.
    for (const std::string* host : {&pdf_dir, &pathData}) {
      if (host->find(':') != std::string::npos) {
        return logged(Error(fmt::format(
            "Folder {} cannot be mounted into the container: its path holds ':'", *host)));
      }
    }
  }
  if (Error err = lockBook(pdf_dir)) {
    return err;
  }
  if (Error err = checkExportFolder(ExportPath, abs_pdf)) {
    return logged(std::move(err));
  }
  book::Folder pdf_folder;
  if (Error err = book::Folder::Open(pdf_dir, &pdf_folder)) {
    return logged(std::move(err));
  }
  // The previous book waits beside the new folder until this run has made a complete book.
  book::Renewal renewal;
  std::vector<std::string> notes;
  Error begun =
      book::Renewal::Begin(pdf_folder, std::string(exportFolder), &renewal, &book_, &notes);
  for (const std::string& note : notes) {
    logInfo(note);
  }
  if (begun) {
    return logged(std::move(begun));
  }
  Error err;
  try {
    err = makeBook(pdf_dir, surveyed);
  } catch (const std::bad_alloc&) {
    err = logged(outOfMemory());  // and the previous book is put back below, as for any failure
  }
  if (Error stop = interruption()) {
    // Whatever failed then failed because of it; a step that met the signal has logged it.
    if (err.Message() != stop.Message()) {
      logError(stop.Message());
    }
    err = std::move(stop);
  }
  if (!err && book_.WriteFailure()) {
    err = logged(Error(ErrorCode::kIO,
                       fmt::format("The book is incomplete: {}", book_.WriteFailure().Message())));
  }
  if (!err) {
    err = logged(renewal.Verify(book_));
  }
  if (!err) {
    if (Error left = renewal.Commit()) {
      logError("The previous book was not removed:", left.Message());
    }
    logInfo("End.");
    return Error();
  }
  std::string not_exported = fmt::format("PDF {} is not exported.", escapeControls(PathPDF));
  if (err.Message() != not_exported) {
    logError(not_exported);
  }
  book_ = book::Folder();
  if (Error left = renewal.Rollback()) {
    logError("The unfinished book was not removed:", left.Message());
  } else if (renewal.HasPrevious()) {
    logInfo("The previous book is kept in", escapeControls(ExportPath));
  }
  return err;
}

Error App::makeBook(const std::string& pdf_dir, const SurveyResult& surveyed) {
  std::string output;
  if (Error err =
          runConverter(*this, *runner_, convertCommand(*this, pdf_dir, converterPdfName(PathPDF)),
                       true, &output)) {
    // The converter's own words say why; a status alone does not.
    if (!output.empty()) {
      logDebug(output + "\n");
      logError("Converter output:\n" + outputTail(output));
    }
    if (converter == Converter::kDocker && noDockerEngine(err, output)) {
      logError(kNoDockerMessage);
    }
    // The terminal gets the last few lines too: a status alone tells the user nothing.
    std::string tail = outputTail(output, 5, 1024);
    if (!tail.empty()) {
      return logged(Error(err.Code(), fmt::format("{}\nConverter output:\n{}", err.Message(),
                                                  escapeControls(tail, true))));
    }
    return logged(std::move(err));
  }
  logDebug(output + "\n");
  if (converter == Converter::kBuiltin) {
    logConverterWarnings(output);
  }
  if (Error err = interruption()) {
    return logged(std::move(err));
  }
  // The converter wrote by path: whatever it left must be plain files and folders before the
  // pass reads and moves them.
  if (Error err = book_.CheckTree()) {
    return logged(std::move(err));
  }
  if (!book_.Has("index.xhtml")) {
    return logged(Error(fmt::format("PDF {} is not exported.", escapeControls(PathPDF))));
  }
  logInfo("End convert.");
  PageDocuments documents;
  if (Error err = postExport(surveyed, &documents)) {
    return err;
  }
  return saveToc(surveyed);
}

Error App::createCover() {
  // Every failure is logged once, under the one heading that says what it cost.
  Error failed = [&]() -> Error {
    constexpr std::string_view kCover = "icons/cover.jpg";
    std::string bg = "bg1." + std::string(imageFormat);
    std::string image;
    if (Fallback) {
      // Without a first background the book has no cover picture, as before.
      if (!book().Read(joinPath("images", bg), &image)) {
        logFailure(book().Write(kCover, image));
      }
      return Error();
    }
    std::string abs_pdf;
    if (Error err = openedPath(PathPDF, &abs_pdf)) {
      return err;
    }
    std::string pdf_dir = dirName(abs_pdf);
    book::Folder pdf_folder;
    if (Error err = book::Folder::Open(pdf_dir, &pdf_folder)) {
      return err;
    }
    // A "cover" folder that is already there belongs to somebody else: take a free name, made
    // here and now so that nobody else's folder is used.
    std::string work_name = "cover";
    for (int i = 2; mkdirat(pdf_folder.Fd(), work_name.c_str(), 0755) != 0; ++i) {
      if (errno != EEXIST) {
        return Error(ErrorCode::kIO,
                     fmt::format("mkdir {}: {}", escapeControls(pdf_folder.PathOf(work_name)),
                                 errnoText(errno)));
      }
      work_name = fmt::format("cover-{}", i);
    }
    if (Error err = runConverter(*this, *runner_,
                                 coverCommand(*this, pdf_dir, converterPdfName(PathPDF), work_name),
                                 false, nullptr)) {
      return err;
    }
    if (!pdf_folder.Read(joinPath(work_name, bg), &image)) {
      logFailure(book().Write(kCover, image));
    }
    (void)pdf_folder.Remove(work_name);
    return Error();
  }();
  if (failed) {
    logError("Cover not created by", failed.Message());
  }
  return failed;
}

Error App::saveToc(const SurveyResult& surveyed) {
  logInfo("Create index.xhtml...");
  tmpl::Template tpl;
  if (Error err = loadTemplate("toc.tpl", &tpl)) {
    return err;
  }
  pageData first;
  if (auto it = surveyed.pages.find(1); it != surveyed.pages.end()) {
    first = it->second;
  }
  auto fill = [&] {
    tmpl::Record record;
    record["Title"] = std::string("Оглавление");
    record["Content"] = surveyed.toc;
    record["Height"] = 0.0;
    record["Width"] = first.Width;
    record["PageNum"] = std::int64_t{0};
    return record;
  };
  auto edit = [&](html::Document* doc) {
    addBookPieces(doc, first.Height, first.Width);
    pointHelpLinks(doc, "");
    for (html::Node* titul : doc->Select("#TitulBook")) {
      doc->Remove(titul);  // one inside another is already gone with it; that is harmless
    }
  };
  return writeBookDocument(tpl, "index.xhtml", fill, edit);
}

}  // namespace app

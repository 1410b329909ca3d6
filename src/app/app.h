#pragma once

// The application record and the state one conversion run shares between its steps.

#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_log.h"
#include "app/survey.h"
#include "book/folder.h"
#include "book/layout.h"
#include "book/lock.h"
#include "common/entry.h"
#include "common/error.h"
#include "tmpl/template.h"

namespace process {
class ProcessRunner;
}
namespace html {
class Document;
}

namespace app {

struct ConverterCommand;

// Build-time defaults.
inline constexpr std::string_view exportFolder = book::kFolder;
inline constexpr std::string_view dockerImage = "bwits/pdf2htmlex-alpine";
inline constexpr std::string_view exportDPI = "200";
inline constexpr std::string_view imageFormat = "png";
inline constexpr double zoom = 1.0;
inline constexpr std::string_view kVersionBanner = entry::kVersionBanner;
/// The web address of the help page; empty: the book's own help page, kHelpPage.
inline constexpr std::string_view kHelpUrl = QEB_HELP_URL;
inline constexpr std::string_view kHelpPage = "help.xhtml";
/// Books with more pages than this are refused by the survey.
inline constexpr std::int64_t kMaxPages = book::kMaxPages;

/// What the post-export pass leaves for the steps after it.
struct PageDocuments {
  std::set<std::int64_t> pages;               ///< the pages whose fragments the converter left
  std::map<std::int64_t, std::string> texts;  ///< each page document's words, by page
};

/// Which program draws the pages: the container (the default) or our own qeb35-render.
enum class Converter { kDocker, kBuiltin };

/// The outside world of a run, replaceable in tests; what is left empty is the real one.
struct World {
  std::function<std::time_t()> clock;        ///< local time; empty: the system clock
  std::ostream* console = nullptr;           ///< where the log is echoed; null: standard output
  process::ProcessRunner* runner = nullptr;  ///< starts the converter; null: fork and exec
};

/// The application record: one per process, made by `New`.
///
/// Failures follow one rule: the function that fails logs it. A method of App that returns a
/// failure has already written it to the error log, once; the method that gets it back passes it
/// on, or acts on it, without logging it again. Functions outside App (the survey, the book
/// folder, the converter's process, the templates) log nothing: the method of App that calls
/// them logs what they return. `interruption()` and `outOfMemory()` only make the failure; the
/// method that meets it logs it.
class App {
 public:
  explicit App(World world = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::string PathPDF;     ///< the PDF path as typed
  std::string ExportPath;  ///< absolute folder "export" beside the PDF
  bool Fallback = true;
  bool Verbose = true;
  bool Debug = false;

  // Set by Run: the data folder and the assets folder above it.
  std::string pathData;
  std::string pathAssets;

  Converter converter = Converter::kDocker;
  std::string builtinConverter;  ///< path of qeb35-render for Converter::kBuiltin

  /// Runs the whole conversion; returns every logged message and the first failure.
  std::string Run(Error* error);

  // Run log.
  void logWrite(logType type, const std::vector<std::string>& logs) {
    log_.Write(type, logs, Verbose);
  }
  /// Logs `err` at error level when it is a failure.
  void logFailure(const Error& err) {
    if (err) {
      logError(err.Message());
    }
  }
  /// `err`, logged when it is a failure: how a method returns a failure it met.
  Error logged(Error err) {
    logFailure(err);
    return err;
  }
  /// Every message logged so far, in its console form.
  const std::string& qebLogs() const { return log_.Collected(); }
  template <typename... Parts>
  void logInfo(const Parts&... parts) {
    logWrite(logTypeInfo, {std::string(parts)...});
  }
  template <typename... Parts>
  void logError(const Parts&... parts) {
    logWrite(logTypeError, {std::string(parts)...});
  }
  template <typename... Parts>
  void logDebug(const Parts&... parts) {
    logWrite(logTypeDebug, {std::string(parts)...});
  }

  /// Reads a file outside the book (the data folder); a failure is logged and gives "".
  std::string fileRead(const std::string& path);
  /// The book folder every step writes into: the one this run made, else ExportPath opened
  /// as it is (for steps run on their own).
  const book::Folder& book();
  /// The failure to report when a signal asked the run to stop; none otherwise.
  Error interruption() const;

  // Steps of the run, in its order. Each takes what the steps before it found and returns what
  // it finds: the record keeps none of it.
  Error survey(SurveyResult* out);
  Error convert(const SurveyResult& surveyed);
  /// The post-export pass over the converter's output in the book folder.
  Error postExport(const SurveyResult& surveyed, PageDocuments* out);
  /// Makes the page document of the fragment `name`; links lead only to `book_pages`; the
  /// page's words go to `texts`.
  Error processPage(const std::string& name, const SurveyResult& surveyed,
                    const std::set<std::int64_t>& book_pages,
                    std::map<std::int64_t, std::string>* texts);
  std::int64_t getPageName(const std::string& fname);
  void correctCSS();
  Error saveToc(const SurveyResult& surveyed);
  Error createSpinArray(const std::vector<std::string>& labels);
  Error createTextBase(const std::map<std::int64_t, std::string>& texts);
  void createSections(const std::vector<TocItem>& contents);
  Error createCover();
  void copyAssets();
  void copyScripts();
  void copyStyles();
  std::string createCommonCSS();

  /// Parses the template `name` of the data folder; a failure is logged and returned.
  Error loadTemplate(std::string_view name, tmpl::Template* out);
  /// Makes the book document `path` (in the book folder): creates it, executes `tpl` with the
  /// record from `fill`, writes the output, parses it, lets `edit` change the document and writes
  /// it serialised. Every failure is logged; the ones that leave no document or an unedited one are
  /// returned (a failed final write leaves the unedited one and is only logged).
  Error writeBookDocument(const tmpl::Template& tpl, const std::string& path,
                          const std::function<tmpl::Record()>& fill,
                          const std::function<void(html::Document*)>& edit);

  /// The settings block and the generation comment appended to a parsed book document.
  void addBookPieces(html::Document* doc, double height, double width);

 private:
  RunLog log_;
  std::unique_ptr<process::ProcessRunner> own_runner_;
  process::ProcessRunner* runner_;
  book::Lock lock_;  ///< the book's lock, held until the record goes
  book::Folder book_;
  /// Takes the exclusive lock of the book in `pdf_dir` ("export.lock" beside the export folder);
  /// fails at once when another run holds it.
  Error lockBook(const std::string& pdf_dir);
  /// Logs at error level the "Warning: " lines of the built-in converter's output (at most
  /// 100, each cut to 1 KB and escaped).
  void logConverterWarnings(std::string_view output);
  /// The failure of a step that ran out of memory, naming the step (the last info message).
  Error outOfMemory() const;
  /// Removes the export's folder `name` with its content and makes it again, empty.
  std::string renewExportFolder(std::string_view name);
  /// The files `names` of `folder` joined end to end; an unreadable one adds nothing.
  std::string joinFiles(const std::string& folder, std::span<const char* const> names);
  /// The run's work in the new book folder: the converter, the post-export pass, the contents.
  Error makeBook(const std::string& pdf_dir, const SurveyResult& surveyed);
};

/// Makes the record for `pdfPath`; fails only when the working folder is unknown.
Error New(const std::string& pdfPath, bool fallback, bool verbose, bool debug,
          std::unique_ptr<App>* out, World world = {});

/// The last lines of a program's output (at most `max_lines` lines and `max_bytes` bytes), its
/// final line breaks dropped.
std::string outputTail(std::string_view output, size_t max_lines = 20, size_t max_bytes = 4096);
/// Whether a failed container run (`err`, with the client's `output`) failed because no Docker
/// engine answers: the client is missing or cannot reach the engine.
bool noDockerEngine(const Error& err, std::string_view output);
/// What the error log then says.
inline constexpr std::string_view kNoDockerMessage =
    "Docker не отвечает: контейнер с конвертером страниц не запустился. Запустите Docker или "
    "сделайте книгу встроенным конвертером, без Docker: QEB_CONVERTER=builtin qeb35 книга.pdf";

/// Refuses an export folder that emptying would reach through a symbolic link, that is not a
/// folder, or that holds the PDF `abs_pdf`; a missing one passes.
Error checkExportFolder(const std::string& export_path, const std::string& abs_pdf);

/// The data folder: ~/qeb3data/qeb35 when it exists, else /opt/qeb3data/qeb35.
std::string getDataPath();

/// The book settings block for a page of the given size.
std::string bookDataScript(double pageHeight, double pageWidth);
/// The generation comment with the time `now` in local time.
std::string generationComment(std::time_t now);
/// Points every help link (#Help) of `doc` at the help page: the web address of the build, or
/// the book's own page, reached from the document by `to_top` ("", "../").
void pointHelpLinks(html::Document* doc, std::string_view to_top);

/// The title of the contents entry in effect on page `num`; empty when none is.
std::string getPageTitle(const std::vector<TocItem>& contents, std::int64_t num);
/// The printed label (from `labels`, element i for page i + 1) of the page document `name`
/// ("page5.xhtml") where it differs from the page's number; empty otherwise.
std::string printedLabel(const std::vector<std::string>& labels, std::string_view name);

/// The built-in common stylesheet template.
extern const std::string_view commonCSSTpl;

}  // namespace app

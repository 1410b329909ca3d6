/*
 * Rebuilds the book's shared assets inside the export folder. Icons and fonts are copied as whole
 * trees, and each script bundle is joined from its source files. The stylesheets are assembled and
 * minified, and the help page is copied only when no help address is set. Every write goes through
 * book(), and a failed step is logged without stopping the steps after it.
 */
#include <string_view>

#include "app/app.h"
#include "app/asset_lists.h"
#include "app/files.h"
#include "cssmin/minify.h"

namespace app {

void App::copyAssets() {
  logInfo("Copy assets...");
  for (std::string name : {"icons", "fonts"}) {
    logFailure(book().MakeDir(name));
    logFailure(book().CopyTreeIn(joinPath(pathAssets, name), name));
    std::string title = name;
    // Capitalises the first letter by ASCII offset, so "icons" becomes "Icons"; this relies on
    // every name here starting with a lowercase letter.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    logInfo(title, "updated.");
  }
  copyScripts();
  copyStyles();
  // The help page that the book's help buttons open when the build names no web address.
  if (kHelpUrl.empty()) {
    logFailure(book().CopyIn(joinPath(pathData, std::string(kHelpPage)), kHelpPage));
  }
}

// Removes the folder and makes it again, then returns the relative name, which is used as the root
// for the files written after it.
std::string App::renewExportFolder(std::string_view name) {
  std::string dest(name);
  logFailure(book().Remove(dest));  // what stays of the old folder would mix with the new
  logFailure(book().MakeDir(dest));
  return dest;
}

std::string App::fileRead(const std::string& path) {
  std::string text;
  // A file that cannot be read is logged and counts as empty, so joinFiles still joins the other
  // files.
  if (Error err = readFile(path, &text)) {
    logError(err.Message());
    return std::string();
  }
  return text;
}

std::string App::joinFiles(const std::string& folder, std::span<const char* const> names) {
  std::string joined;
  for (const char* name : names) {
    joined += fileRead(joinPath(folder, name));
  }
  return joined;
}

void App::copyScripts() {
  std::string dest = renewExportFolder("scripts");
  std::string source = joinPath(pathAssets, "scripts");
  // Every script bundle: those that each document loads and those loaded on demand.
  for (const Bundle& bundle : kBundles) {
    // Only bundles whose names end in ".js" are written here; any other bundle in kBundles is
    // skipped.
    if (std::string_view(bundle.name).ends_with(".js")) {
      logFailure(book().Write(joinPath(dest, bundle.name), joinFiles(source, bundle.files), 0644));
    }
  }

  logFailure(book().CopyIn(joinPath(source, "pdf2htmlEX.js"), joinPath(dest, "pdf2htmlEX.js")));
  logInfo("Scripts updated.");
}

void App::copyStyles() {
  constexpr std::string_view kMediaType = "text/css";
  std::string dest = renewExportFolder("styles");
  std::string source = joinPath(pathAssets, "styles");
  std::string base = joinFiles(source, kBaseMinCss);
  std::string common = createCommonCSS();
  std::string minified;
  // If minifying fails, the unminified common CSS is appended, so base.min.css still contains the
  // rules.
  if (Error err = cssmin::Minify(kMediaType, common, &minified)) {
    logError(err.Message());
    base += common;
  } else {
    base += minified;
  }
  logFailure(book().Write(joinPath(dest, "base.min.css"), base, 0644));

  std::string toolbar = fileRead(joinPath(source, "toolbar.css"));
  std::string toolbar_min;
  if (Error err = cssmin::Minify(kMediaType, toolbar, &toolbar_min)) {
    logError(err.Message());
    // The same fallback applies here: a toolbar that cannot be minified is written unchanged.
    toolbar_min = toolbar;
  }
  logFailure(book().Write(joinPath(dest, "toolbar.css"), toolbar_min, 0644));
  logInfo("Styles folder updated.");
}

}  // namespace app

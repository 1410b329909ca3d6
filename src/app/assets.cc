#include "app/app.h"
#include "app/files.h"
#include "cssmin/minify.h"

namespace app {

namespace {

constexpr const char* kLibScripts[] = {"compatibility.min.js",
                                       "jquery.min.js",
                                       "jquery.event.drag.js",
                                       "bootstrap.min.js",
                                       "mark.js",
                                       "current.device.js",
                                       "mobile.plugins.js",
                                       "hammer.min.js",
                                       "common.js",
                                       "index.js"};
constexpr const char* kToolbarScripts[] = {"toolbar.desktop.js", "toolbar.mobile.js",
                                           "bookmarks.js"};
constexpr const char* kBaseStyles[] = {"pdf2htmlEX.min.css", "bootstrap.min.css",
                                       "font-awesome.min.css"};

}  // namespace

void App::copyAssets() {
  logInfo("Copy assets...");
  for (std::string name : {"icons", "fonts"}) {
    std::string dest = joinPath(ExportPath, name);
    createIfNotExist(dest);
    (void)copyDir(joinPath(pathAssets, name), dest);
    std::string title = name;
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    logInfo(title, "updated.");
  }
  copyScripts();
  copyStyles();
}

void App::copyScripts() {
  std::string dest = joinPath(ExportPath, "scripts");
  (void)removeAll(dest);
  createIfNotExist(dest);
  std::string source = joinPath(pathAssets, "scripts");

  std::string libs;
  for (const char* name : kLibScripts) {
    libs += fileRead(joinPath(source, name));
  }
  (void)writeFile(joinPath(dest, "libs.min.js"), libs, 0644);

  std::string toolbar;
  for (const char* name : kToolbarScripts) {
    toolbar += fileRead(joinPath(source, name));
  }
  (void)writeFile(joinPath(dest, "toolbar.js"), toolbar, 0644);

  (void)copyFile(joinPath(source, "pdf2htmlEX.js"), joinPath(dest, "pdf2htmlEX.js"));
  logInfo("Scripts updated.");
}

void App::copyStyles() {
  constexpr std::string_view kMediaType = "text/css";
  std::string dest = joinPath(ExportPath, "styles");
  (void)removeAll(dest);
  createIfNotExist(dest);
  std::string source = joinPath(pathAssets, "styles");

  std::string base;
  for (const char* name : kBaseStyles) {
    base += fileRead(joinPath(source, name));
  }
  std::string common = createCommonCSS();
  std::string minified;
  if (Error err = cssmin::Minify(kMediaType, common, &minified)) {
    logError(err.Message());
    base += common;
  } else {
    base += minified;
  }
  (void)writeFile(joinPath(dest, "base.min.css"), base, 0644);

  std::string toolbar = fileRead(joinPath(source, "toolbar.css"));
  std::string toolbar_min;
  if (Error err = cssmin::Minify(kMediaType, toolbar, &toolbar_min)) {
    logError(err.Message());
    toolbar_min = toolbar;
  }
  (void)writeFile(joinPath(dest, "toolbar.css"), toolbar_min, 0644);
  logInfo("Styles folder updated.");
}

}  // namespace app

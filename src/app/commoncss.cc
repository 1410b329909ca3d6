/*
 * Builds the common stylesheet text by filling a template with the contents of xhtml.css and
 * fancy.css. The template is read from common35.tpl in the styles folder, or from the built-in
 * commonCSSTpl when that file does not exist. A parse or execute failure is logged and gives an
 * empty string, which copyStyles then minifies and appends to base.min.css.
 */
#include <cerrno>

#include <fmt/format.h>

#include "app/app.h"
#include "app/files.h"
#include "tmpl/template.h"

#include <sys/stat.h>

namespace app {

// The placeholders are filled by createCommonCSS, and the fancy rules come before the included
// xhtml rules.
const std::string_view commonCSSTpl =
    "\n"
    ".eorside {\n}\n"
    "#bookmarksBar {\n}\n"
    ".page {\n"
    "  margin: auto;\n"
    "  position: relative;\n"
    "  border-left: 1px solid #EEE;\n"
    "  border-right: 1px solid #EEE;\n"
    "}\n"
    ".page > .pf {\n"
    "  box-shadow: none;\n"
    "}\n"
    "\n"
    "#classwork {\n"
    "  display: flex;\n"
    "  justify-content: center;\n"
    "  flex-direction: column;\n"
    "  position: absolute;\n"
    "  margin-left: 4px;\n"
    "}\n"
    "\n"
    "#classwork a.lesson {\n"
    "  line-height: 32px;\n"
    "  padding: 0 16px;\n"
    "  background: slategray;\n"
    "  color: rgba(255, 255, 255, 0.8);\n"
    "  margin: 10px 3px 0;\n"
    "  display: block;\n"
    "  font-family: Arial, sans-serif;\n"
    "  font-size: 12pt;\n"
    "  border-radius: 4px;\n"
    "}\n"
    "#classwork a.lesson:hover {\n"
    "  text-decoration: none;\n"
    "  color: white;\n"
    "  background: darkslategray;\n"
    "}\n"
    "\n"
    "{{ .FancyCSS}}\n"
    "{{ .IncludeCSS}}\n";

std::string App::createCommonCSS() {
  std::string styles = joinPath(pathAssets, "styles");
  tmpl::Record values;
  // A missing file is logged by fileRead and fills its placeholder with an empty string.
  values["IncludeCSS"] = fileRead(joinPath(styles, "xhtml.css"));
  values["FancyCSS"] = fileRead(joinPath(styles, "fancy.css"));

  std::string tpl_path = joinPath(styles, "common35.tpl");
  tmpl::Template tpl;
  struct stat st;
  // Only a missing file switches to the built-in template; any other stat failure goes on to
  // ParseFile, which reports its own error.
  if (stat(tpl_path.c_str(), &st) != 0 && errno == ENOENT) {
    logError(fmt::format("stat {}: {}", tpl_path, errnoText(ENOENT)));
    if (Error err = tmpl::Template::Parse("commoncss", commonCSSTpl, &tpl)) {
      logError(err.Message());
      return std::string();
    }
  } else if (Error err = tmpl::Template::ParseFile(tpl_path, &tpl)) {
    logError(err.Message());
    return std::string();
  }
  std::string out;
  if (Error err = tpl.Execute(values, &out)) {
    logError(err.Message());
    return std::string();
  }
  return out;
}

}  // namespace app

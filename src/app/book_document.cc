// The one way a book document is made from a template: fill it, write the output, parse it,
// edit the document and write it serialised. The page documents and the contents page both
// come this way.

#include "app/app.h"
#include "app/files.h"
#include "html/html.h"
#include "tmpl/template.h"

namespace app {

Error App::loadTemplate(std::string_view name, tmpl::Template* out) {
  // Logged, since a broken template would otherwise lose its documents silently.
  return logged(tmpl::Template::ParseFile(joinPath(pathData, name), out));
}

Error App::writeBookDocument(const tmpl::Template& tpl, const std::string& path,
                             const std::function<tmpl::Record()>& fill,
                             const std::function<void(html::Document*)>& edit) {
  // Made first so that a folder we cannot write into is reported before any work.
  if (Error err = book().Write(path, "")) {
    return logged(std::move(err));
  }
  std::string text;
  if (Error err = tpl.Execute(fill(), &text)) {
    logError(err.Message());  // the partial output is still edited and kept
  }
  if (Error err = book().Write(path, text)) {
    return logged(std::move(err));
  }
  // From here on a failure leaves the template's unedited output in the file.
  html::Document doc;
  if (Error err = html::Document::Parse(text, &doc)) {
    return logged(std::move(err));
  }
  edit(&doc);
  std::string out;
  if (Error err = doc.Serialize(&out)) {
    return logged(std::move(err));
  }
  if (Error err = book().Write(path, out)) {
    logError(err.Message());  // the run goes on with the document as the template left it
  }
  return Error();
}

}  // namespace app

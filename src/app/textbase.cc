#include "app/textbase.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "app/app.h"
#include "app/files.h"
#include "common/json.h"

namespace app {

namespace {

struct Expressions {
  RE2 private_use{"[\\x{E600}-\\x{E6FF}]+"};
  RE2 letter_digit{"([A-zА-яЁё])(\\d)"};
  RE2 breaks{"[\\t\\r\\n]+"};
  RE2 blanks{" +"};
};

const Expressions& expressions() {
  static const Expressions* e = new Expressions;
  return *e;
}

}  // namespace

std::string cleanPageText(std::int64_t n, std::string_view raw) {
  const Expressions& e = expressions();
  std::string t(raw);
  std::string number = std::to_string(n);
  // The first and the last replacement cannot change a text without their trigger bytes (every
  // code point from U+E600 to U+E6FF starts with 0xEE; a single blank is replaced by itself),
  // so a scan for those bytes spares the regular expression a pass over most pages.
  if (t.find('\xee') != std::string::npos) {
    RE2::GlobalReplace(&t, e.private_use, " ");
  }
  RE2::GlobalReplace(&t, e.letter_digit, "\\1 \\2");
  RE2::GlobalReplace(&t, e.breaks, " ");
  if (t.find("  ") != std::string::npos) {
    RE2::GlobalReplace(&t, e.blanks, " ");
  }
  // A negative page number holds a minus sign, which is no special character here.
  RE2 page_number("^\\s*" + number + "([A-zА-яЁё\\x{00C0}-\\x{00FF}])");
  RE2::GlobalReplace(&t, page_number, "\\1");
  if (t.compare(0, number.size(), number) == 0) {
    t.erase(0, number.size());
  }
  return std::string(trimUnicodeSpace(t));
}

Error App::createTextBase(const std::map<std::int64_t, std::string>& texts) {
  logInfo("Create textbase.js...");
  std::string text = "window.KorvelTextBase = [";
  bool first = true;
  for (const auto& [n, raw] : texts) {
    if (!first) {
      text += ',';
    }
    first = false;
    fmt::format_to(std::back_inserter(text), "{{\"page\":{}, \"content\": \"{}\"}}", n,
                   json::Escape(cleanPageText(n, raw)));
  }
  text += "];";
  return logged(book().Write("scripts/textbase.js", text));
}

// The search results name each page's section, as the page documents' titles do; the viewer
// loads this list with the text base. Without it search still works, so a failed write is
// logged and the book goes on.
void App::createSections(const std::vector<TocItem>& contents) {
  std::string text = "window.KorvelSections = [";
  bool first = true;
  for (const TocItem& item : contents) {
    if (!first) {
      text += ',';
    }
    first = false;
    fmt::format_to(std::back_inserter(text), "{{\"page\":{}, \"title\": \"{}\"}}", item.Page,
                   json::Escape(item.Title));
  }
  text += "];";
  logFailure(book().Write("scripts/sections.js", text));
}

}  // namespace app

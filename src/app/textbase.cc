#include "app/textbase.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "app/app.h"
#include "app/files.h"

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

// Length of the UTF-8 white-space character at the start of `s`, 0 when there is none.
size_t spaceAt(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) {
    return 0;
  }
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
    return 1;
  }
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) {
    return 2;
  }
  if (s.size() >= 3) {
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) {
      return 3;  // U+1680
    }
    if (c == 0xe2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) {
      return 3;  // U+205F
    }
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) {
      return 3;  // U+3000
    }
  }
  return 0;
}

// Length of the UTF-8 white-space character that ends `s`, 0 when there is none.
size_t spaceBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (spaceAt(s.substr(s.size() - len)) == len) {
      return len;
    }
  }
  return 0;
}

}  // namespace

std::string_view trimUnicodeSpace(std::string_view s) {
  while (size_t n = spaceAt(s)) {
    s.remove_prefix(n);
  }
  while (size_t n = spaceBefore(s)) {
    s.remove_suffix(n);
  }
  return s;
}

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

std::string jsonEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

Error App::createTextBase() {
  logInfo("Create textbase.js...");
  std::string text = "window.KorvelTextBase = [";
  bool first = true;
  for (const auto& [n, raw] : textBase) {
    if (!first) {
      text += ',';
    }
    first = false;
    fmt::format_to(std::back_inserter(text), "{{\"page\":{}, \"content\": \"{}\"}}", n,
                   jsonEscape(cleanPageText(n, raw)));
  }
  text += "];";
  return book().Write("scripts/textbase.js", text);
}

// The search results name each page's section, as the page documents' titles do; the viewer
// loads this list with the text base. Without it search still works, so a failed write is
// logged and the book goes on.
void App::createSections() {
  std::string text = "window.KorvelSections = [";
  bool first = true;
  for (const TocItem& item : tableOfContent) {
    if (!first) {
      text += ',';
    }
    first = false;
    fmt::format_to(std::back_inserter(text), "{{\"page\":{}, \"title\": \"{}\"}}", item.Page,
                   jsonEscape(item.Title));
  }
  text += "];";
  if (Error err = book().Write("scripts/sections.js", text)) {
    logError(err.Message());
  }
}

}  // namespace app

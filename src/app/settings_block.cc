/*
 * Builds the pieces added to every page document. A script sets the viewer's BookData settings and
 * goes into the body. A generation comment with the log's time goes into the head. The help link
 * points either to the configured help address or to the book's own help page.
 */
#include <fmt/format.h>

#include "app/app.h"
#include "html/html.h"

namespace app {

std::string bookDataScript(double pageHeight, double pageWidth) {
  std::string s = "\n<script type=\"text/javascript\">var BookData = {";
  auto out = std::back_inserter(s);
  // Bleeds and margins are always written as 0.00. The page size keeps two decimals: a height of
  // 841.886 becomes "pageHeight: 841.89,".
  for (const char* key : {"bleedBottom", "bleedIn", "bleedOut", "bleedTop"}) {
    fmt::format_to(out, "{}: {:.2f},", key, 0.0);
  }
  // fmt prints a bool as true or false, which are valid script literals.
  fmt::format_to(out, "{}: {},", "doubleBleed", false);
  for (const char* key : {"marginBottom", "marginInside", "marginOutside", "marginTop"}) {
    fmt::format_to(out, "{}: {:.2f},", key, 0.0);
  }
  fmt::format_to(out, "{}: {:.2f},", "pageHeight", pageHeight);
  fmt::format_to(out, "{}: {:.2f},", "pageWidth", pageWidth);
  fmt::format_to(out, "{}: {:.2f},", "zoom", zoom);
  fmt::format_to(out, "{}: {},", "qorin", false);
  fmt::format_to(out, "{}: {},", "pagesMode", true);
  // The last key has no trailing comma, so the object literal closes cleanly.
  fmt::format_to(out, "{}: {}", "toolbar", true);
  s += "};</script>\n";
  return s;
}

std::string generationComment(std::time_t now) {
  return fmt::format("\n<!-- {}. Generated at {} -->\n", "1.3.1", consoleTime(now));
}

void App::addBookPieces(html::Document* doc, double height, double width) {
  std::string block = bookDataScript(height, width);
  // The block is added to every body element the selector finds, and a failed append is ignored.
  for (html::Node* body : doc->Select("body")) {
    (void)doc->AppendHtml(body, block);
  }
  std::string comment = generationComment(log_.Now());
  for (html::Node* head : doc->Select("head")) {
    (void)doc->AppendHtml(head, comment);
  }
}

void pointHelpLinks(html::Document* doc, std::string_view to_top) {
  for (html::Node* help : doc->Select("#Help")) {
    // A configured help address keeps the link's own target and rel attributes.
    if (!kHelpUrl.empty()) {
      help->SetAttr("href", kHelpUrl);
      continue;
    }
    // The book's own help page opens in the same tab, so Back returns to the reading.
    help->SetAttr("href", std::string(to_top) + std::string(kHelpPage));
    // Only target and rel with no namespace prefix are removed, so the help page opens in the same
    // tab.
    std::erase_if(help->attrs, [](const html::Attribute& a) {
      return a.prefix.empty() && (a.name == "target" || a.name == "rel");
    });
  }
}

}  // namespace app

#include "book/reading_order.h"

#include <iterator>

#include <fmt/format.h>

#include "book/layout.h"
#include "common/json.h"

namespace book {

std::string ReadingOrderScript(const std::vector<ReadingEntry>& entries) {
  std::string spin = fmt::format("{}=[\"{}\"", kSpinVariable, kContentsPage);
  std::string paths = fmt::format("{}=[\"index\"", kPathsVariable);
  // The printed page labels, parallel to the reading order ("" where a document has none).
  std::string labels = fmt::format("{}=[\"\"", kLabelsVariable);
  bool labelled = false;
  for (const ReadingEntry& e : entries) {
    std::string_view stem = e.name;
    if (stem.ends_with(".xhtml")) {
      stem.remove_suffix(6);
    }
    // Stray names with quotes or backslashes must not break the script.
    fmt::format_to(std::back_inserter(spin), ",\"{}/{}\"", kPagesFolder, json::Escape(e.name));
    fmt::format_to(std::back_inserter(paths), ",\"{}/{}\"", kPagesFolder, json::Escape(stem));
    labelled = labelled || !e.label.empty();
    fmt::format_to(std::back_inserter(labels), ",\"{}\"", json::Escape(e.label));
  }
  // A book whose pages are labelled by their numbers alone keeps the two lines.
  std::string text = spin + "]\n" + paths + "]\n";
  if (labelled) {
    text += labels + "]\n";
  }
  return text;
}

Error ReadReadingOrder(std::string_view script, std::vector<std::string>* documents) {
  const std::string start = fmt::format("{}=[", kSpinVariable);
  size_t at = script.find(start);
  if (at == std::string_view::npos) {
    return Error(fmt::format("no reading order in {}", kReadingOrder));
  }
  documents->clear();
  std::string_view rest = script.substr(at + start.size());
  for (;;) {
    if (!rest.empty() && rest.front() == ']') {
      return Error();
    }
    std::string value;
    size_t used = 0;
    if (!json::ReadString(rest, &value, &used) || used >= rest.size() ||
        (rest[used] != ',' && rest[used] != ']')) {
      return Error(fmt::format("the reading order in {} is cut or malformed", kReadingOrder));
    }
    documents->push_back(std::move(value));
    rest.remove_prefix(rest[used] == ',' ? used + 1 : used);
  }
}

}  // namespace book

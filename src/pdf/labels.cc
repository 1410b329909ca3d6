#include "pdf/labels.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "pdf/checked.h"
#include "pdf/page.h"
#include "pdf/reader.h"
#include "pdf/text.h"

namespace pdf {

namespace {

// Numbers whose roman or letter form would run past this many characters are written in
// decimal: M repeated a million times is no label.
constexpr int64_t kMaxRoman = 4999;
constexpr int64_t kMaxLetterRepeat = 64;

std::string roman(int64_t n) {
  static constexpr std::pair<int64_t, const char*> kDigits[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string out;
  for (const auto& [value, digits] : kDigits) {
    for (; n >= value; n -= value)
      out += digits;
  }
  return out;
}

struct Range {
  int64_t first;  // 0-based page index where the range starts
  Value dict;
};

// Collects the Nums pairs of the number tree below `node`. Each node is visited once (a Kids
// entry pointing back at an ancestor ends there) and the depth is bounded as for the outline.
void collect(const Value& node, int depth, std::unordered_set<const void*>& seen,
             std::vector<Range>* out) {
  const auto* d = node.data().get<std::shared_ptr<const dict>>();
  if (d == nullptr || depth > kMaxOutlineDepth || !seen.insert(d->get()).second)
    return;
  Value nums = node.Key("Nums");
  for (int64_t i = 0, len = nums.Len(); i + 1 < len; i += 2) {
    Value key = nums.Index(i);
    Value val = nums.Index(i + 1);
    if (key.Kind() == ValueKind::Integer && key.Int64() >= 0 && val.Kind() == ValueKind::Dict)
      out->push_back(Range{key.Int64(), val});
  }
  Value kids = node.Key("Kids");
  for (int64_t i = 0, len = kids.Len(); i < len; i++)
    collect(kids.Index(i), depth + 1, seen, out);
}

}  // namespace

std::string formatPageNumber(int64_t n, const std::string& style) {
  if (style == "D")
    return std::to_string(n);
  if (style == "R" || style == "r") {
    if (n < 1 || n > kMaxRoman)
      return std::to_string(n);
    std::string s = roman(n);
    if (style == "r")
      std::transform(s.begin(), s.end(), s.begin(),
                     [](char c) { return static_cast<char>(c + 32); });
    return s;
  }
  if (style == "A" || style == "a") {
    // A..Z, then AA..ZZ, AAA..: the letter repeats once more for each further round.
    if (n < 1 || (n - 1) / 26 >= kMaxLetterRepeat)
      return std::to_string(n);
    char base = style == "A" ? 'A' : 'a';
    return std::string(static_cast<size_t>((n - 1) / 26 + 1),
                       static_cast<char>(base + (n - 1) % 26));
  }
  return "";
}

std::vector<std::string> PageLabels(Reader& r, int64_t count) {
  std::vector<std::string> labels;
  Value root = r.Trailer().Key("Root").Key("PageLabels");
  if (root.IsNull() || count <= 0)
    return labels;
  std::vector<Range> ranges;
  std::unordered_set<const void*> seen;
  collect(root, 0, seen, &ranges);
  if (ranges.empty())
    return labels;
  // The tree keeps its keys in order; a file that does not is read as if it did.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.first < b.first; });
  labels.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < ranges.size(); i++) {
    int64_t first = ranges[i].first;
    if (first >= count)
      break;
    int64_t end = i + 1 < ranges.size() ? std::min(ranges[i + 1].first, count) : count;
    const Value& d = ranges[i].dict;
    std::string style = d.Key("S").Name();
    std::string prefix = CutText(d.Key("P").Text(), kMaxLabelPrefix);
    int64_t start = d.Key("St").Kind() == ValueKind::Integer ? d.Key("St").Int64() : 1;
    if (start < 1)
      start = 1;
    for (int64_t p = first; p < end; p++) {
      std::string number;
      if (!style.empty()) {
        number = formatPageNumber(addSaturated(start, p - first), style);
      }
      labels[static_cast<size_t>(p)] = prefix + number;
    }
  }
  return labels;
}

}  // namespace pdf

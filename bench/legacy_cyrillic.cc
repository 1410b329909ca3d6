// Cyrillic from old single-byte fonts, measured on real PDFs: for each PDF given (or each one
// under /usr/share/doc when none is; one whose first pages hold only ASCII is passed over) that
// holds Cyrillic, the share of the text layer's words that are Cyrillic before and after the
// fonts are read anew, the fonts read anew, and the time the decision and the new reading took
// (the text itself is poppler's, as the converter gets it).
//
//   build/dev/bench/legacy_cyrillic_bench [book.pdf ...]
#include "render/legacy_cyrillic.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "render/render.h"

#include <poppler-document.h>
#include <poppler-page.h>

namespace {

namespace fs = std::filesystem;

struct Share {
  long words = 0;     // words with a letter
  long cyrillic = 0;  // words whose letters are mostly Cyrillic
};

Share cyrillicShare(const std::vector<std::vector<render::Word>>& pages) {
  Share s;
  for (const auto& words : pages) {
    for (const render::Word& w : words) {
      int cyr = 0;
      int other = 0;
      for (size_t i = 0; i < w.Text.size(); ++i) {
        auto b = static_cast<unsigned char>(w.Text[i]);
        if ((b == 0xD0 || b == 0xD1 || b == 0xD2 || b == 0xD3) && i + 1 < w.Text.size()) {
          ++cyr;  // U+0400 to U+04FF
          ++i;
        } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= 0xC3 && b <= 0xC9)) {
          ++other;  // ASCII letters and the leading bytes of Latin-1 and Latin Extended
        }
      }
      if (cyr + other > 0) {
        ++s.words;
        s.cyrillic += cyr > other ? 1 : 0;
      }
    }
  }
  return s;
}

std::vector<std::string> docPdfs() {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share/doc", ec), end; it != end;
       it.increment(ec)) {
    if (ec) {
      break;
    }
    if (it->path().extension() == ".pdf" && it->is_regular_file(ec)) {
      out.push_back(it->path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

constexpr int kFirstPages = 5;

bool beyondAscii(const std::vector<std::vector<render::Word>>& pages) {
  for (const auto& words : pages) {
    for (const render::Word& w : words) {
      for (char c : w.Text) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0xC3 && b <= 0xD3) {  // leading bytes of U+00C0 to U+04FF
          return true;
        }
      }
    }
  }
  return false;
}

double percent(long part, long whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pdfs(argv + 1, argv + argc);
  if (pdfs.empty()) {
    pdfs = docPdfs();
  }
  fmt::print("{:<60} {:>6} {:>8} {:>8} {:>7}  fonts read anew\n", "PDF", "pages", "before", "after",
             "ms");
  Share all_before;
  Share all_after;
  for (const std::string& path : pdfs) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked()) {
      continue;
    }
    std::vector<std::vector<render::Word>> pages;
    render::LegacyCyrillic legacy;
    for (int i = 0; i < doc->pages(); ++i) {
      // A document whose first pages hold no letter beyond ASCII is taken to hold none: most of
      // the thousands of PDFs under /usr/share/doc are English.
      if (i == kFirstPages && !beyondAscii(pages)) {
        break;
      }
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      pages.push_back(page ? render::PageWords(*page) : std::vector<render::Word>());
      for (const render::Word& w : pages.back()) {
        legacy.Add(w.Font, w.Text);
      }
    }
    Share before = cyrillicShare(pages);
    auto decide = std::chrono::steady_clock::now();
    std::map<std::string, render::Cyrillic8> fonts = legacy.Decide();
    for (auto& words : pages) {
      render::RepairCyrillic(fonts, &words);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - decide)
                    .count();
    Share after = cyrillicShare(pages);
    if (before.cyrillic == 0 && after.cyrillic == 0) {
      continue;  // no Cyrillic either way
    }
    std::string names;
    for (const auto& [font, layout] : fonts) {
      names += fmt::format("{}\"{}\" ({})", names.empty() ? "" : ", ", font,
                           render::Cyrillic8Name(layout));
    }
    std::string name = fs::path(path).filename().string();
    fmt::print("{:<60} {:>6} {:>7.1f}% {:>7.1f}% {:>7.1f}  {}\n", name, pages.size(),
               percent(before.cyrillic, before.words), percent(after.cyrillic, after.words), ms,
               names.empty() ? "-" : names);
    all_before.words += before.words;
    all_before.cyrillic += before.cyrillic;
    all_after.words += after.words;
    all_after.cyrillic += after.cyrillic;
  }
  fmt::print("{:<60} {:>6} {:>7.1f}% {:>7.1f}%\n", "all of them", "",
             percent(all_before.cyrillic, all_before.words),
             percent(all_after.cyrillic, all_after.words));
  return 0;
}

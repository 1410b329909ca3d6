// Throughput of the HTML document layer on a generated page document of about 40 KB: parse,
// the selections and edits a page goes through, the text of the page container, serialise.
// Also times gumbo alone on the same text, the floor under the parse figure. Times are the
// thread's CPU time, so that other processes on a shared machine disturb them less.

#include <cstdio>
#include <string>
#include <vector>

#include <gumbo.h>

#include "html/html.h"

#include <time.h>

namespace {

// Builds the head, the toolbar, the bookmarks bar, the page container and one page frame, then
// appends text lines until the string reaches 40000 bytes, so the finished page ends a little past
// that size before the closing tags.
std::string MakePage() {
  std::string page =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<title>Глава 1 &amp; введение</title>\n"
      "<link rel=\"stylesheet\" href=\"../styles/base.min.css\"/>\n"
      "<link rel=\"stylesheet\" href=\"../styles/qeb.css\"/>\n"
      "<script src=\"../scripts/libs.min.js\"></script>\n</head>\n<body>\n"
      "<div id=\"toolbar\"><a id=\"prev\" href=\"#\">&lt;</a><a id=\"next\" "
      "href=\"#\">&gt;</a></div>\n"
      "<div id=\"bookmarksBar\"></div>\n<div id=\"page-container\">\n"
      "<div id=\"pf7\" class=\"pf w0 h0\" data-page-no=\"7\"><div class=\"pc pc7 w0 h0\">"
      "<img class=\"bi x0 y0 w1 h1\" alt=\"\" src=\"bg7.png\"/>";
  // The class numbers cycle with i (x over 0 to 39, h over 1 to 8), so about three lines in four
  // carry a token from h1 to h6 that the edit phase renames, and h7 and h8 are left alone.
  for (int i = 0; page.size() < 40000; ++i) {
    char line[400];
    std::snprintf(line, sizeof line,
                  "<div class=\"t m0 x%d h%d y%d ff%d fs%d fc0 sc0 ls0 ws%d\">Строка текста %d "
                  "&amp; ещё<span class=\"_ _%d\"> </span>слово</div>",
                  i % 40, 1 + i % 8, i, 1 + i % 3, i % 4, i % 5, i, i % 9);
    page += line;
  }
  page += "</div></div>\n</div>\n</body>\n</html>\n";
  return page;
}

// Reads the calling thread's CPU clock, so time spent waiting or descheduled is not counted; the
// return value of clock_gettime is not checked.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Sums many Start and Stop pairs over all rounds; each Stop must follow its own Start, or it adds
// the time since the last Start again.
struct Timer {
  double seconds = 0;
  double start = 0;
  void Start() { start = CpuSeconds(); }
  void Stop() { seconds += CpuSeconds() - start; }
};

// Returning this from main ends the run in the middle of a round, so no report is printed.
int Fail(const Error& err) {
  std::fprintf(stderr, "html_bench: %s\n", err.Message().c_str());
  return 1;
}

}  // namespace

int main() {
  const std::string page = MakePage();
  const int kRounds = 300;
  Timer gumbo_only, parse, select, edit, text, serialize;
  size_t out_bytes = 0, text_bytes = 0;

  // Each round parses a fresh Document, so the edits of one round never pile up in the next;
  // building and destroying the Document stay outside the parse timer.
  for (int round = 0; round < kRounds; ++round) {
    gumbo_only.Start();
    // Freeing the gumbo tree is timed together with the parse.
    GumboOutput* raw = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    gumbo_destroy_output(&kGumboDefaultOptions, raw);
    gumbo_only.Stop();

    html::Document doc;
    parse.Start();
    if (Error err = html::Document::Parse(page, &doc)) {
      return Fail(err);
    }
    parse.Stop();

    select.Start();
    // All six selections are taken before any edit, and the edit phase works on these pointer
    // lists.
    std::vector<html::Node*> images = doc.Select("img");
    std::vector<html::Node*> boxes = doc.Select("div, img, span");
    std::vector<html::Node*> frames = doc.Select(".pf");
    std::vector<html::Node*> bars = doc.Select("#bookmarksBar");
    std::vector<html::Node*> bodies = doc.Select("body");
    std::vector<html::Node*> heads = doc.Select("head");
    select.Stop();

    edit.Start();
    for (html::Node* img : images) {
      if (const std::string* src = img->Attr("src")) {
        img->SetAttr("src", "../images/" + *src);
      }
    }
    // For each n from 1 to 6, a box with class hn gains h0n and loses hn; for example, a box with
    // h3 ends with h03 and no h3.
    for (html::Node* box : boxes) {
      for (char n = '1'; n <= '6'; ++n) {
        const char old_token[] = {'h', n, '\0'};
        const char new_token[] = {'h', '0', n, '\0'};
        if (box->HasClass(old_token)) {
          box->AddClass(new_token);
          box->RemoveClass(old_token);
        }
      }
    }
    for (html::Node* frame : frames) {
      frame->SetAttr("style", "height: 842px; width: 595px");
      frame->SetAttr("data-page", "7");
    }
    for (html::Node* bar : bars) {
      bar->SetAttr("style", "height: 842px;");
    }
    for (html::Node* body : bodies) {
      if (Error err = doc.AppendHtml(
              body, "\n<script type=\"text/javascript\">var BookData = {zoom: 1.00};</script>\n")) {
        return Fail(err);
      }
    }
    for (html::Node* head : heads) {
      if (Error err = doc.AppendHtml(head, "\n<!-- 1.3.1. Generated at now -->\n")) {
        return Fail(err);
      }
    }
    edit.Stop();

    text.Start();
    // The text length is summed so that the work is not thrown away and an average per page can be
    // printed.
    text_bytes += html::Document::Text(doc.Select("#page-container")).size();
    text.Stop();

    serialize.Start();
    std::string out;
    if (Error err = doc.Serialize(&out)) {
      return Fail(err);
    }
    out_bytes += out.size();
    serialize.Stop();
  }

  // Every phase's MB/s is measured against the input page size, not the serialised size; for
  // example, a 40 KB page over 300 rounds gives about 12 MB.
  const double mb = static_cast<double>(page.size()) * kRounds / 1e6;
  auto report = [&](const char* name, const Timer& t) {
    std::printf("%-22s %8.3f ms/page %9.1f MB/s\n", name, t.seconds * 1e3 / kRounds,
                mb / t.seconds);
  };
  // Byte figures are averages per round, with integer division.
  std::printf("page %zu bytes, serialised %zu bytes, text %zu bytes, %d rounds, CPU time\n",
              page.size(), out_bytes / kRounds, text_bytes / kRounds, kRounds);
  report("gumbo alone (malloc)", gumbo_only);
  report("Parse", parse);
  report("Select x6", select);
  report("edits + AppendHtml x2", edit);
  report("Text", text);
  report("Serialize", serialize);
  // The gumbo figure is left out because it is a second parse of the same text and not a step of
  // the page's processing.
  double total = parse.seconds + select.seconds + edit.seconds + text.seconds + serialize.seconds;
  std::printf("whole page: %.3f ms, %.0f pages/s; without parse: %.0f pages/s\n",
              total * 1e3 / kRounds, kRounds / total, kRounds / (total - parse.seconds));
  return 0;
}

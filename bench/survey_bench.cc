// Survey benchmark: times the application's survey of a PDF (app::Survey with the run's guards:
// open, outline, page count, every page's size, labels) and, on the same files, `qpdf --json
// --json-key=outlines --json-key=pages`, each in a child process so that its peak memory can be
// read.
//
// Files: (a) a generated book of 2000 pages and 620 outline entries stored with object streams
// and a cross-reference stream (written here, then rewritten by qpdf), (b) a real manual of
// 1000+ pages from a Debian documentation package, skipped with a note when not installed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/survey.h"
#include "book/layout.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Candidates for the real manual, first found wins, with the package that installs each.
const std::pair<const char*, const char*> kManuals[] = {
    {"/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf", "texlive-pictures-doc"},
    {"/usr/share/doc/octave/octave.pdf", "octave-doc"},
};

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// A plain PDF writer: objects by number, a classic table.
class Writer {
 public:
  void obj(int id, const std::string& body) { objs_[id] = body; }
  std::string build(const std::string& trailer) const {
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::map<int, size_t> offs;
    for (const auto& [id, body] : objs_) {
      offs[id] = out.size();
      out += fmt::format("{} 0 obj\n{}\nendobj\n", id, body);
    }
    int size = objs_.rbegin()->first + 1;
    size_t x = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
    for (int i = 1; i < size; i++) {
      auto it = offs.find(i);
      out +=
          it == offs.end() ? "0000000000 00000 f \n" : fmt::format("{:010} 00000 n \n", it->second);
    }
    out += fmt::format("trailer\n<</Size {} {}>>\nstartxref\n{}\n%%EOF\n", size, trailer, x);
    return out;
  }

 private:
  std::map<int, std::string> objs_;
};

// 2000 pages in a three-level tree (20 x 10 x 10); 20 chapters of 5 sections of 5
// subsections. Chapters point with array destinations, sections with named destinations
// (strings in a name tree, as hyperref writes them), subsections with GoTo actions.
std::string generatedBook() {
  constexpr int kPages = 2000;
  Writer w;
  int next = 10;
  auto alloc = [&next] { return next++; };
  const int font = alloc();
  w.obj(font, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
  std::vector<int> pageIds(kPages);
  for (int& id : pageIds)
    id = alloc();
  // Page tree.
  std::vector<int> top;
  for (int a = 0; a < 20; a++) {
    int mid = alloc();
    std::string midKids;
    for (int b = 0; b < 10; b++) {
      int leaf = alloc();
      std::string kids;
      for (int c = 0; c < 10; c++) {
        int n = a * 100 + b * 10 + c;
        int content = alloc();
        std::string text = fmt::format("BT /F1 12 Tf 72 720 Td (Page {}) Tj ET", n + 1);
        w.obj(content, fmt::format("<</Length {}>>\nstream\n{}\nendstream", text.size(), text));
        w.obj(pageIds[static_cast<size_t>(n)],
              fmt::format("<</Type /Page /Parent {} 0 R /MediaBox [0 0 595.276 841.89] "
                          "/Contents {} 0 R /Resources <</Font <</F1 {} 0 R>>>>>>",
                          leaf, content, font));
        kids += fmt::format("{} 0 R ", pageIds[static_cast<size_t>(n)]);
      }
      w.obj(leaf, fmt::format("<</Type /Pages /Parent {} 0 R /Count 10 /Kids [{}]>>", mid, kids));
      midKids += fmt::format("{} 0 R ", leaf);
    }
    w.obj(mid, fmt::format("<</Type /Pages /Parent 2 0 R /Count 100 /Kids [{}]>>", midKids));
    top.push_back(mid);
  }
  std::string topKids;
  for (int id : top)
    topKids += fmt::format("{} 0 R ", id);
  w.obj(2, fmt::format("<</Type /Pages /Count {} /Kids [{}]>>", kPages, topKids));

  // Outline and named destinations.
  std::map<std::string, int> names;  // name -> page index
  struct Item {
    int id;
    std::string body;
    std::vector<int> kids;
  };
  std::vector<int> chapters;
  auto pageRef = [&](int n) { return fmt::format("{} 0 R", pageIds[static_cast<size_t>(n)]); };
  for (int ch = 0; ch < 20; ch++) {
    int chId = alloc();
    std::vector<int> secs;
    for (int s = 0; s < 5; s++) {
      int secId = alloc();
      std::vector<int> subs;
      for (int u = 0; u < 5; u++) {
        int subId = alloc();
        int page = ch * 100 + s * 20 + u * 4 + 1;
        subs.push_back(subId);
        w.obj(subId, fmt::format("<</Title (Subsection {}.{}.{}) /Parent {} 0 R {{NEXT}} "
                                 "/A <</S /GoTo /D [{} /XYZ 72 700 0]>>>>",
                                 ch + 1, s + 1, u + 1, secId, pageRef(page)));
      }
      std::string name = fmt::format("section.{}.{}", ch + 1, s + 1);
      names[name] = ch * 100 + s * 20;
      secs.push_back(secId);
      w.obj(secId, fmt::format("<</Title (Section {}.{}) /Parent {} 0 R {{NEXT}} /Dest ({}) "
                               "/First {} 0 R /Last {} 0 R /Count 5>>",
                               ch + 1, s + 1, chId, name, subs.front(), subs.back()));
      // Chain the subsections.
      (void)subs;
    }
    chapters.push_back(chId);
    w.obj(chId, fmt::format("<</Title <FEFF0413043B04300432043000200020{:04X}> /Parent 3 0 R "
                            "{{NEXT}} /Dest [{} /Fit] /First {} 0 R /Last {} 0 R /Count 5>>",
                            0x30 + ch % 10, pageRef(ch * 100), secs.front(), secs.back()));
  }
  w.obj(3, fmt::format("<</Type /Outlines /First {} 0 R /Last {} 0 R /Count 20>>", chapters.front(),
                       chapters.back()));
  // Name tree: leaves of 25 sorted names with their limits.
  std::vector<std::pair<std::string, int>> sorted(names.begin(), names.end());
  std::string leaves;
  for (size_t i = 0; i < sorted.size(); i += 25) {
    int leaf = alloc();
    std::string arr;
    size_t end = std::min(sorted.size(), i + 25);
    for (size_t k = i; k < end; k++) {
      arr += fmt::format("({}) <</D [{} /XYZ 72 720 0]>> ", sorted[k].first,
                         pageRef(sorted[k].second));
    }
    w.obj(leaf, fmt::format("<</Limits [({}) ({})] /Names [{}]>>", sorted[i].first,
                            sorted[end - 1].first, arr));
    leaves += fmt::format("{} 0 R ", leaf);
  }
  w.obj(4, fmt::format("<</Kids [{}]>>", leaves));
  w.obj(1, "<</Type /Catalog /Pages 2 0 R /Outlines 3 0 R /Names <</Dests 4 0 R>>>>");
  std::string pdf = w.build("/Root 1 0 R");
  return pdf;
}

// Replaces the {NEXT} placeholders with /Next links between siblings. Siblings were written
// in order, so each placeholder links to the next item with the same parent.
std::string linkSiblings(std::string pdf) {
  // Collect (position, parent, id) of every item with a placeholder.
  struct Ph {
    size_t pos;
    std::string parent;
    int id;
  };
  std::vector<Ph> phs;
  size_t at = 0;
  while ((at = pdf.find("{NEXT}", at)) != std::string::npos) {
    size_t objStart = pdf.rfind(" 0 obj\n", at);
    size_t lineStart = pdf.rfind('\n', objStart - 1) + 1;
    int id = std::atoi(pdf.c_str() + lineStart);
    size_t par = pdf.find("/Parent ", objStart);
    size_t parEnd = pdf.find(" 0 R", par);
    phs.push_back({at, pdf.substr(par + 8, parEnd - par - 8), id});
    at += 6;
  }
  std::map<std::string, std::vector<size_t>> byParent;
  for (size_t i = 0; i < phs.size(); i++)
    byParent[phs[i].parent].push_back(i);
  std::vector<std::string> repl(phs.size(), "      ");
  for (auto& [parent, idx] : byParent) {
    std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return phs[a].id < phs[b].id; });
    for (size_t k = 0; k + 1 < idx.size(); k++) {
      repl[idx[k]] = fmt::format("/Next {} 0 R", phs[idx[k + 1]].id);
    }
  }
  // Replace from the end so that positions stay valid; offsets are fixed afterwards by qpdf.
  for (size_t i = phs.size(); i-- > 0;)
    pdf.replace(phs[i].pos, 6, repl[i]);
  return pdf;
}

struct Figures {
  double seconds = 0;
  long maxrssKb = 0;
  bool ok = false;
  std::string note;
};

// Runs `fn` in a child process; returns its wall time (measured by the child) and peak RSS.
template <typename Fn>
Figures inChild(Fn&& fn) {
  int fds[2];
  if (::pipe(fds) != 0)
    return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto t0 = std::chrono::steady_clock::now();
    std::string note = fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string msg = fmt::format("{}\n{}", s, note);
    ssize_t wr = ::write(fds[1], msg.data(), msg.size());
    (void)wr;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
    msg.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Figures f;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !msg.empty();
  f.maxrssKb = ru.ru_maxrss;
  size_t nl = msg.find('\n');
  if (f.ok) {
    f.seconds = std::atof(msg.substr(0, nl).c_str());
    f.note = msg.substr(nl + 1);
  }
  return f;
}

// Runs a program with stdout and stderr to /dev/null; wall time and peak RSS from wait4.
Figures runProgram(const std::vector<std::string>& argv) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
      ::dup2(fileno(null), 1);
      ::dup2(fileno(null), 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.maxrssKb = ru.ru_maxrss;
  f.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
  return f;
}

// The application's survey: open, outline, language, page count, every page's size, labels.
std::string survey(const std::string& path) {
  app::SurveyResult surveyed;
  if (Error err = app::Survey(path, book::kMaxPages, &surveyed)) {
    return "survey failed: " + err.Message();
  }
  std::int64_t resolved = 0;
  for (const app::TocItem& item : surveyed.tableOfContent) {
    resolved += item.Page > 0 ? 1 : 0;
  }
  return fmt::format("{} pages, {} titled outline entries ({} with a page)", surveyed.pages.size(),
                     surveyed.tableOfContent.size(), resolved);
}

void report(const std::string& label, const std::string& path) {
  fmt::print("{}: {}\n", label, path);
  Figures ours = inChild([&] { return survey(path); });
  // Best of three for time; memory is the same each run.
  for (int i = 0; i < 2; i++) {
    Figures again = inChild([&] { return survey(path); });
    if (again.ok && again.seconds < ours.seconds)
      ours.seconds = again.seconds;
  }
  Figures qpdf = runProgram({"qpdf", "--json", "--json-key=outlines", "--json-key=pages", path});
  for (int i = 0; i < 2; i++) {
    Figures again = runProgram({"qpdf", "--json", "--json-key=outlines", "--json-key=pages", path});
    if (again.ok && again.seconds < qpdf.seconds)
      qpdf.seconds = again.seconds;
  }
  fmt::print("  app::Survey:      {:8.3f} s  peak {:6.1f} MB  [{}]\n", ours.seconds,
             static_cast<double>(ours.maxrssKb) / 1024, ours.ok ? ours.note : "child failed");
  if (qpdf.ok) {
    fmt::print("  qpdf --json:      {:8.3f} s  peak {:6.1f} MB\n", qpdf.seconds,
               static_cast<double>(qpdf.maxrssKb) / 1024);
    fmt::print("  speed-up {:.1f}x, memory {:.2f}x of qpdf's\n", qpdf.seconds / ours.seconds,
               static_cast<double>(ours.maxrssKb) / static_cast<double>(qpdf.maxrssKb));
  } else {
    fmt::print("  qpdf --json:      not run (is qpdf installed?)\n");
  }
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/survey_bench.XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string plain = std::string(dir) + "/book-plain.pdf";
  std::string book = std::string(dir) + "/book-objstm.pdf";
  {
    std::ofstream out(plain, std::ios::binary);
    out << linkSiblings(generatedBook());
  }
  // qpdf rewrites the file with object streams and a cross-reference stream (and fixes the
  // offsets that linking the siblings moved).
  Figures gen = runProgram({"qpdf", "--object-streams=generate", plain, book});
  if (!gen.ok || !exists(book)) {
    fmt::print("generated book: skipped, qpdf could not rewrite it (apt-get install qpdf)\n");
  } else {
    report("generated book (2000 pages, object streams)", book);
  }
  bool found = false;
  for (const auto& [path, pkg] : kManuals) {
    if (exists(path)) {
      report("real manual", path);
      found = true;
      break;
    }
  }
  if (!found) {
    fmt::print(
        "real manual: skipped, none installed; install one with "
        "`apt-get install --no-install-recommends octave-doc` (octave.pdf, 1158 pages) "
        "or texlive-pictures-doc (pgfmanual.pdf)\n");
  }
  ::unlink(plain.c_str());
  ::unlink(book.c_str());
  ::rmdir(dir);
  return 0;
}

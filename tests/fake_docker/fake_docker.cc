// A stand-in for "docker run ... IMAGE pdf2htmlEX ..." in tests: it plays the converter
// container without Docker. It reads the "-v HOST:CONTAINER" mounts, maps the converter's
// container paths to host paths (the working folder is /pdf), and writes output of the shape
// that the real converter leaves in its destination folder:
//
//   index.xhtml, page files named by --page-filename (decimal page numbers), the stylesheet
//   named by --css-filename, f1.woff, bg<hex>.<bg-format> (real PNG images), two .js files.
//   Each page holds three links: to the next page at a place on it, to a web address, and to
//   a page beyond the converted ones.
//
// Inside the page files everything is numbered in lower-case hexadecimal, as the converter
// does (page 10 is id "pfa", background "bga.png").
//
// Like the container it can reach only mounted folders, and it fails with "Error: Cannot open
// the manifest file" when the folder mounted over the converter's data folder has no
// "manifest". Environment knobs for tests:
//   QEB_FAKE_PAGES=<n>       number of pages (else counted in the PDF, else 1)
//   QEB_FAKE_EXIT=<n>        end with status n after writing the output
//   QEB_FAKE_EXIT_EARLY=1    with QEB_FAKE_EXIT: end before writing anything
//   QEB_FAKE_ARGS_FILE=<p>   append the arguments, one a line, then a line "--", to file p
//   QEB_FAKE_NO_INDEX=1      do not write the main output file
//   QEB_FAKE_PAGE_BYTES=<n>  pad each page with text lines up to about n bytes
//   QEB_FAKE_NO_BG=1         no background images (and no img elements)
//   QEB_FAKE_HANG_ON=<text>  when the PDF's name holds <text>: hang for a minute first
//   QEB_FAKE_FAIL_ON=<text>  when the PDF's name holds <text>: fail at once with status 1
//   QEB_FAKE_PLANT_LINK=<name>=<target>  once the output is written, put a symbolic link to
//                            <target> in the place of <name> in the destination folder (an
//                            entry it wrote, a new name, or "." for the folder itself, which
//                            is moved to "<folder>.moved" first): a hostile step at a chosen place
//   QEB_FAKE_PID_FILE=<p>    write the process id to file p first
//   QEB_FAKE_IGNORE_TERM=1   ignore SIGTERM, as a converter slow to end would
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkDir = "/pdf";
constexpr const char* kDataDir = "/usr/local/share/pdf2htmlEX";

struct Mount {
  fs::path host;
  fs::path container;
  bool read_only = false;
};

struct Options {
  std::vector<Mount> mounts;
  std::string image;
  int first_page = 1;
  int last_page = 0x7fffffff;
  bool split_pages = false;
  std::string page_filename;
  std::string dest_dir = ".";
  std::string bg_format = "png";
  std::string css_filename;
  bool debug = false;
  std::string pdf;
  std::string output;
};

void say(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void fail(int status, const std::string& message) {
  say(2, message + "\n");
  std::exit(status);
}

// Docker's own usage errors end with 125, failures of the program in the container with 1.
[[noreturn]] void dockerFail(const std::string& message) {
  fail(125, "docker: " + message);
}

std::optional<long> envNumber(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    return std::nullopt;
  }
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0') {
    fail(125, std::string("fake docker: ") + name + " is not a number: " + v);
  }
  return n;
}

bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "1";
}

void appendArgs(int argc, char** argv) {
  const char* path = std::getenv("QEB_FAKE_ARGS_FILE");
  if (path == nullptr || *path == '\0') {
    return;
  }
  std::ofstream out(path, std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) {
    out << argv[i] << '\n';
  }
  out << "--\n";
  if (!out) {
    fail(125, std::string("fake docker: cannot write ") + path);
  }
}

Mount parseMount(std::string spec) {
  Mount m;
  for (const char* suffix : {":ro", ":rw"}) {
    if (spec.size() > 3 && spec.ends_with(suffix)) {
      m.read_only = std::string_view(suffix) == ":ro";
      spec.resize(spec.size() - 3);
      break;
    }
  }
  size_t colon = spec.rfind(":/");
  if (colon == std::string::npos || colon == 0) {
    dockerFail("invalid volume specification: '" + spec + "'");
  }
  m.host = fs::path(spec.substr(0, colon)).lexically_normal();
  m.container = fs::path(spec.substr(colon + 1)).lexically_normal();
  if (!m.host.is_absolute()) {
    dockerFail("invalid volume specification: '" + spec + "': the host path must be absolute");
  }
  return m;
}

int parseInt(const std::string& option, const std::string& value) {
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || n < 0 || n > 0x7fffffff) {
    fail(1, "Error: invalid value for " + option + ": " + value);
  }
  return static_cast<int>(n);
}

bool parseBool(const std::string& option, const std::string& value) {
  if (value != "0" && value != "1") {
    fail(1, "Error: invalid value for " + option + ": " + value);
  }
  return value == "1";
}

Options parseArgs(int argc, char** argv) {
  Options o;
  int i = 1;
  auto next = [&](const std::string& option) -> std::string {
    if (i + 1 >= argc) {
      fail(1, "Error: missing value for " + option);
    }
    return argv[++i];
  };
  if (argc < 2 || std::string_view(argv[1]) != "run") {
    dockerFail("this fake supports only the command \"run\"");
  }
  // docker run [--rm] [-v HOST:CONTAINER]... IMAGE COMMAND ARGS...
  for (i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rm") {
      continue;
    }
    if (a == "-v" || a == "--volume") {
      if (i + 1 >= argc) {
        dockerFail("flag needs an argument: " + a);
      }
      o.mounts.push_back(parseMount(argv[++i]));
      continue;
    }
    if (a.starts_with("-")) {
      dockerFail("unknown flag: " + a);
    }
    break;
  }
  if (i >= argc) {
    dockerFail("\"docker run\" requires at least 1 argument");
  }
  o.image = argv[i++];
  if (i >= argc || std::string_view(argv[i]) != "pdf2htmlEX") {
    dockerFail(std::string("this fake runs only pdf2htmlEX, not ") +
               (i < argc ? argv[i] : "(nothing)"));
  }
  std::vector<std::string> positional;
  for (++i; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-f" || a == "--first-page") {
      o.first_page = parseInt(a, next(a));
    } else if (a == "-l" || a == "--last-page") {
      o.last_page = parseInt(a, next(a));
    } else if (a == "--split-pages") {
      o.split_pages = parseBool(a, next(a));
    } else if (a == "--page-filename") {
      o.page_filename = next(a);
    } else if (a == "--dest-dir") {
      o.dest_dir = next(a);
    } else if (a == "--bg-format") {
      o.bg_format = next(a);
    } else if (a == "--css-filename") {
      o.css_filename = next(a);
    } else if (a == "--debug") {
      o.debug = parseBool(a, next(a));
    } else if (a == "--fallback") {
      parseBool(a, next(a));
    } else if (a == "--embed" || a == "--hdpi" || a == "--vdpi" || a == "--zoom") {
      next(a);
    } else if (a.starts_with("-") && a.size() > 1) {
      fail(1, "Error: unrecognized option: " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    fail(1, "Usage: pdf2htmlEX [options] <input.pdf> [<output.html>]");
  }
  o.pdf = positional[0];
  o.output = positional.size() == 2 ? positional[1] : fs::path(o.pdf).stem().string() + ".html";
  if (o.output.find('/') != std::string::npos) {
    fail(1, "Error: the output file name must not contain a folder: " + o.output);
  }
  if (o.css_filename.empty()) {
    o.css_filename = fs::path(o.output).stem().string() + ".css";
  }
  if (o.page_filename.empty()) {
    o.page_filename = fs::path(o.output).stem().string() + "%d.page";
  }
  if (o.bg_format != "png" && o.bg_format != "jpg" && o.bg_format != "svg") {
    fail(1, "Error: unknown background image format: " + o.bg_format);
  }
  return o;
}

/// The host path behind a container path, or nothing when no mount covers it.
std::optional<fs::path> toHost(const Options& o, const std::string& container_path,
                               bool* read_only = nullptr) {
  fs::path p(container_path);
  if (p.is_relative()) {
    p = fs::path(kWorkDir) / p;
  }
  p = p.lexically_normal();
  const Mount* best = nullptr;
  fs::path best_rest;
  for (const Mount& m : o.mounts) {
    fs::path rest = p.lexically_relative(m.container);
    if (rest.empty() || *rest.begin() == "..") {
      continue;
    }
    if (best == nullptr || m.container.string().size() > best->container.string().size()) {
      best = &m;
      best_rest = rest;
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  if (read_only != nullptr) {
    *read_only = best->read_only;
  }
  return best_rest == "." ? best->host : (best->host / best_rest).lexically_normal();
}

/// Expands a page file name pattern with one %d conversion (flags "0", a width).
std::string pageFileName(const std::string& pattern, int page) {
  std::string out;
  bool done = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool zero = false;
    if (j < pattern.size() && pattern[j] == '0') {
      zero = true;
      ++j;
    }
    size_t width = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      width = width * 10 + static_cast<size_t>(pattern[j] - '0');
      ++j;
    }
    if (j >= pattern.size() || pattern[j] != 'd' || done) {
      fail(1, "Error: --page-filename needs exactly one %d conversion: " + pattern);
    }
    std::string digits = std::to_string(page);
    if (digits.size() < width) {
      digits.insert(0, width - digits.size(), zero ? '0' : ' ');
    }
    out += digits;
    done = true;
    i = j;
  }
  if (!done) {
    fail(1, "Error: --page-filename needs exactly one %d conversion: " + pattern);
  }
  return out;
}

std::string hex(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", n);
  return buf;
}

bool isRegular(unsigned char c) {
  static constexpr char kSpecial[] = "()<>[]{}/%\0\t\n\f\r ";  // delimiters, white space
  return std::string_view(kSpecial, sizeof kSpecial - 1).find(static_cast<char>(c)) ==
         std::string_view::npos;
}

/// Counts "/Type /Page" (not "/Pages") in bytes, white space after "/Type" optional.
int countPageObjects(std::string_view data) {
  int count = 0;
  size_t pos = 0;
  while ((pos = data.find("/Type", pos)) != std::string_view::npos) {
    pos += 5;
    size_t p = pos;
    while (p < data.size() && !isRegular(static_cast<unsigned char>(data[p])) && data[p] != '/') {
      ++p;
    }
    if (data.substr(p, 5) == "/Page" &&
        (p + 5 >= data.size() || !isRegular(static_cast<unsigned char>(data[p + 5])))) {
      ++count;
    }
  }
  return count;
}

/// Inflates as much of `data` as zlib accepts.
std::string inflatePrefix(std::string_view data) {
  std::string out;
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) {
    return out;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc != Z_OK || out.size() > (64u << 20)) {
      break;
    }
  }
  inflateEnd(&z);
  return out;
}

/// Pages of the PDF: page objects in the file itself and in its compressed streams (object
/// streams hold the page dictionaries of many producers).
int countPages(const std::string& data) {
  int count = countPageObjects(data);
  size_t pos = 0;
  while ((pos = data.find("stream", pos)) != std::string::npos) {
    size_t start = pos + 6;
    bool end_keyword = pos >= 3 && data.compare(pos - 3, 3, "end") == 0;
    pos = start;
    if (end_keyword) {
      continue;
    }
    if (data.compare(start, 2, "\r\n") == 0) {
      start += 2;
    } else if (start < data.size() && data[start] == '\n') {
      start += 1;
    } else {
      continue;
    }
    size_t end = data.find("endstream", start);
    if (end == std::string::npos) {
      break;
    }
    count += countPageObjects(inflatePrefix(std::string_view(data).substr(start, end - start)));
    pos = end + 9;
  }
  return count;
}

std::string readFile(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, std::string_view data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    fail(1, "Error: Cannot open " + path.string() + " for writing: " + std::strerror(errno));
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    fail(1, "Error: Cannot write " + path.string());
  }
}

void putU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((v >> shift) & 0xff);
  }
}

void pngChunk(std::string& out, const char* type, std::string_view data) {
  putU32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body.append(data);
  out += body;
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  putU32(out, static_cast<uint32_t>(crc));
}

/// An 8x8 greyscale PNG whose shading depends on `page`.
std::string pngImage(int page) {
  constexpr int kSize = 8;
  std::string raw;
  for (int y = 0; y < kSize; ++y) {
    raw += '\0';  // filter type None
    for (int x = 0; x < kSize; ++x) {
      raw += static_cast<char>(0xc0 + ((x + y + page) % 8) * 8);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                9) != Z_OK) {
    fail(1, "Error: zlib failed");
  }
  packed.resize(size);
  std::string ihdr;
  putU32(ihdr, kSize);
  putU32(ihdr, kSize);
  ihdr +=
      std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, grey, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  pngChunk(png, "IHDR", ihdr);
  pngChunk(png, "IDAT", packed);
  pngChunk(png, "IEND", "");
  return png;
}

std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xe0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

// Running text of the pages: school algebra in Russian with some Latin-script words.
constexpr const char* kText[] = {
    "Квадратным уравнением называется уравнение вида ax2 + bx + c = 0, где a, b и c — "
    "некоторые числа, причём a не равно нулю.",
    "Числа a, b и c называют коэффициентами квадратного уравнения; c называют свободным "
    "членом (constant term).",
    "Корнем уравнения называют такое значение переменной, при котором левая часть "
    "обращается в нуль.",
    "Выражение D = b2 − 4ac называют дискриминантом (discriminant) квадратного уравнения.",
    "Если дискриминант положителен, уравнение имеет два различных корня; если он равен нулю, "
    "корни совпадают.",
    "По теореме Виета (Vieta's formulas) сумма корней приведённого уравнения равна второму "
    "коэффициенту с противоположным знаком.",
    "Графиком квадратичной функции является парабола; её вершина лежит на оси симметрии.",
    "Решить уравнение — значит найти все его корни или доказать, что корней нет.",
    "Задачи на движение часто приводят к дробным уравнениям, которые после умножения на "
    "общий знаменатель становятся квадратными.",
    "The quadratic formula gives both roots at once; the discriminant tells how many real "
    "roots there are.",
    "Разложение квадратного трёхчлена на множители помогает сокращать алгебраические дроби.",
    "Биквадратное уравнение решают заменой переменной: уравнением относительно новой "
    "переменной служит квадратное.",
};
constexpr size_t kTextCount = sizeof kText / sizeof kText[0];
constexpr size_t kLineWidth = 64;  // characters, as a rough measure of a printed line

size_t charCount(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

/// Splits a word after roughly half of its characters (never inside a UTF-8 sequence).
std::pair<std::string, std::string> splitWord(const std::string& w) {
  size_t half = charCount(w) / 2;
  size_t pos = 0;
  for (size_t chars = 0; pos < w.size(); ++pos) {
    if ((w[pos] & 0xc0) != 0x80) {
      if (chars == half) {
        break;
      }
      ++chars;
    }
  }
  return {w.substr(0, pos), w.substr(pos)};
}

/// Produces printed lines from the running text, breaking long words with a hyphen.
class LineSource {
 public:
  explicit LineSource(size_t start) : sentence_(start % kTextCount) {}

  std::string next() {
    std::string line;
    size_t chars = 0;
    for (;;) {
      if (words_.empty()) {
        fill();
      }
      std::string w = words_.front();
      size_t n = charCount(w);
      if (chars + n + 1 <= kLineWidth || chars == 0) {
        words_.erase(words_.begin());
        if (chars > 0) {
          line += ' ';
          ++chars;
        }
        line += w;
        chars += n;
        continue;
      }
      if (n >= 8 && chars + n / 2 + 2 <= kLineWidth) {
        auto [head, tail] = splitWord(w);
        line += ' ';
        line += head;
        line += '-';
        words_.front() = tail;
      }
      return line;
    }
  }

 private:
  void fill() {
    std::string_view s = kText[sentence_];
    sentence_ = (sentence_ + 1) % kTextCount;
    size_t pos = 0;
    while (pos < s.size()) {
      size_t end = s.find(' ', pos);
      if (end == std::string_view::npos) {
        end = s.size();
      }
      if (end > pos) {
        words_.emplace_back(s.substr(pos, end - pos));
      }
      pos = end + 1;
    }
  }

  size_t sentence_;
  std::vector<std::string> words_;
};

/// Puts an empty spacer span after every fifth blank of the line.
std::string withSpacers(const std::string& line, int salt) {
  std::string out;
  int blanks = 0;
  for (char c : line) {
    out += c;
    if (c == ' ' && ++blanks % 5 == 0) {
      out += "<span class=\"_ _" + hex((blanks / 5 + salt) % 3) + "\"></span>";
    }
  }
  return out;
}

std::string textLine(int index, const std::string& content) {
  // Height classes h2..h6 over the lines; frames and images carry h0 and h1.
  int h = 2 + index % 5;
  return "<div class=\"t m0 x" + hex(1 + index % 2) + " h" + std::to_string(h) + " y" +
         hex(1 + index % 24) + " ff1 fs" + std::to_string(index % 3) + " fc0 sc0 ls0 ws0\">" +
         content + "</div>";
}

/// The printed lines that pages draw from: made once, since a benchmark may ask for a
/// thousand pages of 40 KB.
const std::vector<std::string>& linePool() {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> lines;
    LineSource source(0);
    for (int i = 0; i < 397; ++i) {
      lines.push_back(withSpacers(source.next(), i));
    }
    return lines;
  }();
  return pool;
}

/// A link box as the converter writes one: an "l" anchor around a transparent, positioned box.
std::string linkBox(const std::string& attributes, double left, double bottom, double width) {
  char box[256];
  std::snprintf(box, sizeof box,
                "<div class=\"d m1\" style=\"border-style:none;position:absolute;left:%fpx;"
                "bottom:%fpx;width:%fpx;height:14.000000px;background-color:rgba(255,255,255,"
                "0.000001);\"></div>",
                left, bottom, width);
  return "<a class=\"l\" " + attributes + ">" + box + "</a>";
}

/// Every page links to the next one (the last to the first) at a place on it, to a web
/// address, and to a page beyond the converted ones.
std::string pageLinks(int page, int last) {
  int next = page < last ? page + 1 : 1;
  return linkBox("href=\"#pf" + hex(next) + "\" data-dest-detail='[" + std::to_string(next) +
                     ",\"XYZ\",45.354331,380.25,null]'",
                 45.354331, 536.25, 160) +
         linkBox("href=\"https://example.org/algebra?page=" + std::to_string(page) + "\"",
                 45.354331, 516.25, 120) +
         linkBox("href=\"#pf" + hex(last + 100) + "\" data-dest-detail='[" +
                     std::to_string(last + 100) + ",\"Fit\"]'",
                 60.472441, 496.25, 80);
}

std::string pageFragment(int page, int last, bool with_bg, const std::string& bg_format,
                         size_t min_bytes) {
  const std::string id = hex(page);
  std::string out;
  out.reserve(std::max<size_t>(min_bytes, 4096) + 512);
  out += "<div id=\"pf" + id + "\" class=\"pf w0 h0\" data-page-no=\"" + id +
         "\"><div class=\"pc pc" + id + " w0 h0\">";
  if (with_bg) {
    out += "<img class=\"bi x0 y0 w1 h1\" alt=\"\" src=\"bg" + id + "." + bg_format + "\"/>";
  }
  // The running head: the page number runs into the first word.
  out += textLine(
      0, std::to_string(page) + "Глава<span class=\"_ _0\"></span> 3. Квадратные " + "уравнения");
  const std::vector<std::string>& pool = linePool();
  size_t next = static_cast<size_t>(page) * 29;
  const std::string tail =
      "</div><div class=\"pi\" data-data='{\"ctm\":[1.000000,0.000000,0.000000,1.000000,0.000000,"
      "0.000000]}'></div></div>";
  for (int index = 1; index <= 24 || out.size() + tail.size() < min_bytes; ++index) {
    const std::string& line = pool[next++ % pool.size()];
    if (index % 7 == 3 && page % 3 == 0) {
      // A glyph that the font maps into the private use area (a bullet of the book's font).
      out +=
          textLine(index, utf8(0xe600 + static_cast<uint32_t>((page + index) % 256)) + " " + line);
    } else {
      out += textLine(index, line);
    }
  }
  out += pageLinks(page, last);
  out += tail;
  return out;
}

std::string stylesheet(int pages) {
  std::string css =
      ".ff0{font-family:sans-serif;visibility:hidden;}\n"
      "@font-face{font-family:ff1;src:url('f1.woff')format(\"woff\");}"
      ".ff1{font-family:ff1;line-height:0.891000;font-style:normal;font-weight:normal;"
      "visibility:visible;}\n"
      ".m0{transform:matrix(0.250000,0.000000,0.000000,0.250000,0,0);"
      "-ms-transform:matrix(0.250000,0.000000,0.000000,0.250000,0,0);"
      "-webkit-transform:matrix(0.250000,0.000000,0.000000,0.250000,0,0);}\n"
      ".v0{vertical-align:0.000000px;}\n"
      ".ls0{letter-spacing:0.000000px;}\n"
      ".sc0{text-shadow:none;}\n"
      ".ws0{word-spacing:0.000000px;}\n"
      "._0{margin-left:-1.020000px;}\n"
      "._1{width:1.133333px;}\n"
      "._2{width:2.266667px;}\n"
      ".fc0{color:rgb(0,0,0);}\n"
      ".fs0{font-size:39.851800px;}\n"
      ".fs1{font-size:35.866600px;}\n"
      ".fs2{font-size:47.822100px;}\n"
      ".pf{position:relative;background-color:white;overflow:hidden;margin:0;border:0;}\n"
      ".pc{position:absolute;border:0;padding:0;margin:0;top:0;left:0;width:100%;"
      "height:100%;overflow:hidden;display:block;}\n"
      ".bi{position:absolute;border:0;margin:0;user-select:none;}\n"
      ".t{position:absolute;white-space:pre;transform-origin:0 100%;}\n"
      "._{display:inline-block;}\n"
      ".pi{display:none;}\n";
  static constexpr const char* kHeights[] = {"595.275591", "595.000000", "11.138672", "12.452148",
                                             "9.962891",   "14.335938",  "10.500000", "8.250000"};
  std::string heights;
  for (int n = 0; n < 8; ++n) {
    heights += ".h" + std::to_string(n) + "{height:" + kHeights[n] + "px;}\n";
  }
  std::string positions =
      ".w0{width:419.527559px;}\n.w1{width:419.500000px;}\n"
      ".x0{left:0.000000px;}\n.x1{left:45.354331px;}\n"
      ".x2{left:60.472441px;}\n.y0{bottom:0.000000px;}\n";
  int lines = 24;
  for (int i = 1; i <= lines + 1; ++i) {
    positions += ".y" + hex(i) + "{bottom:" + std::to_string(560 - i * 20) + ".250000px;}\n";
  }
  css += heights + positions;
  css += "@media print{\n" + heights + positions + "}\n";
  css += "/* pages: " + std::to_string(pages) + " */\n";
  return css;
}

std::string indexDocument(const Options& o, const std::string& pages_html) {
  return "<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<meta charset=\"utf-8\"/>\n"
         "<meta name=\"generator\" content=\"pdf2htmlEX\"/>\n"
         "<link rel=\"stylesheet\" href=\"" +
         o.css_filename +
         "\"/>\n<script src=\"compatibility.min.js\"></script>\n"
         "<script src=\"pdf2htmlEX.min.js\"></script>\n<title></title>\n</head>\n<body>\n"
         "<div id=\"sidebar\"><div id=\"outline\"></div></div>\n"
         "<div id=\"page-container\">" +
         pages_html + "</div>\n</body>\n</html>\n";
}

}  // namespace

// Replaces `name` in `dest` with a link to `target` (see QEB_FAKE_PLANT_LINK).
void plantLink(const fs::path& dest, const std::string& spec) {
  size_t eq = spec.find('=');
  if (eq == std::string::npos) {
    fail(125, "fake docker: QEB_FAKE_PLANT_LINK is not <name>=<target>: " + spec);
  }
  std::string name = spec.substr(0, eq);
  std::string target = spec.substr(eq + 1);
  fs::path at = dest / name;
  std::error_code ec;
  if (name == ".") {
    at = dest;
    fs::rename(dest, fs::path(dest.string() + ".moved"), ec);
  } else {
    fs::remove_all(at, ec);
  }
  if (ec || ::symlink(target.c_str(), at.c_str()) != 0) {
    fail(1, "fake docker: cannot plant a link at " + at.string());
  }
}

int main(int argc, char** argv) {
  appendArgs(argc, argv);
  if (const char* pid_file = std::getenv("QEB_FAKE_PID_FILE"); pid_file != nullptr) {
    std::ofstream(pid_file) << ::getpid() << '\n';
  }
  if (envFlag("QEB_FAKE_IGNORE_TERM")) {
    ::signal(SIGTERM, SIG_IGN);
  }
  Options o = parseArgs(argc, argv);

  bool dest_read_only = false;
  std::optional<fs::path> dest = toHost(o, o.dest_dir, &dest_read_only);
  if (!dest) {
    fail(1, "Error: --dest-dir " + o.dest_dir +
                " is not inside a mounted folder; the container cannot reach it");
  }
  if (dest_read_only) {
    fail(1, "Error: --dest-dir " + o.dest_dir + " lies in a read-only mount");
  }
  // The image's own data folder has a manifest; a mounted one replaces it.
  std::optional<fs::path> data = toHost(o, kDataDir);
  if (data && !fs::is_regular_file(*data / "manifest")) {
    fail(1, "Error: Cannot open the manifest file");
  }
  std::optional<fs::path> pdf = toHost(o, o.pdf);
  bool pdf_ok = false;
  std::string pdf_data = pdf ? readFile(*pdf, pdf_ok) : std::string();
  if (!pdf_ok) {
    fail(1, "Error: Cannot read the file " + o.pdf);
  }

  // Knobs that pick some books of a batch by name.
  auto name_holds = [&](const char* knob) {
    const char* text = std::getenv(knob);
    return text != nullptr && text[0] != '\0' && o.pdf.find(text) != std::string::npos;
  };
  if (name_holds("QEB_FAKE_HANG_ON")) {
    sleep(60);
  }
  if (name_holds("QEB_FAKE_FAIL_ON")) {
    say(2, "Error: the converter met a broken page\n");
    return 1;
  }

  std::optional<long> exit_status = envNumber("QEB_FAKE_EXIT");
  if (exit_status && envFlag("QEB_FAKE_EXIT_EARLY")) {
    say(2, "Error: the converter stopped early\n");
    return static_cast<int>(*exit_status);
  }

  int pages = 1;
  if (std::optional<long> n = envNumber("QEB_FAKE_PAGES")) {
    pages = static_cast<int>(*n);
  } else if (int counted = countPages(pdf_data); counted > 0) {
    pages = counted;
  }
  int first = std::max(1, o.first_page);
  int last = std::min(pages, o.last_page);
  int count = std::max(0, last - first + 1);

  std::error_code ec;
  fs::create_directories(*dest, ec);
  if (ec) {
    fail(1, "Error: Cannot create " + o.dest_dir + ": " + ec.message());
  }
  say(1, "Preprocessing: " + std::to_string(count) + "/" + std::to_string(count) + "\n");

  const bool with_bg = !envFlag("QEB_FAKE_NO_BG");
  const size_t min_bytes =
      static_cast<size_t>(std::max(0L, envNumber("QEB_FAKE_PAGE_BYTES").value_or(0)));
  std::string inline_pages;
  for (int page = first; page <= last; ++page) {
    std::string fragment = pageFragment(page, last, with_bg, o.bg_format, min_bytes);
    if (o.split_pages) {
      writeFile(*dest / pageFileName(o.page_filename, page), fragment);
    } else {
      inline_pages += fragment;
    }
    if (with_bg) {
      writeFile(*dest / ("bg" + hex(page) + "." + o.bg_format), pngImage(page));
    }
    if (o.debug) {
      say(2, "Processing page " + std::to_string(page) + "\n");
    }
  }
  writeFile(*dest / o.css_filename, stylesheet(count));
  static constexpr char kFont[] = "wOFF\0\1\0\0fake font for tests\n";
  writeFile(*dest / "f1.woff", std::string_view(kFont, sizeof kFont - 1));
  writeFile(*dest / "pdf2htmlEX.min.js", "/* pdf2htmlEX viewer (fake) */\nvar pdf2htmlEX={};\n");
  writeFile(*dest / "compatibility.min.js", "/* compatibility (fake) */\n");
  if (!envFlag("QEB_FAKE_NO_INDEX")) {
    writeFile(*dest / o.output, indexDocument(o, inline_pages));
  }
  say(2, "Working: " + std::to_string(count) + "/" + std::to_string(count) + "\n");
  if (const char* spec = std::getenv("QEB_FAKE_PLANT_LINK"); spec != nullptr && *spec != '\0') {
    plantLink(*dest, spec);
  }
  return exit_status ? static_cast<int>(*exit_status) : 0;
}

/*
 * Turns the command-line arguments into a RenderOptions: ParseOptions splits them into
 * option–value pairs and two positional names, and applyOption matches each option and checks its
 * value through the small parsers above it. Results build up in a local RenderOptions that
 * replaces `out` only when every argument passed, so `out` is untouched on any error. Several
 * options are accepted at one value only and change nothing. The page file pattern is checked by
 * CheckPageFilename when parsed and expanded for each page by FormatPageFilename.
 */
#include "render/options.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace render {
namespace {

// Largest field width in a page file pattern; CheckPageFilename tests it after each digit, so a
// long run of digits is refused before the width can overflow.
constexpr int kMaxWidth = 20;
constexpr double kMaxDpi = 1200;
constexpr double kMaxZoom = 100;

// The whole string must be consumed by from_chars, so "12x", " 12" and "+12" fail, while "-3"
// parses and is left to the caller's range check.
bool parseInt(std::string_view s, int* out) {
  if (s.empty()) {
    return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// A plain decimal number: digits with at most one point, no sign, exponent, inf or nan.
bool parseNumber(std::string_view s, double* out) {
  bool digit = false;
  int points = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  // A lone "." has no digit and "1.2.3" has two points, so both fail here; "5." and ".5" go on to
  // from_chars.
  if (!digit || points > 1) {
    return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(*out);
}

bool isBareName(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

Error badValue(std::string_view option, std::string_view value, std::string_view expected) {
  return Error(fmt::format("invalid value \"{}\" for {}: {}", value, option, expected));
}

Error unsupported(std::string_view option, std::string_view value, std::string_view why) {
  return Error(fmt::format("{} {} is not supported: {}", option, value, why));
}

Error flag(std::string_view option, std::string_view value, bool* out) {
  if (value == "0" || value == "1") {
    *out = value == "1";
    return Error();
  }
  return badValue(option, value, "expected 0 or 1");
}

Error positiveNumber(std::string_view option, std::string_view value, double max, double* out) {
  double v = 0;
  if (!parseNumber(value, &v) || v <= 0 || v > max) {
    return badValue(option, value, fmt::format("expected a number above 0 and at most {}", max));
  }
  *out = v;
  return Error();
}

Error positiveInt(std::string_view option, std::string_view value, int max, int* out) {
  int v = 0;
  if (!parseInt(value, &v) || v < 1 || v > max) {
    return badValue(option, value, fmt::format("expected a whole number from 1 to {}", max));
  }
  *out = v;
  return Error();
}

// Only an unknown option yields kNotFound; ParseOptions relies on that code to tell an unknown
// option from one that lacks its value. Every known option returns before the end, and a repeated
// option overwrites the earlier value.
Error applyOption(std::string_view option, std::string_view value, RenderOptions* o) {
  if (option == "--split-pages") {
    bool split = false;
    if (Error e = flag(option, value, &split)) {
      return e;
    }
    return split ? Error()
                 : unsupported(option, value, "pages are always written to files of their own");
  }
  if (option == "--page-filename") {
    if (Error e = CheckPageFilename(value)) {
      return badValue(option, value, e.Message());
    }
    o->PageFilename = value;
    return Error();
  }
  if (option == "--embed") {
    // Stylesheet, images, fonts and scripts are always separate files, and no outline is
    // written, which is what this exact setting asks for.
    return value == "cifjO" ? Error() : unsupported(option, value, "only \"cifjO\" is accepted");
  }
  if (option == "--dest-dir") {
    if (value.empty()) {
      return badValue(option, value, "expected a folder");
    }
    o->DestDir = value;
    return Error();
  }
  if (option == "--bg-format") {
    if (value == "png") {
      return Error();
    }
    if (value == "jpg" || value == "svg") {
      return unsupported(option, value, "background images are written as png");
    }
    return badValue(option, value, "expected png");
  }
  if (option == "--css-filename") {
    if (!isBareName(value)) {
      return badValue(option, value, "expected a file name without a folder");
    }
    o->CssFilename = value;
    return Error();
  }
  if (option == "--hdpi") {
    return positiveNumber(option, value, kMaxDpi, &o->Hdpi);
  }
  if (option == "--vdpi") {
    return positiveNumber(option, value, kMaxDpi, &o->Vdpi);
  }
  if (option == "--zoom-raster") {
    return flag(option, value, &o->ZoomRaster);
  }
  if (option == "--debug") {
    return flag(option, value, &o->Debug);
  }
  if (option == "--zoom") {
    return positiveNumber(option, value, kMaxZoom, &o->Zoom);
  }
  if (option == "--fallback") {
    bool fallback = false;
    if (Error e = flag(option, value, &fallback)) {
      return e;
    }
    return fallback ? Error()
                    : unsupported(option, value,
                                  "pages are always written as a background image with an "
                                  "invisible text layer (--fallback 1)");
  }
  // Bounded at 2^30, and since the minimum is 1 the default 0, meaning up to the last page, can
  // only be had by leaving the option out.
  if (option == "-l" || option == "--last-page") {
    return positiveInt(option, value, 1 << 30, &o->LastPage);
  }
  if (option == "--jobs") {
    return positiveInt(option, value, kMaxJobs, &o->Workers);
  }
  return Error(ErrorCode::kNotFound, fmt::format("unknown option {}", option));
}

}  // namespace

// Walks the pattern once: every '%' must begin either "%%" or an optional '0' flag, width digits
// whose value is at most kMaxWidth, and 'd'. For "p%05d.x" the '0' is the flag, the width is 5,
// then 'd' makes one conversion; "%-3d", "%x" and a trailing '%' are refused.
Error CheckPageFilename(std::string_view pattern) {
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '/' || c == '\0') {
      return Error("the page file name must not name a folder");
    }
    if (c != '%') {
      continue;
    }
    ++i;
    if (i < pattern.size() && pattern[i] == '%') {
      continue;
    }
    if (i < pattern.size() && pattern[i] == '0') {
      ++i;
    }
    size_t digits = 0;
    int width = 0;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
      width = width * 10 + (pattern[i] - '0');
      ++digits;
      ++i;
      if (width > kMaxWidth) {
        return Error(fmt::format("the field width is above {}", kMaxWidth));
      }
    }
    if (i >= pattern.size() || pattern[i] != 'd') {
      return Error("only %d with an optional 0 flag and width is allowed");
    }
    ++conversions;
  }
  // "%%" is not counted, so "100%%" alone has no conversion and is refused, as is a pattern with
  // two.
  if (conversions != 1) {
    return Error("exactly one %d is required");
  }
  return Error();
}

// Expects a pattern that CheckPageFilename accepted: it indexes past each '%' without bounds
// checks, relying on a '%' or 'd' being there.
std::string FormatPageFilename(std::string_view pattern, int number) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    ++i;
    if (pattern[i] == '%') {
      out += '%';
      continue;
    }
    bool zero = pattern[i] == '0';
    if (zero) {
      ++i;
    }
    int width = 0;
    // The loop stops on the 'd', which the for loop's increment then steps over.
    while (pattern[i] >= '0' && pattern[i] <= '9') {
      width = width * 10 + (pattern[i] - '0');
      ++i;
    }
    std::string digits = std::to_string(number);
    // The pad is measured against the digits including any minus sign, as printf counts it: -5
    // under "%03d" gives digits "-5" and pad 1, and with the sign moved ahead of the zeros below
    // the result is "-05"; under "%3d" it is " -5".
    size_t pad =
        static_cast<size_t>(width) > digits.size() ? static_cast<size_t>(width) - digits.size() : 0;
    if (zero && number < 0) {
      out += '-';
      digits.erase(0, 1);
    }
    out.append(pad, zero ? '0' : ' ');
    out += digits;
  }
  return out;
}

const char* UsageText() {
  return "usage: qeb35-render [options] <file.pdf> <main-file>\n"
         "options (each takes a value): --split-pages 1, --page-filename PATTERN,\n"
         "  --embed cifjO, --dest-dir DIR, --bg-format png, --css-filename NAME, --hdpi DPI,\n"
         "  --vdpi DPI, --debug 0|1, --zoom Z, --fallback 1, -l LAST-PAGE, --jobs N,\n"
         "  --zoom-raster 0|1\n";
}

// Any argument longer than one character that starts with '-' is an option and always takes the
// next argument as its value, even one that itself starts with '-'; a lone "-" is positional.
Error ParseOptions(const std::vector<std::string>& args, RenderOptions* out) {
  RenderOptions o;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      if (i + 1 >= args.size()) {
        // Distinguish a missing value from an unknown option.
        if (Error e = applyOption(a, "", &o); e.Code() == ErrorCode::kNotFound) {
          return e;
        }
        return Error(fmt::format("option {} needs a value", a));
      }
      if (Error e = applyOption(a, args[i + 1], &o)) {
        return e;
      }
      ++i;
      continue;
    }
    positional.push_back(a);
  }
  if (positional.size() != 2) {
    return Error(fmt::format("expected the PDF file and the main file name, got {} argument{}",
                             positional.size(), positional.size() == 1 ? "" : "s"));
  }
  if (positional[0].empty()) {
    return Error("the PDF file name is empty");
  }
  if (!isBareName(positional[1])) {
    return Error(fmt::format("invalid main file name \"{}\": expected a file name without a folder",
                             positional[1]));
  }
  o.PdfPath = positional[0];
  o.MainFile = positional[1];
  *out = std::move(o);
  return Error();
}

}  // namespace render

/*
 * Turns doubles into decimal text in two ways. AppendShortest takes the shortest round-trip digits
 * that std::to_chars gives in scientific form, splits them into a digit string and a decimal
 * exponent, and lays those out either positionally or in exponent form. Shortest wraps it in a new
 * string. FixedDecimals rounds through fmt and trims the result.
 */
#include "common/number.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

void AppendShortest(double v, int exponent_from, std::string* out) {
  if (std::isnan(v)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out->append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  // The shortest exact digits come in scientific form, e.g. "-5.9528e+02".
  char buf[64];
  // Without a precision, std::to_chars writes the fewest digits that read back as v.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci[0] == '-';
  if (negative) {
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text[0] == '+') {
    exp_text.remove_prefix(1);
  }
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  if (negative) {
    out->push_back('-');
  }
  auto n = static_cast<int>(digits.size());
  // For example, -595.28 gives digits "59528" and exp 2; with exponent_from above 2 it takes the
  // last branch and writes "595" "." "28". 1.5e6 with exponent_from 6 comes out as "1.5e+06".
  if (exp < -4 || exp >= exponent_from) {
    out->push_back(digits[0]);
    if (n > 1) {
      out->push_back('.');
      out->append(digits, 1);
    }
    out->append(exp < 0 ? "e-" : "e+");
    int a = exp < 0 ? -exp : exp;
    if (a < 10) {
      out->push_back('0');
    }
    out->append(std::to_string(a));
  } else if (exp < 0) {
    out->append("0.");
    out->append(static_cast<std::size_t>(-exp - 1), '0');
    out->append(digits);
  } else if (n <= exp + 1) {
    out->append(digits);
    out->append(static_cast<std::size_t>(exp + 1 - n), '0');
  } else {
    out->append(digits, 0, static_cast<std::size_t>(exp + 1));
    out->push_back('.');
    out->append(digits, static_cast<std::size_t>(exp + 1));
  }
}

std::string Shortest(double v, int exponent_from) {
  std::string out;
  AppendShortest(v, exponent_from, &out);
  return out;
}

std::string FixedDecimals(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  // Zeros are stripped only after a point, so "100" keeps its own.
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
      s.pop_back();
    }
  }
  // Rounding can leave a signed zero: -0.001 at 2 places gives "-0.00", then "-0.", then "-0".
  return s == "-0" ? "0" : s;
}

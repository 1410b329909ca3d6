/*
 * Splits a stylesheet into tokens that record only their type, byte range and, for brackets, the
 * index of their partner, so each token's text is a slice of the input. tokenize runs one Lexer
 * over the whole text and pairs each opener ({, (, [ or a function) with its closer on a stack of
 * indexes. The first unreadable token, stray or mismatched closer, or leftover opener ends it with
 * an error that positionText places by line and column. lexToken runs a fresh Lexer at one offset,
 * so a caller can ask how a single piece of text would read.
 */
#include "cssmin/tokenizer.h"

// A byte-level form of the tokenizer of CSS Syntax Level 3. Every byte of 0x80 and above belongs
// to a non-ASCII code point and so is a name code point, which lets UTF-8 pass through without
// decoding. Instead of preprocessing the input, CR, CR LF and FF are treated as line breaks where
// the standard looks for a newline, and NUL as a name code point (it would become U+FFFD).

#include <string>

#include <fmt/format.h>

namespace cssmin {
namespace {

// Returned by at() past the end; it differs from every byte value 0 to 255, so a NUL byte still
// reads as a name code point.
constexpr int kEof = -1;

bool isNewline(int c) {
  return c == '\n' || c == '\r' || c == '\f';
}
bool isWhitespace(int c) {
  return c == ' ' || c == '\t' || isNewline(c);
}
bool isDigit(int c) {
  return c >= '0' && c <= '9';
}
bool isHex(int c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isNameStart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80 || c == 0;
}
bool isName(int c) {
  return isNameStart(c) || isDigit(c) || c == '-';
}
bool isNonPrintable(int c) {
  // The c >= 0 test keeps kEof out.
  return (c >= 0 && c <= 8) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

class Lexer {
 public:
  Lexer(std::string_view css, std::size_t pos) : s_(css), p_(pos) {}

  std::size_t pos() const { return p_; }
  const char* error() const { return error_; }
  std::size_t errorPos() const { return error_pos_; }

  // Lexes the token at the current position; false with error() set when it is unreadable.
  bool next(Token* t) {
    std::size_t start = p_;
    TokenType type = lex();
    if (error_ != nullptr) {
      return false;
    }
    *t = Token{type, start, p_, 0};
    return true;
  }

 private:
  // Out-of-range reads give kEof, so lookahead such as at(p_ + 2) needs no bounds check.
  int at(std::size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : kEof; }
  int cur() const { return at(p_); }

  // A backslash at the very end counts as valid: at(i + 1) is kEof, not a line break, and
  // consumeEscape then takes nothing more.
  bool validEscape(std::size_t i) const { return at(i) == '\\' && !isNewline(at(i + 1)); }
  // For example, "-a", "--" and "-\\x" start a name. "-1" also fails here, but lex tests
  // startsNumber before this.
  bool startsIdent(std::size_t i) const {
    int c = at(i);
    if (c == '-') {
      return isNameStart(at(i + 1)) || at(i + 1) == '-' || validEscape(i + 1);
    }
    return isNameStart(c) || validEscape(i);
  }
  bool startsNumber(std::size_t i) const {
    int c = at(i);
    if (c == '+' || c == '-') {
      return isDigit(at(i + 1)) || (at(i + 1) == '.' && isDigit(at(i + 2)));
    }
    if (c == '.') {
      return isDigit(at(i + 1));
    }
    return isDigit(c);
  }

  // The kDelim return only satisfies the type; next() sees error_ and discards the token.
  TokenType fail(const char* message, std::size_t pos) {
    error_ = message;
    error_pos_ = pos;
    return TokenType::kDelim;
  }

  void skipNewline() { p_ += (cur() == '\r' && at(p_ + 1) == '\n') ? 2u : 1u; }

  // After a backslash that starts a valid escape.
  void consumeEscape() {
    // Up to six hex digits plus one white space character, so "\\31 a" takes "31 ". Any other
    // character is taken as one byte; the rest of a multibyte UTF-8 character is made of name
    // bytes and is read on.
    if (isHex(cur())) {
      for (int n = 0; n < 6 && isHex(cur()); ++n) {
        ++p_;
      }
      if (isWhitespace(cur())) {
        skipNewline();  // one white space character; CR LF counts as one
      }
    } else if (cur() != kEof) {
      ++p_;
    }
  }

  void consumeName() {
    for (;;) {
      if (isName(cur())) {
        ++p_;
      } else if (validEscape(p_)) {
        ++p_;
        consumeEscape();
      } else {
        return;
      }
    }
  }

  // A "." or an exponent is taken only when a digit follows. "2em" stops after "2", because 'm' is
  // no digit, and becomes a dimension; "1e3" is one number; "1." leaves the "." for the next
  // token.
  void consumeNumber() {
    if (cur() == '+' || cur() == '-') {
      ++p_;
    }
    while (isDigit(cur())) {
      ++p_;
    }
    if (cur() == '.' && isDigit(at(p_ + 1))) {
      p_ += 2;
      while (isDigit(cur())) {
        ++p_;
      }
    }
    if (cur() == 'e' || cur() == 'E') {
      int n = at(p_ + 1);
      if (isDigit(n) || ((n == '+' || n == '-') && isDigit(at(p_ + 2)))) {
        p_ += 2;
        while (isDigit(cur())) {
          ++p_;
        }
      }
    }
  }

  TokenType consumeNumeric() {
    consumeNumber();
    if (startsIdent(p_)) {
      consumeName();
      return TokenType::kDimension;
    }
    if (cur() == '%') {
      ++p_;
      return TokenType::kPercentage;
    }
    return TokenType::kNumber;
  }

  TokenType consumeIdentLike() {
    std::size_t start = p_;
    consumeName();
    if (cur() != '(') {
      return TokenType::kIdent;
    }
    std::string_view name = s_.substr(start, p_ - start);
    ++p_;
    // OR-ing 0x20 folds an ASCII capital to small, so "URL(" and "Url(" match too.
    bool is_url = name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' &&
                  (name[2] | 0x20) == 'l';
    if (!is_url) {
      return TokenType::kFunction;
    }
    std::size_t q = p_;
    while (isWhitespace(at(q))) {
      ++q;
    }
    // p_ stays just after "(", so the blanks before the quote become their own white space token.
    if (at(q) == '"' || at(q) == '\'') {
      return TokenType::kFunction;  // url("...") is a function with a string argument
    }
    // Leading blanks belong to the url token, which runs from the name through ")".
    p_ = q;
    return consumeUrl(start);
  }

  TokenType consumeUrl(std::size_t start) {
    for (;;) {
      int c = cur();
      if (c == ')') {
        ++p_;
        return TokenType::kUrl;
      }
      if (c == kEof) {
        return fail("unclosed url(", start);
      }
      // White space is allowed only directly before ")"; "url(a b)" fails, and the error points at
      // the start of the url.
      if (isWhitespace(c)) {
        while (isWhitespace(cur())) {
          ++p_;
        }
        if (cur() == ')') {
          ++p_;
          return TokenType::kUrl;
        }
        if (cur() == kEof) {
          return fail("unclosed url(", start);
        }
        return fail("bad url(): white space inside an unquoted address", start);
      }
      if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c)) {
        return fail("bad url(): a quote, ( or control character inside an unquoted address", start);
      }
      if (c == '\\') {
        if (!validEscape(p_)) {
          return fail("bad url(): a line break after \\", start);
        }
        ++p_;
        consumeEscape();
        continue;
      }
      ++p_;
    }
  }

  TokenType consumeString() {
    std::size_t start = p_;
    int quote = cur();
    ++p_;
    for (;;) {
      int c = cur();
      if (c == kEof) {
        return fail("unclosed string", start);
      }
      if (c == quote) {
        ++p_;
        return TokenType::kString;
      }
      if (isNewline(c)) {
        return fail("line break inside a string", start);
      }
      // A backslash at the end takes nothing in consumeEscape, and the loop then reports an
      // unclosed string.
      if (c == '\\') {
        ++p_;
        if (isNewline(cur())) {
          skipNewline();  // an escaped line break continues the string
        } else {
          consumeEscape();
        }
        continue;
      }
      ++p_;
    }
  }

  TokenType lex() {
    int c = cur();
    // This is tested before '/' falls through to a delim.
    if (c == '/' && at(p_ + 1) == '*') {
      std::size_t end = s_.find("*/", p_ + 2);
      if (end == std::string_view::npos) {
        return fail("unclosed comment", p_);
      }
      p_ = end + 2;
      return TokenType::kComment;
    }
    if (isWhitespace(c)) {
      while (isWhitespace(cur())) {
        ++p_;
      }
      return TokenType::kWhitespace;
    }
    if (c == '"' || c == '\'') {
      return consumeString();
    }
    if (isDigit(c)) {
      return consumeNumeric();
    }
    if (isNameStart(c)) {
      return consumeIdentLike();
    }
    switch (c) {
      case '#':
        ++p_;
        // "#" followed by no name character is a plain delim.
        if (isName(cur()) || validEscape(p_)) {
          consumeName();
          return TokenType::kHash;
        }
        return TokenType::kDelim;
      case '(':
        ++p_;
        return TokenType::kOpenParen;
      case ')':
        ++p_;
        return TokenType::kCloseParen;
      case '[':
        ++p_;
        return TokenType::kOpenSquare;
      case ']':
        ++p_;
        return TokenType::kCloseSquare;
      case '{':
        ++p_;
        return TokenType::kOpenCurly;
      case '}':
        ++p_;
        return TokenType::kCloseCurly;
      case ',':
        ++p_;
        return TokenType::kComma;
      case ':':
        ++p_;
        return TokenType::kColon;
      case ';':
        ++p_;
        return TokenType::kSemicolon;
      case '+':
      case '.':
        if (startsNumber(p_)) {
          return consumeNumeric();
        }
        break;
      case '-':
        if (startsNumber(p_)) {
          return consumeNumeric();
        }
        // This must come before startsIdent, which also accepts "--" and would read "-->" as a
        // name.
        if (at(p_ + 1) == '-' && at(p_ + 2) == '>') {
          p_ += 3;
          return TokenType::kCdc;
        }
        if (startsIdent(p_)) {
          return consumeIdentLike();
        }
        break;
      case '<':
        // p_ is below the size here, so substr cannot throw; near the end it returns fewer bytes
        // and fails the match.
        if (s_.substr(p_ + 1, 3) == "!--") {
          p_ += 4;
          return TokenType::kCdo;
        }
        break;
      case '@':
        // "@1" or a lone "@" is a delim.
        if (startsIdent(p_ + 1)) {
          ++p_;
          consumeName();
          return TokenType::kAtKeyword;
        }
        break;
      case '\\':
        // A backslash before a line break is a delim of its own.
        if (validEscape(p_)) {
          return consumeIdentLike();
        }
        break;
      default:
        break;
    }
    // Bytes of 0x80 and above start names, so a delim is always a single ASCII byte.
    ++p_;
    return TokenType::kDelim;
  }

  std::string_view s_;
  std::size_t p_;
  const char* error_ = nullptr;
  std::size_t error_pos_ = 0;
};

bool isOpener(TokenType t) {
  return t == TokenType::kOpenCurly || t == TokenType::kOpenParen || t == TokenType::kOpenSquare ||
         t == TokenType::kFunction;
}

// The closing token that an opener expects.
TokenType closerOf(TokenType t) {
  // A function is closed by ")", as '(' is.
  switch (t) {
    case TokenType::kOpenCurly:
      return TokenType::kCloseCurly;
    case TokenType::kOpenSquare:
      return TokenType::kCloseSquare;
    default:
      return TokenType::kCloseParen;
  }
}

}  // namespace

std::string positionText(std::string_view css, std::size_t pos) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos && i < css.size(); ++i) {
    char c = css[i];
    if (c == '\n' || c == '\f' || (c == '\r' && (i + 1 >= css.size() || css[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\r') {
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

// Starting a fresh Lexer keeps no state between calls.
bool lexToken(std::string_view css, std::size_t pos, Token* out) {
  Lexer lexer(css, pos);
  return lexer.next(out);
}

Error tokenize(std::string_view css, std::vector<Token>* out) {
  out->clear();
  // A leading UTF-8 byte-order mark is skipped, and token offsets still index css.
  std::size_t pos = css.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  Lexer lexer(css, pos);
  std::vector<std::size_t> open;  // indexes of the unclosed openers
  while (lexer.pos() < css.size()) {
    Token t{};
    if (!lexer.next(&t)) {
      return Error(
          fmt::format("css: {} at {}", lexer.error(), positionText(css, lexer.errorPos())));
    }
    std::size_t index = out->size();
    if (isOpener(t.type)) {
      open.push_back(index);
    } else if (t.type == TokenType::kCloseCurly || t.type == TokenType::kCloseParen ||
               t.type == TokenType::kCloseSquare) {
      if (open.empty()) {
        return Error(
            fmt::format("css: unexpected {} at {}", t.text(css), positionText(css, t.begin)));
      }
      // The reference is used only before the push_back below, which may reallocate.
      Token& opener = (*out)[open.back()];
      // For example, "(]" fails here, naming the "]" and the "(" left open.
      if (closerOf(opener.type) != t.type) {
        return Error(fmt::format("css: unexpected {} at {}: the {} at {} is not closed",
                                 t.text(css), positionText(css, t.begin), opener.text(css),
                                 positionText(css, opener.begin)));
      }
      // The two tokens point at each other, so a reader can jump from an opener past its whole
      // contents.
      opener.match = index;
      t.match = open.back();
      open.pop_back();
    }
    out->push_back(t);
  }
  if (!open.empty()) {
    // The innermost unclosed opener is the one reported.
    const Token& opener = (*out)[open.back()];
    return Error(
        fmt::format("css: unclosed {} at {}", opener.text(css), positionText(css, opener.begin)));
  }
  return Error();
}

}  // namespace cssmin

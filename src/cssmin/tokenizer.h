#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cssmin {

/// The token kinds of CSS Syntax Level 3, plus comments. Bad strings and bad URLs are errors,
/// so they have no kind.
enum class TokenType : unsigned char {
  kIdent,
  kFunction,  // "name(" with its parenthesis
  kAtKeyword,
  kHash,
  kString,
  kUrl,  // an unquoted url(...), parentheses included
  kDelim,
  kNumber,
  kPercentage,
  kDimension,
  kWhitespace,
  kComment,
  kCdo,  // <!--
  kCdc,  // -->
  kColon,
  kSemicolon,
  kComma,
  kOpenSquare,
  kCloseSquare,
  kOpenParen,
  kCloseParen,
  kOpenCurly,
  kCloseCurly,
};

/// One token: its kind and its exact bytes [begin, end) in the tokenized text.
struct Token {
  TokenType type;
  std::size_t begin;
  std::size_t end;
  /// For ( [ { and functions: the index of the closing token; for ) ] }: the opener's index.
  std::size_t match = 0;

  std::string_view text(std::string_view css) const { return css.substr(begin, end - begin); }
};

/// Splits `css` into tokens (a leading byte order mark is skipped) and pairs the brackets.
/// Returns an error, with line and column, for an unclosed comment, string or url(, a line break
/// inside a string, a bad url(...), and an unclosed, unmatched or stray bracket.
Error tokenize(std::string_view css, std::vector<Token>* out);

/// Lexes the one token that starts at `pos` (never at the end of `css`) into `*out`, without
/// pairing brackets. Returns false, leaving `*out` unset, when that token is unreadable.
bool lexToken(std::string_view css, std::size_t pos, Token* out);

/// "line L, column C" of byte `pos` (both from 1; columns count characters).
std::string positionText(std::string_view css, std::size_t pos);

}  // namespace cssmin

#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace pdf {

/// The one failure that the reader raises while it looks objects up: a malformed object, an
/// unsupported filter, a broken object stream. what() is the message and nothing else.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Raises a ParseError with the formatted message.
template <typename... A>
[[noreturn]] void errorf(fmt::format_string<A...> f, A&&... a) {
  throw ParseError(fmt::format(f, std::forward<A>(a)...));
}

}  // namespace pdf

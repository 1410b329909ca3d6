#pragma once

#include <string>
#include <utility>

/// A returned failure: an empty message means success.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  explicit operator bool() const { return !message_.empty(); }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

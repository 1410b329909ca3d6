#pragma once

#include <string>
#include <utility>

/// What kind of failure an `Error` is, for callers that act on the kind rather than report it.
enum class ErrorCode {
  kNone,             ///< success
  kFailed,           ///< any failure that callers only report
  kEndOfData,        ///< a read found no more data: the normal end of a stream
  kInvalidPassword,  ///< the password does not unlock the document
  kIO,               ///< the system refused a file or process operation
  kNotFound,         ///< no such thing: an option or a name that nothing answers to
};

/// A returned failure: a code, and the message that reports it.
class [[nodiscard]] Error {
 public:
  Error() = default;
  /// A failure of kind kFailed; an empty message means success.
  explicit Error(std::string message)
      : code_(message.empty() ? ErrorCode::kNone : ErrorCode::kFailed),
        message_(std::move(message)) {}
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
  explicit operator bool() const { return code_ != ErrorCode::kNone; }
  ErrorCode Code() const { return code_; }
  const std::string& Message() const { return message_; }

 private:
  ErrorCode code_ = ErrorCode::kNone;
  std::string message_;
};

#pragma once

// The book's lock: a file beside the book folder that a run writing the book holds exclusively
// and a reader holds shared. The lock belongs to the open file, so the system drops it when the
// holder ends in any way, a kill included; programs that inherit the descriptor hold it too.

#include <string>

#include "common/error.h"

namespace book {

class Lock {
 public:
  Lock() = default;
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  /// Takes the lock `path` exclusively, making the file when missing; fails at once with
  /// "another conversion of this book is running" when another holder has it.
  Error TakeExclusive(const std::string& path);
  /// Takes the lock `path` shared when the file exists (no file: no writer ever ran); fails at
  /// once when a writer holds it.
  Error TakeShared(const std::string& path);
  bool Held() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace book

#pragma once

// A book folder made anew for one run while the previous book waits beside it, so that a run
// that fails, is interrupted or finds the disk full leaves the previous book as it was:
//
//   Begin:    "export" -> "export.previous", a new empty "export" (mode 0755, ours)
//   Commit:   "export.previous" -> "export.removing", which is then removed
//   Rollback: the new "export" removed, "export.previous" -> "export"
//
// Each step is one rename, so a run killed at any moment (SIGKILL, power loss) leaves names
// from which the next run's Begin tells what to do: "export.removing" is an old book a finished
// run did not get to remove (it goes); "export.previous" is the book of before a run that did
// not finish (it returns, and the unfinished "export" goes).

#include <string>
#include <vector>

#include "book/folder.h"
#include "common/error.h"

namespace book {

class Renewal {
 public:
  /// The folder `name` in `parent`, renewed. First sets right what a killed run left (each
  /// step done is described in `notes`), then puts the previous book aside and makes the new
  /// folder. An existing `name` that is a link, no folder, or belongs to another user is
  /// refused before anything is moved.
  /// The new folder is opened into `book`.
  static Error Begin(const Folder& parent, const std::string& name, Renewal* out, Folder* book,
                     std::vector<std::string>* notes);

  /// Whether a previous book was put aside.
  bool HasPrevious() const { return has_previous_; }

  /// Fails when the folder under the book's name is no longer `book`, the one Begin made: one
  /// moved away and replaced (by a link, say) while the run wrote into it is no finished book.
  Error Verify(const Folder& book) const;
  /// The run finished: the previous book is removed.
  Error Commit();
  /// The run failed: the new folder is removed and the previous book, if any, returns.
  Error Rollback();

 private:
  const Folder* parent_ = nullptr;
  std::string name_;
  bool has_previous_ = false;
  bool ended_ = false;
};

/// The sibling names of the book folder `name` while a run renews it.
std::string PreviousName(const std::string& name);
std::string RemovingName(const std::string& name);

}  // namespace book

/*
 * Replaces a book folder under `parent` so that a failed run can be undone. Begin first repairs
 * what an interrupted run left, deleting a .removing folder and moving a .previous folder back;
 * then it puts any existing book aside under the .previous name and makes a fresh folder. The
 * caller ends with Commit, which removes the old book by way of the .removing name, or with
 * Rollback, which removes the new book and restores the old one. Verify compares device and inode
 * to tell whether the named folder is still the one opened.
 */
#include "book/renewal.h"

#include <fmt/format.h>

#include "common/controls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace book {

std::string PreviousName(const std::string& name) {
  return name + ".previous";
}

std::string RemovingName(const std::string& name) {
  return name + ".removing";
}

namespace {

// Refuses an existing book folder that the run may not move or remove.
Error checkExisting(const Folder& parent, const std::string& name) {
  struct stat st;
  // A missing entry is not refused; the callers check for it on their own.
  if (fstatat(parent.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error();
  }
  std::string shown = controls::Escape(parent.PathOf(name));
  if (S_ISLNK(st.st_mode)) {
    return Error(fmt::format(
        "The export folder {} is a symbolic link: refused, nothing was removed", shown));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error(
        fmt::format("The export folder {} is not a folder: refused, nothing was removed", shown));
  }
  if (st.st_uid != geteuid()) {
    return Error(fmt::format(
        "The export folder {} belongs to another user: refused, nothing was removed", shown));
  }
  return Error();
}

}  // namespace

Error Renewal::Begin(const Folder& parent, const std::string& name, Renewal* out, Folder* book,
                     std::vector<std::string>* notes) {
  const std::string previous = PreviousName(name);
  const std::string removing = RemovingName(name);
  // Commit makes a .removing folder only after the new book is in place, so it is removed rather
  // than restored.
  if (parent.Has(removing)) {
    if (Error err = parent.Remove(removing)) {
      return err;
    }
    notes->push_back(fmt::format("Removed {}, the previous book that a finished run left",
                                 controls::Escape(parent.PathOf(removing))));
  }
  if (parent.Has(previous)) {
    // A .previous folder means a run ended after putting the old book aside; the half-made book
    // under `name` is removed and the old one takes its place again.
    if (Error err = checkExisting(parent, previous)) {
      return err;
    }
    if (Error err = parent.Remove(name)) {
      return err;
    }
    if (Error err = parent.Rename(previous, name)) {
      return err;
    }
    notes->push_back(
        fmt::format("Restored the previous book {}: the run that put it aside did not finish",
                    controls::Escape(parent.PathOf(name))));
  }
  if (Error err = checkExisting(parent, name)) {
    return err;
  }
  Renewal r;
  r.parent_ = &parent;
  r.name_ = name;
  if (parent.Has(name)) {
    if (Error err = parent.Rename(name, previous)) {
      return err;
    }
    r.has_previous_ = true;
  }
  // Made by this run and never reused: nobody else can have put anything in it.
  Error err;
  // mkdirat fails with EEXIST if anything took the name after it was cleared, so the book folder
  // is always one this run made.
  if (mkdirat(parent.Fd(), name.c_str(), 0755) != 0) {
    err = Error(ErrorCode::kIO, fmt::format("mkdir {}: {}", controls::Escape(parent.PathOf(name)),
                                            controls::ErrnoText(errno)));
  } else {
    err = parent.OpenDir(name, book);
  }
  if (err) {
    (void)r.Rollback();
    return err;
  }
  *out = std::move(r);
  return Error();
}

Error Renewal::Verify(const Folder& book) const {
  struct stat named;
  struct stat made;
  // Device and inode of the folder under `name` must match the open descriptor; a different
  // folder, a link or a missing entry all fail.
  if (parent_ == nullptr ||
      fstatat(parent_->Fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(book.Fd(), &made) != 0 || named.st_dev != made.st_dev || named.st_ino != made.st_ino) {
    return Error(
        ErrorCode::kIO,
        fmt::format("The export folder {} was replaced during the run",
                    controls::Escape(parent_ != nullptr ? parent_->PathOf(name_) : name_)));
  }
  return Error();
}

Error Renewal::Commit() {
  if (ended_ || parent_ == nullptr) {
    return Error();
  }
  ended_ = true;
  if (!has_previous_) {
    return Error();
  }
  const std::string removing = RemovingName(name_);
  // The old book is renamed before its removal, so if the removal is interrupted, the next Begin
  // finds .removing and finishes it instead of restoring a stale book.
  if (Error err = parent_->Rename(PreviousName(name_), removing)) {
    return err;
  }
  return parent_->Remove(removing);
}

Error Renewal::Rollback() {
  if (ended_ || parent_ == nullptr) {
    return Error();
  }
  ended_ = true;
  // The new book goes first, so that the rename back finds `name` free.
  if (Error err = parent_->Remove(name_)) {
    return err;
  }
  if (has_previous_) {
    return parent_->Rename(PreviousName(name_), name_);
  }
  return Error();
}

}  // namespace book
